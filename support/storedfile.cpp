/*
 * Replaces stored files as a whole and words the failures. The new bytes go to a scratch file in
 * the same folder, which is renamed over the old file only after writing, syncing and closing have
 * succeeded. Errors travel as system error numbers until ReplaceFileWhole() turns them into a
 * reason. TFailureTeller then keeps repeated failures from being shown again.
 */
#include "support/storedfile.h"

#include "support/catalog.h"
#include "support/errors.h"
#include "support/filenames.h"
#include "support/messagebox.h"

#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int CreateScratchFile(const QString &folder, QString &path) {
    static const char characters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral("~quillmark-");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(characters[QRandomGenerator::global()->bounded(36)]);
        path = folder + name + QStringLiteral(".tmp");
        // O_EXCL makes the call fail if the name is taken, so no existing file is ever opened.
        // Only that failure leads to another name; others, such as a missing folder, are returned
        // at once.
        const int fd = ::open(EncodeFileName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// 0 once every byte is written, otherwise the system's error number.
int WriteAll(int fd, const char *data, qint64 size) {
    while (size > 0) {
        // One write may take fewer bytes than asked, so the loop goes on from where it stopped.
        // Pieces are at most 1 GiB: 2.5 GiB needs at least three calls.
        const ssize_t written = ::write(fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no error number, so EIO stands for it; otherwise the loop might
        // never end.
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        size -= written;
    }
    return 0;
}

// Written, on the disk and closed: 0, otherwise the first error number met.
int WriteAndClose(int fd, const QByteArray &bytes) {
    // The descriptor is closed whatever happened before, and a later error does not hide the
    // first.
    int error = WriteAll(fd, bytes.constData(), bytes.size());
    // A file that cannot be synced (EINVAL) is as safe as its file system makes it.
    if (!error && ::fdatasync(fd) != 0 && errno != EINVAL)
        error = errno;
    // Network file systems report a failed write when the file is closed.
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

} // namespace

TWholeWriteFailure WriteWholeBeside(const QString &path, const QByteArray &bytes) {
    const qsizetype slash = path.lastIndexOf(u'/');
    // The scratch file must be in the target's folder, since rename() does not work across file
    // systems. "a/b.ini" gives "a/", and a bare "b.ini" gives "./".
    const QString folder = slash < 0 ? QStringLiteral("./") : path.left(slash + 1);
    QString scratch;
    const int fd = CreateScratchFile(folder, scratch);
    if (fd < 0)
        return {errno, true};
    struct stat old {};
    // Without an old file the new one keeps the mode from its creation, 0666 less the umask.
    if (::stat(EncodeFileName(path).constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    int error = WriteAndClose(fd, bytes);
    if (!error &&
        ::rename(EncodeFileName(scratch).constData(), EncodeFileName(path).constData()) != 0)
        error = errno;
    if (error)
        ::unlink(EncodeFileName(scratch).constData());
    return {error, false};
}

QString SymbolicLinkReason() {
    return Msg("it is a symbolic link");
}

bool ReplaceFileWhole(const QString &path, const QByteArray &bytes, QString &reason) {
    if (TFileStatus(path).isSymLink()) {
        reason = SymbolicLinkReason();
        return false;
    }
    const TWholeWriteFailure failure = WriteWholeBeside(path, bytes);
    if (failure.error)
        reason = SystemReason(failure.error);
    return !failure.error;
}

QString NotWrittenMessage(const QString &path, const QString &reason) {
    return MsgF("Error, %s cannot be written: %s; it is left as it was", {path, reason});
}

QString NotReadMessage(const QString &path, const QString &reason) {
    return MsgF("Error, %s cannot be read: %s; it is left as it was", {path, reason});
}

QString SettingsFileSizeProblem(qint64 size) {
    if (size <= MaxSettingsFileBytes)
        return {};
    const QLocale locale = QLocale::system();
    const auto shown = [&locale](qint64 bytes) {
        return locale.formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
    };
    return MsgF("it is %s, more than a settings file holds (%s)",
                {shown(size), shown(MaxSettingsFileBytes)});
}

void TFailureTeller::Take(TStoreResult result, const QString &errorText) {
    // One success forgets all failures told so far, so the same text is shown again if it comes
    // back. Unchanged forgets nothing, as no write was tried.
    if (result == TStoreResult::Written)
        told.clear();
    if (result != TStoreResult::Failed || told.contains(errorText))
        return;
    told.insert(errorText);
    ShowErrorMessage(errorText);
}
