#pragma once
// A small tmpfs of a test's own, to write on a full disk: mounted on a scratch
// folder of its own or on a folder the test names, and unmounted (detached, so
// that a file an ended office still holds does not keep it) when this goes;
// it may be made read-only. Only root may mount; Mount() and MountOn() say why they could not, and
// the test skips.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

class TSmallTmpfs {
  public:
    TSmallTmpfs() = default;
    TSmallTmpfs(const TSmallTmpfs &) = delete;
    TSmallTmpfs &operator=(const TSmallTmpfs &) = delete;
    ~TSmallTmpfs() {
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }

    // Mounts a tmpfs of that size ("256k", "1m") on a scratch folder of its
    // own; false with why it could not.
    bool Mount(QString &why, const QByteArray &size = "256k") {
        scratch.emplace();
        if (!scratch->isValid()) {
            why = "no scratch folder: " + scratch->errorString();
            return false;
        }
        return MountOn(scratch->path(), why, size);
    }

    // The same on folder, which is made when it is missing.
    bool MountOn(const QString &on, QString &why, const QByteArray &size) {
        folder = on;
        QDir().mkpath(folder);
        const QByteArray options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            why = "a tmpfs cannot be mounted on " + folder + ": " + std::strerror(errno);
            return false;
        }
        mounted = true;
        return true;
    }

    // Mounts it again read-only: nothing can be written there, not even by root.
    bool RemountReadOnly(QString &why) {
        if (::mount(nullptr, QFile::encodeName(folder).constData(), nullptr,
                    MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
            why = "the tmpfs on " + folder + " cannot be made read-only: " + std::strerror(errno);
            return false;
        }
        return true;
    }

    QString Path() const { return folder; }
    QString FilePath(const QString &name) const { return folder + "/" + name; }

    // Bytes free for a file; -1 when that cannot be told.
    qint64 FreeBytes() const {
        struct statvfs info {};
        if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
            return -1;
        return qint64(info.f_bavail) * qint64(info.f_frsize);
    }

    // Takes the room with the file "fill", as dd from /dev/zero does. Without
    // `leave`, to the last byte: a file can still be made there, but no byte
    // written into a new one; else until `leave` bytes or less are free.
    bool Fill(QString &why, qint64 leave = 0) {
        const int fd = ::open(QFile::encodeName(FilePath("fill")).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            why = QString("fill: ") + std::strerror(errno);
            return false;
        }
        const bool filled = leave > 0 ? FillLeaving(fd, leave) : FillToTheLastByte(fd, why);
        ::close(fd);
        if (!filled && why.isEmpty())
            why = "fill: " + QString::number(FreeBytes()) + " bytes are still free";
        return filled;
    }

    // Gives the room the fill took back.
    bool Unfill() { return QFile::remove(FilePath("fill")); }

  private:
    static bool FillToTheLastByte(int fd, QString &why) {
        static const QByteArray chunk(64 * 1024, '\0');
        for (qsizetype length : {chunk.size(), qsizetype(1)}) {
            while (::write(fd, chunk.constData(), size_t(length)) > 0) {
            }
        }
        if (errno != ENOSPC) {
            why = QString("fill: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool FillLeaving(int fd, qint64 leave) const {
        const QByteArray block(4096, '\0');
        while (FreeBytes() > leave) {
            const qint64 wanted = std::min<qint64>(block.size(), FreeBytes() - leave);
            if (::write(fd, block.constData(), size_t(wanted)) <= 0)
                break;
        }
        return FreeBytes() <= leave + block.size();
    }

    std::optional<QTemporaryDir> scratch;
    QString folder;
    bool mounted = false;
};
