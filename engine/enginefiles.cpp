#include "engine/enginefiles.h"

#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/filenames.h"
#include "support/storedfile.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
std::atomic_bool shuttingDownFlag{false};

fs::path NativePath(const QString &path) {
    return SystemPath(path);
}

QString ReasonText(const std::error_code &error) {
    return QString::fromLocal8Bit(error.message());
}

// Errors after which the same copy may well succeed a moment later.
bool IsTransientCopyError(const std::error_code &error) {
    return error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

std::error_code RemoveTree(const fs::path &folder);

// Removes the folder's entries, stopping at the first one that cannot be
// removed. Directories are entered only when they are real directories;
// anything else, symbolic links included, is unlinked where it stands.
std::error_code RemoveEntries(const fs::path &folder) {
    std::error_code error;
    // Entries can only be removed from a folder the owner may write and search.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);

    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error)
        return error;

    for (const fs::directory_entry &entry : entries) {
        if (IsEngineShuttingDown())
            break;
        const fs::file_status status = entry.symlink_status(error);
        if (!error) {
            if (fs::is_directory(status))
                error = RemoveTree(entry.path());
            else
                fs::remove(entry.path(), error);
        }
        if (error)
            return error;
    }
    return {};
}

// The first error met while removing the folder and everything in it.
std::error_code RemoveTree(const fs::path &folder) {
    const std::error_code entriesError = RemoveEntries(folder);
    std::error_code error;
    fs::remove(folder, error);
    return entriesError && error ? entriesError : error;
}

// The path without trailing separators, so that a symbolic link named by it
// is looked at itself rather than through.
fs::path WithoutTrailingSeparators(QString path) {
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return NativePath(path);
}

// ------------------------------------------------------------ writing whole

// The folder part of a path, ending in "/".
QString FolderWithSlash(const QString &path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral("./") : path.left(slash + 1);
}

// ------------------------------------------------------------ pictures

quint32 BigEndian32(QByteArrayView bytes, qint64 at) {
    const auto byte = [&](qint64 i) { return quint32(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

quint32 BigEndian16(QByteArrayView bytes, qint64 at) {
    return quint32(static_cast<unsigned char>(bytes[at])) << 8 |
           static_cast<unsigned char>(bytes[at + 1]);
}

// A PNG is a row of chunks (length, type, data, check sum) that ends with IEND.
bool PngReachesItsEnd(QByteArrayView png) {
    qint64 at = 8;
    while (at + 8 <= png.size()) {
        const qint64 next = at + 12 + BigEndian32(png, at);
        if (png.sliced(at + 4, 4) == "IEND")
            return next <= png.size();
        at = next;
    }
    return false;
}

bool IsRestartMarker(unsigned char marker) {
    return marker >= 0xD0 && marker <= 0xD7;
}

// A JPEG is a row of marked segments up to its end marker (EOI); each scan's
// coded data runs up to the next marker that is neither a stuffed byte nor a
// restart. A JPEG that breaks that rule cannot tell and counts as whole.
bool JpegReachesItsEnd(QByteArrayView jpeg) {
    qint64 at = 2;
    for (;;) {
        if (at >= jpeg.size())
            return false;
        if (static_cast<unsigned char>(jpeg[at]) != 0xFF)
            return true;
        while (at < jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF)
            ++at;
        if (at >= jpeg.size())
            return false;
        const unsigned char marker = jpeg[at++];
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || IsRestartMarker(marker))
            continue;
        if (marker == 0x00)
            return true;
        if (at + 2 > jpeg.size())
            return false;
        const quint32 length = BigEndian16(jpeg, at);
        if (length < 2)
            return true;
        at += length;
        if (at > jpeg.size())
            return false;
        if (marker != 0xDA)
            continue;
        for (;;) {
            const qint64 mark = jpeg.indexOf('\xFF', at);
            if (mark < 0 || mark + 1 >= jpeg.size())
                return false;
            const unsigned char next = jpeg[mark + 1];
            at = mark + 1;
            if (next != 0x00 && next != 0xFF && !IsRestartMarker(next)) {
                at = mark;
                break;
            }
        }
    }
}

// Skips a GIF's data sub-blocks (a length byte, that many bytes, until a 0);
// false when the file ends first.
bool SkipGifSubBlocks(QByteArrayView gif, qint64 &at) {
    for (;;) {
        if (at >= gif.size())
            return false;
        const int length = static_cast<unsigned char>(gif[at++]);
        if (length == 0)
            return true;
        at += length;
    }
}

qint64 GifColourTableSize(unsigned char flags) {
    return flags & 0x80 ? 3 * (qint64(1) << ((flags & 7) + 1)) : 0;
}

// A GIF is a header, then extensions and images, up to its trailer (";"). A
// GIF that breaks that rule cannot tell and counts as whole.
bool GifReachesItsEnd(QByteArrayView gif) {
    if (gif.size() < 13)
        return false;
    qint64 at = 13 + GifColourTableSize(gif[10]);
    for (;;) {
        if (at >= gif.size())
            return false;
        const char block = gif[at++];
        if (block == ';')
            return true;
        if (block == '!') {
            ++at; // the extension's label
        } else if (block == ',') {
            at += 9;
            if (at > gif.size())
                return false;
            at += GifColourTableSize(gif[at - 1]) + 1; // and the code size
        } else {
            return true;
        }
        if (!SkipGifSubBlocks(gif, at))
            return false;
    }
}

bool PictureReachesItsEnd(QByteArrayView bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return PngReachesItsEnd(bytes);
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return JpegReachesItsEnd(bytes);
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return GifReachesItsEnd(bytes);
    return true;
}
} // namespace

bool IsSameFile(const QString &a, const QString &b) {
    if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
        QDir::cleanPath(QFileInfo(b).absoluteFilePath()))
        return true;
    struct stat first {};
    struct stat second {};
    return ::stat(EncodeFileName(a).constData(), &first) == 0 &&
           ::stat(EncodeFileName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool CopyFileWithRetry(const QString &from, const QString &to) {
    for (;;) {
        std::error_code error;
        fs::copy_file(NativePath(from), NativePath(to), fs::copy_options::overwrite_existing,
                      error);
        if (!error)
            return true;
        if (!IsTransientCopyError(error) || IsEngineShuttingDown())
            return false;
        QThread::msleep(1000);
    }
}

// Works with paths from the start folder down and never changes the current
// folder: other code resolves relative paths against it while this runs.
bool DeleteFolderTree(const QString &folder, QString *problem) {
    const fs::path root = WithoutTrailingSeparators(folder);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    if (fs::is_symlink(status)) {
        // A link to a folder is removed as a link; the folder it names stays.
        if (!fs::is_directory(fs::status(root, error)))
            return false;
        fs::remove(root, error);
    } else if (fs::is_directory(status)) {
        error = RemoveTree(root);
    } else {
        return false;
    }
    if (!error)
        return true;
    if (problem)
        *problem = folder + u'\n' + ReasonText(error);
    return false;
}

bool WriteFileWhole(const QString &path, const QByteArray &bytes, QString &errorText) {
    const TWholeWriteFailure failure = WriteWholeBeside(path, bytes);
    if (!failure.error)
        return true;
    const QString reason = SystemReason(failure.error);
    errorText = failure.creating ? MsgF("Cannot create file \"%s\". %s", {path, reason})
                                 : MsgF("Cannot write file \"%s\". %s", {path, reason});
    return false;
}

bool IsWholePicture(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const qint64 size = file.size();
    if (size == 0)
        return false;
    const qint64 diskBlock = 512;
    if (size % diskBlock != 0)
        return true;
    if (const uchar *mapped = file.map(0, size))
        return PictureReachesItsEnd(QByteArrayView(mapped, size));
    return PictureReachesItsEnd(file.readAll());
}

QString RoomProblem(const QString &folder, qint64 bytes) {
    QString scratch;
    const int fd = CreateScratchFile(FolderWithSlash(folder + u'/'), scratch);
    if (fd < 0)
        return SystemReason(errno);
    const int error = ::posix_fallocate(fd, 0, bytes);
    ::close(fd);
    ::unlink(EncodeFileName(scratch).constData());
    if (error == 0 || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL)
        return {};
    return SystemReason(error);
}

// Asked of the system for this process's own rights, as the office that
// writes there has them: mode bits, access lists and a read-only mount all
// count, and root passes where the bits alone would stop others.
QString FolderWriteProblem(const QString &folder) {
    if (::faccessat(AT_FDCWD, EncodeFileName(folder).constData(), W_OK | X_OK, AT_EACCESS) ==
            0 ||
        errno == ENOENT || errno == ENOTDIR)
        return {};
    return SystemReason(errno);
}

QString TempFolderPath() {
    return TempFolder();
}

void SetEngineShuttingDown(bool shuttingDown) {
    shuttingDownFlag = shuttingDown;
}

bool IsEngineShuttingDown() {
    return shuttingDownFlag || QCoreApplication::closingDown();
}
