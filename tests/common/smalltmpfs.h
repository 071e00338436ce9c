#pragma once
// A small tmpfs of a test's own, to write on a full disk. It is mounted on a
// folder of its own in a mount namespace of the test process, which the
// programs the test starts share and nobody else sees: the mount goes with
// the process however that ends, and the destructor unmounts it before. Only
// root may mount; Mount() says why it could not, and the test skips. The
// namespace is the calling thread's: threads started before the first mount
// do not see the tmpfs, so the test works on it from the thread that mounted
// it, or from threads and programs started after.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class TSmallTmpfs {
  public:
    TSmallTmpfs() = default;
    TSmallTmpfs(const TSmallTmpfs &) = delete;
    TSmallTmpfs &operator=(const TSmallTmpfs &) = delete;
    ~TSmallTmpfs() {
        if (mounted)
            ::umount2(QFile::encodeName(Path()).constData(), MNT_DETACH);
    }

    // Mounts a tmpfs of that size on Path(); false with why it could not.
    bool Mount(QString &why, const QByteArray &size = "256k") {
        if (!folder.isValid()) {
            why = "no scratch folder: " + folder.errorString();
            return false;
        }
        if (!OwnMountNamespace(why))
            return false;
        const QByteArray options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(Path()).constData(), "tmpfs", 0,
                    options.constData()) != 0) {
            why = QString("mount -t tmpfs: ") + std::strerror(errno);
            return false;
        }
        mounted = true;
        return true;
    }

    QString Path() const { return folder.path(); }
    QString FilePath(const QString &name) const { return folder.filePath(name); }

    // Fills the file system to its last byte with the file "fill": a file
    // can still be made there, but no byte written into a new one.
    bool Fill(QString &why) {
        const int fd = ::open(QFile::encodeName(FilePath("fill")).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            why = QString("fill: ") + std::strerror(errno);
            return false;
        }
        static const QByteArray chunk(64 * 1024, '\0');
        for (qsizetype length : {chunk.size(), qsizetype(1)}) {
            while (::write(fd, chunk.constData(), size_t(length)) > 0) {
            }
        }
        const int error = errno;
        ::close(fd);
        if (error != ENOSPC) {
            why = QString("fill: ") + std::strerror(error);
            return false;
        }
        return true;
    }

    // Room again.
    void Unfill() { QFile::remove(FilePath("fill")); }

  private:
    // The first mount of the process makes its own namespace, whose mounts
    // reach no other.
    static bool OwnMountNamespace(QString &why) {
        static int error = -1;
        if (error < 0) {
            error = 0;
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                error = errno;
        }
        if (error != 0)
            why = QString("no mount namespace of its own: ") + std::strerror(error);
        return error == 0;
    }

    QTemporaryDir folder;
    bool mounted = false;
};
