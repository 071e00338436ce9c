#pragma once
// A small file system of a test's own: a tmpfs mounted on a folder the test
// gives, unmounted when this goes, whatever way the test leaves. Mounting
// needs root; a test that cannot mount skips.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

class SmallTmpfs {
  public:
    // A tmpfs of that size ("1m", "300k") on folder, which is made.
    SmallTmpfs(const QString &folder, const QByteArray &size) : folder(folder) {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) == 0)
            mounted = true;
        else
            why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallTmpfs() {
        // Detached, so that a file an ended office still holds does not keep it.
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool isMounted() const { return mounted; }
    // Why it could not be mounted.
    QString problem() const { return "a tmpfs cannot be mounted on " + folder + ": " + why; }
    QString path(const QString &name = {}) const { return folder + "/" + name; }

    // Bytes free for a file.
    qint64 freeBytes() const {
        struct statvfs info {};
        if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
            return -1;
        return qint64(info.f_bavail) * qint64(info.f_frsize);
    }

    // Takes the room there is with the file "fill", as dd from /dev/zero
    // does, leaving `leave` bytes or less free; true once the file system is
    // that full.
    bool fill(qint64 leave = 0) {
        const int fd = ::open(QFile::encodeName(path("fill")).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const QByteArray block(4096, '\0');
        while (freeBytes() > leave) {
            const qint64 wanted = std::min<qint64>(block.size(), freeBytes() - leave);
            if (::write(fd, block.constData(), size_t(wanted)) <= 0)
                break;
        }
        ::close(fd);
        return freeBytes() <= std::max<qint64>(leave, 0) + block.size();
    }

    // Gives the room the fill took back.
    bool makeRoom() { return QFile::remove(path("fill")); }

  private:
    QString folder;
    bool mounted = false;
    QString why;
};
