#include "app/runmutex.h"

#include "support/appfolders.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString TRunMutex::LockPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return WithTrailingSlash(runtime) + QStringLiteral("Quillmark");
    // The shared temporary folder holds every user's lock: each has its own name.
    return TempFolder() + QStringLiteral("Quillmark-%1").arg(::getuid());
}

bool TRunMutex::open() {
    if (fd >= 0)
        return true;
    fd = ::open(QFile::encodeName(LockPath()).constData(),
                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
