#include "jobs/filelib.h"

#include "support/catalog.h"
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

qint64 FileSizeOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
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

// ---------------------------------------------------------------- text file

bool ReadTextFile(const QString &path, QString &text, QString &errorText) {
    text.clear();
    errorText.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        errorText = file.errorString();
        return false;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        errorText = file.errorString();
        return false;
    }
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
