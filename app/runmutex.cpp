#include "app/runmutex.h"

#include "support/appfolders.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TRunMutex::TRunMutex(const QString &dataFolder)
    : lockPath(WithTrailingSlash(dataFolder) + QStringLiteral("run-%1.lock").arg(::geteuid())) {}

bool TRunMutex::open() {
    if (fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockPath);
    fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A hold needs no write access: a data folder made read-only since still
    // serialises through the lock file already in it.
    if (fd < 0)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd >= 0;
}

bool TRunMutex::Acquire(const std::function<bool()> &giveUp) {
    if (held)
        return true;
    if (!open())
        return false;
    if (lockNow())
        return true;
    if (OnWait)
        OnWait(HolderProcessId());
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR || (giveUp && giveUp())) {
            Release();
            return false;
        }
    }
    held = true;
    writeProcessId();
    return true;
}

bool TRunMutex::TryAcquire() {
    if (held)
        return true;
    return open() && lockNow();
}

bool TRunMutex::lockNow() {
    held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (held)
        writeProcessId();
    return held;
}

// Best effort: a lock file that cannot be written still serialises the runs.
void TRunMutex::writeProcessId() {
    const QByteArray id = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0)
        return;
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, id.constData(), size_t(id.size()), 0);
}

qint64 TRunMutex::HolderProcessId() const {
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool isNumber = false;
    const qint64 id = file.readLine(32).trimmed().toLongLong(&isNumber);
    return isNumber && id > 0 ? id : 0;
}

void TRunMutex::Release() {
    if (held) {
        // The file names no holder any more.
        [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    }
    if (fd >= 0)
        ::close(fd); // closing the only descriptor lets go of the hold
    fd = -1;
    held = false;
}
