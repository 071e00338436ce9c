#include "jobs/filelib.h"

#include "support/catalog.h"
#include "support/filekind.h"
#include "support/filenames.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------- text

QString TextBetween(const QString &text, const QString &startMarker, const QString &endMarker,
                    bool strict) {
    QString rest;
    const qsizetype start = startMarker.isEmpty() ? -1 : text.indexOf(startMarker);
    if (start >= 0)
        rest = text.mid(start + startMarker.size());
    else if (strict)
        return {};
    else
        rest = text;

    const qsizetype end = endMarker.isEmpty() ? -1 : rest.indexOf(endMarker);
    if (end >= 0)
        return rest.left(end);
    return strict ? QString() : rest;
}

// ---------------------------------------------------------------- file in use

namespace {

enum class LeaseProbe { Free, Held, Unavailable };

// A write lease is granted only while no other descriptor of the file is open
// anywhere, for reading or for writing; it can be taken on a read-only
// descriptor, so no write permission is needed. It is released at once.
//
// Held:        the open fails with EWOULDBLOCK (another process holds a lease),
//              or the lease is refused with EAGAIN (another descriptor is open).
// Unavailable: any other failure, chiefly EACCES (not the file's owner and no
//              CAP_LEASE), EINVAL (a file system without leases, or leases
//              switched off in /proc/sys/fs/leases-enable) and open errors
//              such as EACCES for an unreadable file.
LeaseProbe ProbeWithLease(const QByteArray &path) {
    // O_NONBLOCK: never wait for another holder's lease to be broken.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == EWOULDBLOCK ? LeaseProbe::Held : LeaseProbe::Unavailable;
    // What was opened may have replaced the regular file looked at before.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return LeaseProbe::Unavailable;
    }

    // Should another process open the file in the instant the lease is held,
    // the kernel signals the holder, with SIGIO by default, which would end
    // this process. SIGURG is ignored unless handled.
    ::fcntl(fd, F_SETSIG, SIGURG);
    LeaseProbe result = LeaseProbe::Free;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else
        result = errno == EAGAIN ? LeaseProbe::Held : LeaseProbe::Unavailable;
    ::close(fd);
    return result;
}

bool IsAllDigits(const std::string &name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The entries of a folder, skipping what cannot be read. Processes come and
// go during a scan, so errors end a listing quietly instead of throwing, as
// the range-for increment of directory_iterator would.
template <typename Visit> bool AnyEntry(const std::filesystem::path &folder, Visit visit) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (visit(entry->path()))
            return true;
    }
    return false;
}

bool AnyDescriptorRefersTo(const struct stat &target) {
    return AnyEntry("/proc", [&](const std::filesystem::path &process) {
        if (!IsAllDigits(process.filename().string()))
            return false;
        // Other users' descriptors cannot be listed, and are skipped.
        return AnyEntry(process / "fd", [&](const std::filesystem::path &fd) {
            struct stat opened {};
            return ::stat(fd.c_str(), &opened) == 0 && opened.st_dev == target.st_dev &&
                   opened.st_ino == target.st_ino;
        });
    });
}

} // namespace

bool IsFileOpenByAnyProcess(const QString &path) {
    struct stat target {};
    if (::stat(EncodeFileName(path).constData(), &target) != 0)
        return false;
    return AnyDescriptorRefersTo(target);
}

bool IsFileInUse(const QString &path) {
    const QByteArray name = EncodeFileName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return false;
    // Leases exist for regular files only; other kinds are not even opened,
    // since opening a device or a FIFO can have effects of its own.
    if (S_ISREG(info.st_mode)) {
        switch (ProbeWithLease(name)) {
        case LeaseProbe::Free:
            return false;
        case LeaseProbe::Held:
            return true;
        case LeaseProbe::Unavailable:
            break;
        }
    }
    // The probe's descriptor is closed by now, so it cannot count itself.
    return AnyDescriptorRefersTo(info);
}

// ---------------------------------------------------------------- file facts

QString GetFileTypeName(const QString &path) {
    constexpr qsizetype MaxTypeNameLength = 80;
    return QMimeDatabase().mimeTypeForFile(path).comment().left(MaxTypeNameLength);
}

// Read from the file's status, never by opening it: opening a FIFO would wait
// for a writer.
qint64 FileSizeOf(const QString &path) {
    struct stat info {};
    if (::stat(EncodeFileName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        ::access(EncodeFileName(path).constData(), R_OK) != 0)
        return 0;
    return qint64(info.st_size);
}

namespace {

// The locale's short time format with its seconds field (and the separator
// before it, and any fraction) taken out, as some locales' short format,
// the C locale's among them, shows seconds.
QString TimeFormatWithoutSeconds(const QLocale &locale) {
    static const QRegularExpression seconds(QStringLiteral("[^A-Za-z']*s+(?:[.,]z+)?"));
    return locale.timeFormat(QLocale::ShortFormat).remove(seconds);
}

} // namespace

QString FileDateTimeText(const QString &path, const QLocale &locale, QString *errorText) {
    const QDateTime modified = FileModifiedTime(path, errorText);
    return modified.isValid() ? DateTimeText(modified, locale) : QString();
}

QDateTime FileModifiedTime(const QString &path, QString *errorText) {
    struct stat info {};
    if (::stat(EncodeFileName(path).constData(), &info) != 0) {
        if (errorText)
            *errorText = qt_error_string(errno);
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 +
                                          info.st_mtim.tv_nsec / 1000000);
}

QString DateTimeText(const QDateTime &time, const QLocale &locale) {
    return locale.toString(time.date(), QLocale::ShortFormat) + QStringLiteral("  ") +
           locale.toString(time.time(), TimeFormatWithoutSeconds(locale));
}

QStringList OfferedFileMasks() {
    return {QStringLiteral("*.doc;*.docx;*.rtf;*.txt"), QStringLiteral("*.doc;*.docx"),
            QStringLiteral("*.rtf"), QStringLiteral("*.txt"), QStringLiteral("*.*")};
}

// ---------------------------------------------------------------- command line

namespace {
const QString EmbeddingSwitch = QStringLiteral("-Embedding");
const QString MinimisedSwitch = QStringLiteral("/min");
} // namespace

int CountJobArguments(const QStringList &arguments) {
    if (arguments.isEmpty())
        return 0;
    const QStringList afterProgram = arguments.mid(1);
    return int(afterProgram.size() - afterProgram.count(EmbeddingSwitch) -
               afterProgram.count(MinimisedSwitch));
}

int CountJobArguments() {
    return CountJobArguments(QCoreApplication::arguments());
}

bool IsAutomationStart(const QStringList &arguments) {
    return arguments.mid(1).contains(EmbeddingSwitch);
}

bool IsAutomationStart() {
    return IsAutomationStart(QCoreApplication::arguments());
}

// ---------------------------------------------------------------- folder dialog

namespace {

FolderBrowser &CurrentFolderBrowser() {
    static FolderBrowser browser;
    return browser;
}

FolderBrowser &WindowFolderBrowser() {
    static FolderBrowser browser;
    return browser;
}

} // namespace

void SetFolderBrowser(FolderBrowser browser) {
    CurrentFolderBrowser() = std::move(browser);
}

void SetWindowFolderBrowser(FolderBrowser browser) {
    WindowFolderBrowser() = std::move(browser);
}

QString BrowseForFolder(QString &folderText, QWidget *parent) {
    const FolderBrowser &browser =
        CurrentFolderBrowser() ? CurrentFolderBrowser() : WindowFolderBrowser();
    const QString chosen = browser ? browser(parent, folderText) : QString();
    if (!chosen.isEmpty())
        folderText = chosen;
    return chosen;
}

// ---------------------------------------------------------------- input files

namespace {

bool IsStream(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode);
}

// What a read of this kind of file refuses; empty for one it reads.
QString RefusedKind(mode_t mode, bool acceptStreams) {
    if (S_ISREG(mode) || (acceptStreams && IsStream(mode)))
        return {};
    if (!acceptStreams)
        return NotRegularFileReason(mode);
    return MsgF("it is neither a regular file nor a pipe (%s)", {FileKindText(mode)});
}

QString TooLargeText(qint64 maxBytes) {
    return MsgF("it holds more than %d MB", {QString::number(maxBytes / (1024 * 1024))});
}

// Waits until the stream has data or its end, or a stop comes; false, with
// the reason, for a stop or a failed wait. A FIFO opened without blocking is
// readable only once a writer has come and written, or gone again.
bool WaitForData(int fd, const TInputRead &how, QString &errorText) {
    for (;;) {
        if (how.Stopped && how.Stopped()) {
            errorText = Msg("stopped while waiting for its data");
            return false;
        }
        pollfd watched[2] = {{fd, POLLIN, 0}, {how.StopDescriptor, POLLIN, 0}};
        const int ready = ::poll(watched, how.StopDescriptor >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            errorText = qt_error_string(errno);
            return false;
        }
        if (how.StopDescriptor >= 0 && (watched[1].revents & POLLIN)) {
            errorText = Msg("stopped while waiting for its data");
            return false;
        }
        if (watched[0].revents != 0)
            return true;
    }
}

// Reads the descriptor to its end, at most how.MaxBytes.
bool ReadToEnd(int fd, bool stream, QByteArray &bytes, QString &errorText, const TInputRead &how) {
    char buffer[64 * 1024];
    for (;;) {
        if (stream && !WaitForData(fd, how, errorText))
            return false;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0) {
            errorText = qt_error_string(errno);
            return false;
        }
        if (count == 0)
            return true;
        if (bytes.size() + count > how.MaxBytes) {
            errorText = TooLargeText(how.MaxBytes);
            return false;
        }
        bytes.append(buffer, count);
    }
}

bool ReadOpened(int fd, const struct stat &opened, QByteArray &bytes, QString &errorText,
                const TInputRead &how) {
    if (S_ISREG(opened.st_mode) && opened.st_size > how.MaxBytes) {
        errorText = TooLargeText(how.MaxBytes);
        return false;
    }
    return ReadToEnd(fd, !S_ISREG(opened.st_mode), bytes, errorText, how);
}

} // namespace

bool ReadInputBytes(const QString &path, QByteArray &bytes, QString &errorText,
                    const TInputRead &how) {
    bytes.clear();
    errorText.clear();
    const QByteArray name = EncodeFileName(path);
    struct stat named {};
    if (::stat(name.constData(), &named) != 0) {
        errorText = qt_error_string(errno);
        return false;
    }
    // A kind refused is never opened: opening a device can act on it.
    errorText = RefusedKind(named.st_mode, how.AcceptStreams);
    if (!errorText.isEmpty())
        return false;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer, and no
    // signal could end that wait.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        errorText = qt_error_string(errno);
        return false;
    }
    // What was opened counts, should the name have been replaced meanwhile.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        errorText = qt_error_string(errno);
    else
        errorText = RefusedKind(opened.st_mode, how.AcceptStreams);
    const bool read = errorText.isEmpty() && ReadOpened(fd, opened, bytes, errorText, how);
    ::close(fd);
    if (!read)
        bytes.clear();
    return read;
}

bool ReadStandardInput(QByteArray &bytes, QString &errorText, const TInputRead &how) {
    bytes.clear();
    errorText.clear();
    struct stat opened {};
    if (::fstat(STDIN_FILENO, &opened) != 0) {
        errorText = qt_error_string(errno);
        return false;
    }
    if (ReadOpened(STDIN_FILENO, opened, bytes, errorText, how))
        return true;
    bytes.clear();
    return false;
}

// ---------------------------------------------------------------- text file

bool ReadTextFile(const QString &path, QString &text, QString &errorText, const TInputRead &how) {
    text.clear();
    QByteArray bytes;
    if (!ReadInputBytes(path, bytes, errorText, how))
        return false;
    // The byte-order mark is dropped, but the bytes behind it are not
    // converted: a UTF-16 file stays UTF-16 bytes.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        bytes.remove(0, 2);
    else if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // Without the flag the decoder would drop a second mark as well.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    text = decoder(bytes);
    return true;
}

bool IsOfficeOwnerFile(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    return name.startsWith(u'~') || name.startsWith(QLatin1String(".~lock."));
}
