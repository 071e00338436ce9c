#include "watcher/watchlock.h"

#include "support/appfolders.h"

#include <QFile>
#include <QList>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const QByteArray WindowMark = QByteArrayLiteral("window");
const QByteArray ServiceMark = QByteArrayLiteral("service");

QByteArray KindMark(TWatchHolderKind kind) {
    switch (kind) {
    case TWatchHolderKind::Window:
        return WindowMark;
    case TWatchHolderKind::Service:
        return ServiceMark;
    case TWatchHolderKind::Unknown:
        break;
    }
    return {};
}

// What the lock file says: the process id on the first line, the kind on the
// second.
TWatchHolder ReadHolder(const QString &lockPath) {
    TWatchHolder holder;
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return holder;
    const QList<QByteArray> lines = file.read(64).split('\n');
    bool isNumber = false;
    const qint64 id = lines.value(0).trimmed().toLongLong(&isNumber);
    holder.ProcessId = isNumber && id > 0 ? id : 0;
    const QByteArray kind = lines.value(1).trimmed();
    holder.Kind = kind == WindowMark    ? TWatchHolderKind::Window
                  : kind == ServiceMark ? TWatchHolderKind::Service
                                        : TWatchHolderKind::Unknown;
    return holder;
}

int OpenLockFile(const QString &lockPath) {
    const QByteArray path = QFile::encodeName(lockPath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A hold needs no write access: a data folder made read-only since still
    // has the lock file in it.
    return fd >= 0 ? fd : ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}
} // namespace

QString WatchLockPath(const QString &dataFolder) {
    return WithTrailingSlash(dataFolder) + QStringLiteral("watches.lock");
}

// A shared hold got at once means nobody holds the exclusive one.
std::optional<TWatchHolder> WatchLockHolder(const QString &dataFolder) {
    const QString lockPath = WatchLockPath(dataFolder);
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    if (free)
        return std::nullopt;
    return ReadHolder(lockPath);
}

TWatchLock::TWatchLock(const QString &dataFolder) : lockPath(WatchLockPath(dataFolder)) {}

bool TWatchLock::TryTake(TWatchHolderKind kind, QString &error) {
    error.clear();
    if (Held())
        return true;
    const int opened = OpenLockFile(lockPath);
    if (opened < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Another process's look at who holds it holds it for a moment only.
    constexpr int Attempts = 3;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (::flock(opened, LOCK_EX | LOCK_NB) == 0) {
            fd = opened;
            const QByteArray mark =
                QByteArray::number(qint64(::getpid())) + '\n' + KindMark(kind) + '\n';
            // Best effort: an unmarked hold still keeps the others out.
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] const ssize_t written =
                    ::pwrite(fd, mark.constData(), size_t(mark.size()), 0);
            }
            return true;
        }
        if (attempt + 1 < Attempts)
            QThread::msleep(5);
    }
    ::close(opened);
    return false;
}

void TWatchLock::Release() {
    if (fd < 0)
        return;
    // The file names no holder any more.
    [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    ::close(fd); // closing the only descriptor lets go of the hold
    fd = -1;
}
