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
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR || (giveUp && giveUp())) {
            Release();
            return false;
        }
    }
    held = true;
    return true;
}

bool TRunMutex::TryAcquire() {
    if (held)
        return true;
    if (!open())
        return false;
    held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    return held;
}

void TRunMutex::Release() {
    if (fd >= 0)
        ::close(fd); // closing the only descriptor lets go of the hold
    fd = -1;
    held = false;
}
