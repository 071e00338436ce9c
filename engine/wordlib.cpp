#include "engine/wordlib.h"

#include "engine/callbound.h"
#include "engine/consolelib.h"
#include "engine/enginefiles.h"
#include "engine/htmlparser.h"
#include "engine/linkfilter.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/filekind.h"
#include "support/filenames.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char *const wordProgIds[] = {"Word.Application", "Word.Application.8", "Word.Application.9",
                                   "Word.Application.10", "Word.Basic"};
const char *const conversionMacro = "quillmark.AutoExec.QuillConvert";

// ------------------------------------------------------------ texts and paths

QString AsciiLower(QString text) {
    for (QChar &c : text)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return text;
}

bool IsBlankOrControl(QChar c) {
    return c.unicode() <= 0x20;
}

QString TrimBlanksAndControls(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && IsBlankOrControl(text.at(start)))
        ++start;
    while (end > start && IsBlankOrControl(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString ExceptionText(const std::exception &error) {
    if (const auto *quill = dynamic_cast<const QuillError *>(&error))
        return quill->message();
    return QString::fromLocal8Bit(error.what());
}

// The reason of the exception being handled.
QString CaughtExceptionText() {
    try {
        throw;
    } catch (const std::exception &error) {
        return ExceptionText(error);
    } catch (...) {
        return Msg("unknown error");
    }
}

qsizetype FileNameStart(const QString &path) {
    return path.lastIndexOf(u'/') + 1;
}

QString FileNameOf(const QString &path) {
    return path.mid(FileNameStart(path));
}

// Index of the dot that starts the file name's extension, or -1.
qsizetype ExtensionDot(const QString &path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot >= FileNameStart(path) ? dot : -1;
}

// The extension with its dot; empty when the file name has none.
QString FileExtension(const QString &path) {
    const qsizetype dot = ExtensionDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

QString ChangeFileExtension(const QString &path, const QString &extension) {
    const qsizetype dot = ExtensionDot(path);
    return (dot < 0 ? path : path.left(dot)) + extension;
}

// The folder part without a trailing "/"; the root keeps its "/".
QString FolderOf(const QString &path) {
    QString folder = path.left(FileNameStart(path));
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QString IntermediateHtmlPath(const QString &folder, const QString &source) {
    QDir().mkpath(folder);
    return folder + ChangeFileExtension(FileNameOf(source), QStringLiteral(".htm"));
}

bool NeedsTextConverter(const QString &lowerExtension) {
    static const QStringList extensions = {".dbf", ".wk1", ".wk2", ".wk3", ".wk4"};
    return extensions.contains(lowerExtension);
}

// The window stays alive while the main thread converts; a thread of its own
// has no window to keep alive.
void ProcessPendingEvents() {
    if (QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::processEvents();
}

// ------------------------------------------------------------ parameters file

[[noreturn]] void ThrowCannotCreate(const QString &path, const QString &reason) {
    throw QuillError(MsgF("Cannot create file \"%s\". %s", {path, reason}));
}

// Only this user may read what is written into the work folder; a symbolic
// link or another user's file in its place is refused all the same.
void WritePrivateFile(const QString &path, const QStringList &lines) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        ThrowCannotCreate(path, SystemReason(errno));
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (info.st_uid != ::geteuid())
        error = EPERM;
    else if (::ftruncate(fd, 0) != 0)
        error = errno;
    if (error) {
        ::close(fd);
        ThrowCannotCreate(path, SystemReason(error));
    }
    QFile file;
    file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    if (file.write(bytes) != bytes.size() || !file.flush())
        ThrowCannotCreate(path, file.errorString());
}

// Each value on a line of its own, encoded so that it stays one line.
void WriteParametersFile(const QString &path, const QStringList &values) {
    QStringList lines;
    for (const QString &value : values)
        lines << EncodeParameter(value);
    WritePrivateFile(path, lines);
}

// ------------------------------------------------------------ bounded calls

QString SmallCallExpiryText(int seconds) {
    return MsgF("LibreOffice did not answer within %d seconds", {QString::number(seconds)});
}

QString ConversionExpiryText(int seconds) {
    return MsgF("The conversion did not finish within %d seconds", {QString::number(seconds)});
}

// ------------------------------------------------------------ verdict

// The macro's verdict in the parameters file: its lines, trimmed as one text,
// each line decoded. A missing file and a file without any text mean success
// and give no lines.
QStringList ReadVerdictLines(const QString &path) {
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw QuillError(
            MsgF("Cannot open file \"%s\". %s", {file.fileName(), file.errorString()}));
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    text = TrimBlanksAndControls(text);
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = DecodeParameter(line);
    return lines;
}

const QString NoteLinePrefix = QStringLiteral("note: ");

// Success: the source path, and nothing after it but notes. (A file the macro
// left untouched begins with the source path too, followed by the destination.)
bool VerdictIsSuccess(const QStringList &verdictLines, const QString &currentSource) {
    if (verdictLines.isEmpty())
        return true;
    if (verdictLines.first() != currentSource)
        return false;
    return std::all_of(verdictLines.begin() + 1, verdictLines.end(), [](const QString &line) {
        return line.isEmpty() || line.startsWith(NoteLinePrefix);
    });
}

// What the user should know of a conversion: the notes after the source path
// that this program knows, in the GUI language.
QString NoteOf(const QStringList &verdictLines) {
    QStringList notes;
    for (const QString &line : verdictLines.mid(1)) {
        const QString note = line.mid(NoteLinePrefix.size()).trimmed();
        // What the macro adds when the office found no document in the file.
        for (const char *known : {N_("imported as plain text"), N_("the source file is empty")}) {
            if (note == QLatin1String(known))
                notes << Msg(known);
        }
    }
    return notes.join(QStringLiteral("; "));
}

// The office's load errors carry a code whose class (bits 8 to 12) says what
// went wrong; a user reads a plain reason, a bug report wants the code too.
QString PlainLoadReason(const QString &officeReason) {
    static const QRegularExpression loadError(
        QStringLiteral("handleLoadError: (?:0x)?(?:0x)?([0-9A-Fa-f]+)"));
    const QRegularExpressionMatch match = loadError.match(officeReason);
    if (!match.hasMatch()) {
        if (officeReason.contains(QLatin1String("type detection failed")))
            return Msg(N_("the format is not supported"));
        return {};
    }
    enum Class { NotExists = 3, Access = 5, Path = 6, Locking = 7, Space = 9, NotSupported = 10,
                 Read = 11 };
    switch ((match.captured(1).toUInt(nullptr, 16) >> 8) & 0x1f) {
    case NotSupported:
        return Msg(N_("the format is not supported"));
    case NotExists:
    case Access:
    case Path:
    case Locking:
    case Space:
    case Read:
        return Msg(N_("the file could not be read"));
    default:
        return Msg(N_("the file is damaged or not a word-processing document"));
    }
}

// A failed load as the user reads it: "Cannot open SOURCE: REASON" in the GUI
// language, the office's own words kept in brackets after a plain reason.
// Other verdicts stay as the macro wrote them.
QString ReadableVerdict(const QString &verdict, const QString &currentSource) {
    const QString prefix = QStringLiteral("Cannot open %1: ").arg(currentSource);
    if (!verdict.startsWith(prefix) || verdict.contains(QLatin1Char('\n')))
        return verdict;
    const QString reason = verdict.mid(prefix.size());
    static const char *const macroReasons[] = {
        N_("the file does not exist"), N_("the password is wrong or missing"),
        N_("the file is encrypted in a way LibreOffice cannot open"),
        N_("the file is damaged or not a word-processing document")};
    for (const char *known : macroReasons) {
        if (reason == QLatin1String(known))
            return MsgF("Cannot open %s: %s", {currentSource, Msg(known)});
    }
    const QString plain = PlainLoadReason(reason);
    if (plain.isEmpty())
        return MsgF("Cannot open %s: %s", {currentSource, reason});
    return MsgF("Cannot open %s: %s", {currentSource, plain + QStringLiteral(" [") + reason +
                                                          QLatin1Char(']')});
}

// A verdict that names the source: the macro finished its work.
bool VerdictSaysConverted(const QString &parametersFile, const QString &currentSource) {
    try {
        const QStringList verdict = ReadVerdictLines(parametersFile);
        return !verdict.isEmpty() && VerdictIsSuccess(verdict, currentSource);
    } catch (const std::exception &) {
        return false;
    }
}

// The macro's verdict. One that is blank once trimmed means the macro emptied the
// file, which is a success; so is the source path, with any notes after it.
bool AcceptVerdict(const QString &parametersFile, const QString &currentSource, QString &errorText,
                   QString &note) {
    try {
        const QStringList verdict = ReadVerdictLines(parametersFile);
        if (!VerdictIsSuccess(verdict, currentSource)) {
            errorText = ReadableVerdict(verdict.join(QStringLiteral("\r\n")), currentSource);
            return false;
        }
        errorText.clear();
        note = NoteOf(verdict);
    } catch (const std::exception &error) {
        errorText = ExceptionText(error);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ what a conversion leaves

// A folder that cannot be removed is named, with the reason, in notices.
void DeleteFolder(const QString &folder, QStringList &notices) {
    QString problem;
    if (!DeleteFolderTree(folder, &problem) && !problem.isEmpty())
        notices << problem;
}

// Every entry below the folder, links not followed.
QSet<QString> EntriesBelow(const QString &folder) {
    QSet<QString> entries;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(SystemPath(folder), error), end;
         !error && it != end; it.increment(error))
        entries.insert(FromSystemPath(it->path()));
    return entries;
}

// A path beside the page as it was before the conversion, so that only what
// the conversion added is removed afterwards: a file or folder the user had
// there stays, and so does everything that was in such a folder.
class PathBefore {
  public:
    PathBefore(const QString &path, bool listEntries) : path(path) {
        const TFileStatus info(path);
        existed = info.exists() || info.isSymLink();
        if (existed && listEntries && info.isDir() && !info.isSymLink())
            entries = EntriesBelow(path);
    }

    void removeFileIfAdded() const {
        if (!existed)
            RemoveFile(path);
    }

    void removeFolderIfAdded(QStringList &notices) const {
        if (!existed) {
            DeleteFolder(path, notices);
            return;
        }
        // A folder comes before what it holds, which goes with it.
        for (const QString &entry : addedEntries()) {
            const TFileStatus found(entry);
            if (found.isDir() && !found.isSymLink())
                DeleteFolder(entry, notices);
            else if (found.exists() || found.isSymLink())
                RemoveFile(entry);
        }
    }

    // A folder that was not there before and holds nothing goes.
    void removeFolderIfAddedAndEmpty() const {
        if (!existed)
            RemoveEmptyFolder(path);
    }

    // What is below the folder now and was not before, sorted.
    QStringList addedEntries() const {
        const TFileStatus info(path);
        if (info.isSymLink() || !info.isDir())
            return {};
        QStringList added;
        for (const QString &entry : EntriesBelow(path))
            if (!entries.contains(entry))
                added << entry;
        std::sort(added.begin(), added.end());
        return added;
    }

  private:
    QString path;
    bool existed = false;
    QSet<QString> entries;
};

// What a conversion may write beside its page and the user may have there
// already: the ".log" named like the page, and, when they are not wanted, the
// pictures' folders.
struct ByProducts {
    ByProducts(const QString &destination, bool createFilesDir)
        : log(ChangeFileExtension(destination, QStringLiteral(".log")), false),
          dotFiles(ChangeFileExtension(destination, QStringLiteral(".files")), !createFilesDir),
          underscoreFiles(ChangeFileExtension(destination, QStringLiteral("_files")),
                          !createFilesDir) {}
    PathBefore log;
    PathBefore dotFiles;
    PathBefore underscoreFiles;
};

// Which file a path names: a file put in its place, or the same one written
// again, is another.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 changedNs = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

FileIdentity IdentityOf(const QString &path) {
    struct stat info {};
    if (::lstat(EncodeFileName(path).constData(), &info) != 0)
        return {};
    return {true, info.st_dev, info.st_ino,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

// What one attempt writes: the page and the pictures beside it. Unless the
// attempt is kept (it converted), they go again, so that a file reported
// failed leaves no page: the page when the attempt wrote it or put it in
// place (the macro may have moved it there before the office was lost, or
// before it failed), the pictures' folder when the attempt made it, and what
// the attempt added to one that was there. A page the attempt never reached
// stays.
class AttemptOutput {
  public:
    AttemptOutput(const QString &destination, QStringList &notices)
        : page(destination), pageBefore(IdentityOf(destination)),
          filesFolder(ChangeFileExtension(destination, QStringLiteral("_files")), true),
          notices(notices) {}
    ~AttemptOutput() {
        if (kept)
            return;
        try {
            const FileIdentity pageNow = IdentityOf(page);
            if (pageNow.exists && pageNow != pageBefore)
                RemoveFile(page);
            filesFolder.removeFolderIfAdded(notices);
        } catch (...) {
        }
    }
    AttemptOutput(const AttemptOutput &) = delete;
    AttemptOutput &operator=(const AttemptOutput &) = delete;

    void keep() { kept = true; }
    // The pictures' folder as it was before the attempt.
    const PathBefore &picturesFolder() const { return filesFolder; }

  private:
    QString page;
    FileIdentity pageBefore;
    PathBefore filesFolder;
    QStringList &notices;
    bool kept = false;
};

// ------------------------------------------------------------ the page put in place

// Where the macro leaves the page it exported: in the pictures' folder, beside
// the pictures the export wrote.
QString ExportedPagePath(const QString &destination) {
    return ChangeFileExtension(destination, QStringLiteral("_files")) + u'/' +
           FileNameOf(destination);
}

// Room a page and its pictures commonly need: when the file system cannot
// give that much, a page the office wrote cut short was cut short for want of
// room.
const qint64 RoomForAPage = 1024 * 1024;

// Why the office could not write the file at path for the page at
// destination: the system's reason when the page's file system lacks room,
// followed by the office's words when it gave any; else the office's words, or
// that it wrote the file incomplete.
QString WriteFailureText(const QString &path, const QString &destination,
                         const QString &officeWords = {}) {
    QString reason = RoomProblem(FolderOf(destination), RoomForAPage);
    if (reason.isEmpty())
        reason = officeWords.isEmpty() ? Msg("LibreOffice wrote it incomplete") : officeWords;
    else if (!officeWords.isEmpty())
        reason += QStringLiteral(" [") + officeWords + u']';
    return MsgF("Cannot write file \"%s\". %s", {path, reason});
}

// The office's words when the macro's verdict says that the export could not
// be written: the office's store failed in its input and output area, or with
// an error of the write class; empty for any other verdict.
QString StoreFailureWords(const QString &verdict, const QString &currentSource) {
    const QString prefix = QStringLiteral("Cannot convert %1: ").arg(currentSource);
    if (!verdict.startsWith(prefix) || verdict.contains(u'\n'))
        return {};
    const QString words = verdict.mid(prefix.size());
    if (!words.contains(QLatin1String("impl_store")) ||
        !(words.contains(QLatin1String(" Area:Io ")) ||
          words.contains(QLatin1String(" Class:Write "))))
        return {};
    return words;
}

// The first picture the export added to its pictures' folder that is cut
// short; empty when none is.
QString CutShortPicture(const PathBefore &picturesFolder, const QString &exportedPage) {
    for (const QString &entry : picturesFolder.addedEntries()) {
        const TFileStatus info(entry);
        if (entry != exportedPage && info.isFile() && !info.isSymLink() && !IsWholePicture(entry))
            return entry;
    }
    return {};
}

// The page as it is put in place: without image tags when its pictures are
// not kept, without script links unless they are.
QByteArray FinishedPage(QByteArray page, const ConversionRequest &request) {
    if (!request.createFilesDir && request.destination.contains(QStringLiteral(".htm")))
        page = WithoutImageTags(page);
    if (!request.keepScriptLinks)
        page = WithoutScriptLinks(page);
    return page;
}

// ------------------------------------------------------------ names the office cannot take

// The office takes names as text, and a name with a byte that is not UTF-8
// is no text: the office could open no such source and write no such page.
// Such a source is handed to it as a hard link (or, where none can be made,
// a copy) in a folder of the work folder, and such a page is exported into
// that folder, each under its name with every such byte as "_"; this program
// then puts the page and its pictures in place. The office reads the
// source's relative links, and writes the page's, from the real files'
// addresses, and what the user reads names the real files.
class OfficeNames {
  public:
    OfficeNames(const ConversionRequest &request, const QString &workFolder)
        : realSource(request.source), realPage(request.destination), officeSource(request.source),
          officePage(request.destination) {
        const bool sourceStandsIn = HoldsUndecodableBytes(realSource);
        const bool pageStandsIn = HoldsUndecodableBytes(realPage);
        if (!sourceStandsIn && !pageStandsIn)
            return;
        folder.emplace(workFolder + QStringLiteral("~names-XXXXXX"));
        const QString base = WithTrailingSlash(folder->path());
        if (!folder->isValid() || !MakeFolder(base + QStringLiteral("in")) ||
            !MakeFolder(base + QStringLiteral("out"))) {
            const QString reason = folder->isValid() ? SystemReason(errno) : folder->errorString();
            problem = MsgF("Cannot create file \"%s\". %s", {base, reason});
            return;
        }
        if (sourceStandsIn) {
            officeSource = base + QStringLiteral("in/") + TextName(FileNameOf(realSource));
            sourceAddress = FileAddress(realSource);
            problem = LinkOrCopy(realSource, officeSource);
        }
        if (pageStandsIn) {
            officePage = base + QStringLiteral("out/") + TextName(FileNameOf(realPage));
            pageAddress = FileAddress(realPage);
        }
    }
    OfficeNames(const OfficeNames &) = delete;
    OfficeNames &operator=(const OfficeNames &) = delete;

    // Why the office cannot be handed the source; empty when it can.
    const QString &Problem() const { return problem; }
    // What the office opens and where it writes the page.
    const QString &Source() const { return officeSource; }
    const QString &Page() const { return officePage; }
    bool PageStandsIn() const { return officePage != realPage; }
    // The lines the macro reads after the four it always reads: the real
    // files' addresses, for the links (none when the office has the real names).
    QStringList AddressLines() const {
        return folder ? QStringList{sourceAddress, pageAddress} : QStringList{};
    }

    // The text with the office's names of the files replaced by the real ones.
    QString RealNames(QString text) const {
        if (PageStandsIn())
            text.replace(PicturesFolderOf(officePage), PicturesFolderOf(realPage))
                .replace(officePage, realPage);
        if (officeSource != realSource)
            text.replace(officeSource, realSource);
        return text;
    }

    // The page with the addresses that lead to the office's names of the
    // files leading to the real ones: into the real pictures' folder, and
    // into the source's own folder for what the source links relative to it
    // (the office resolves those from where it found the source).
    QByteArray WithRealAddresses(QByteArray page) const {
        const QByteArray base = FileAddress(realPage).toLatin1();
        if (PageStandsIn())
            page = WithAddressesMoved(
                page, base, EncodeFileName(PicturesFolderOf(officePage)),
                EncodeFileName(FileNameOf(PicturesFolderOf(realPage))).toPercentEncoding() + '/');
        if (officeSource != realSource)
            page =
                WithAddressesMoved(page, base, EncodeFileName(FolderOf(officeSource)),
                                   RelativeFolderAddress(FolderOf(realPage), FolderOf(realSource)));
        return page;
    }

    // Puts the pictures the export wrote for a page whose name stands in into
    // the real pictures' folder, which is made when missing. False with the
    // reason when a picture cannot be put there.
    bool PlacePictures(const QString &exportedPage, QString &errorText) const {
        RemoveFile(exportedPage);
        return MoveEntries(PicturesFolderOf(officePage), PicturesFolderOf(realPage), errorText);
    }

  private:
    // The name with every byte that is not UTF-8 as "_": as long, and text.
    static QString TextName(QString name) {
        for (qsizetype at = 0; at < name.size(); ++at) {
            if (EscapedByteAt(name, at) >= 0)
                name[at] = u'_';
        }
        return name;
    }

    // A file URL that carries every byte of the path, percent-encoded.
    static QString FileAddress(const QString &path) {
        return QStringLiteral("file://") +
               QString::fromLatin1(EncodeFileName(path).toPercentEncoding("/"));
    }

    static QString PicturesFolderOf(const QString &page) {
        return ChangeFileExtension(page, QStringLiteral("_files"));
    }

    // The address of the folder `to` relative to the folder `from`, both
    // absolute, percent-encoded and ending in "/"; empty for the same folder.
    static QByteArray RelativeFolderAddress(const QString &from, const QString &to) {
        const QList<QByteArray> fromParts = EncodeFileName(from).split('/');
        const QList<QByteArray> toParts = EncodeFileName(to).split('/');
        qsizetype common = 0;
        while (common < fromParts.size() && common < toParts.size() &&
               fromParts[common] == toParts[common])
            ++common;
        QByteArray address;
        for (qsizetype i = common; i < fromParts.size(); ++i) {
            if (!fromParts[i].isEmpty())
                address += "../";
        }
        for (qsizetype i = common; i < toParts.size(); ++i) {
            if (!toParts[i].isEmpty())
                address += toParts[i].toPercentEncoding() + '/';
        }
        return address;
    }

    // The source at `to`, by a hard link to what it names, or else a copy;
    // empty when made, else why the office cannot open the source.
    static QString LinkOrCopy(const QString &from, const QString &to) {
        const QByteArray fromBytes = EncodeFileName(from);
        const QByteArray toBytes = EncodeFileName(to);
        if (::linkat(AT_FDCWD, fromBytes.constData(), AT_FDCWD, toBytes.constData(),
                     AT_SYMLINK_FOLLOW) == 0)
            return {};
        const int linkError = errno;
        if (linkError == ENOENT || linkError == ENOTDIR)
            return MsgF("Cannot open %s: %s", {from, Msg(N_("the file does not exist"))});
        // Only a regular file is copied: reading a pipe or a device could wait forever.
        if (!TFileStatus(from).isFile())
            return MsgF("Cannot open %s: %s", {from, SystemReason(linkError)});
        std::error_code error;
        if (std::filesystem::copy_file(SystemPath(from), SystemPath(to), error))
            return {};
        return MsgF("Cannot open %s: %s", {from, QString::fromLocal8Bit(error.message())});
    }

    // Moves every entry of `from` into `to`, replacing one of the same name;
    // `to` is made when there is anything to move.
    static bool MoveEntries(const QString &from, const QString &to, QString &errorText) {
        namespace fs = std::filesystem;
        std::error_code error;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(SystemPath(from), error), end; !error && it != end;
             it.increment(error))
            entries.push_back(it->path());
        const fs::path target = SystemPath(to);
        if (!entries.empty())
            fs::create_directory(target, error);
        for (const fs::path &entry : entries) {
            if (error)
                break;
            const fs::path moved = target / entry.filename();
            fs::rename(entry, moved, error);
            if (error == std::errc::cross_device_link) {
                fs::copy(entry, moved,
                         fs::copy_options::overwrite_existing | fs::copy_options::recursive, error);
            }
        }
        if (!error)
            return true;
        errorText =
            MsgF("Cannot write file \"%s\". %s", {to, QString::fromLocal8Bit(error.message())});
        return false;
    }

    QString realSource;
    QString realPage;
    QString officeSource;
    QString officePage;
    QString sourceAddress;
    QString pageAddress;
    std::optional<QTemporaryDir> folder;
    QString problem;
};

// Puts the page the macro exported in place, when it and its pictures were
// written whole: the office may end an export on a full file system without
// an error and leave them cut short, even empty. The page is written by this
// program, every step checked, so that a failed write fails the file with the
// system's reason and leaves the page that was there. Without supporting
// folders, the folders go and the page loses its image tags. The export's
// pictures' folder is the page's own, or the staged one of a page whose name
// stands in.
bool PlaceExportedPage(const ConversionRequest &request, const OfficeNames &names,
                       const PathBefore &exportFolder, const ByProducts &before,
                       const AttemptOutput &attempt, QString &errorText, QStringList &notices) {
    const QString &destination = request.destination;
    const QString exported = ExportedPagePath(names.Page());
    QByteArray page;
    if (TFileStatus(exported).isFile()) {
        try {
            page = ReadPageBytes(exported);
        } catch (const QuillError &error) {
            errorText = error.message();
            return false;
        }
    }
    if (!IsWholePage(page)) {
        errorText = WriteFailureText(destination, destination);
        return false;
    }
    if (request.createFilesDir) {
        const QString picture = CutShortPicture(exportFolder, exported);
        if (!picture.isEmpty()) {
            errorText = WriteFailureText(picture, destination);
            return false;
        }
    }
    page = names.WithRealAddresses(FinishedPage(page, request));
    if (request.createFilesDir && names.PageStandsIn()) {
        if (!names.PlacePictures(exported, errorText))
            return false;
    } else if (request.createFilesDir) {
        RemoveFile(exported);
        attempt.picturesFolder().removeFolderIfAddedAndEmpty();
    } else {
        before.dotFiles.removeFolderIfAdded(notices);
        before.underscoreFiles.removeFolderIfAdded(notices);
    }
    return WriteFileWhole(destination, page, errorText);
}

} // namespace

// ------------------------------------------------------------ free helpers

AutoValue CreateAutomationObject(const QString &progId, CreationFailure &failure,
                                 const CreationContext &context) {
    const bool registered = IsAutomationClassRegistered(progId);
    try {
        return AutoValue(NewAutomationObject(progId, context));
    } catch (const std::exception &error) {
        failure.reason = ExceptionText(error);
        failure.serverMissing =
            !registered || dynamic_cast<const ServerNotInstalledError *>(&error);
        // A class that failed for a reason of its own leaves it to the caller.
        failure.notice = !registered && !context.cancelled()
                             ? MsgF("Can not create \"%s\" ole object!", {progId})
                             : QString();
        return AutoValue();
    }
}

int LeadingNumber(const QString &text) {
    qsizetype at = 0;
    while (at < text.size() && !(text.at(at) >= u'0' && text.at(at) <= u'9'))
        ++at;
    if (at == text.size())
        return -1;
    qint64 number = 0;
    for (; at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9'; ++at)
        number = std::min<qint64>(number * 10 + (text.at(at).unicode() - '0'), INT_MAX);
    return int(number);
}

QString EncodeParameter(const QString &value) {
    QString line;
    line.reserve(value.size());
    for (const QChar c : value) {
        const char16_t code = c.unicode();
        if (code <= 0x20 || (code >= 0x7F && code <= 0x9F) || code == u'%')
            line += u'%' + QString::number(code, 16).toUpper().rightJustified(2, u'0');
        else
            line += c;
    }
    return line;
}

QString DecodeParameter(const QString &line) {
    QString value;
    value.reserve(line.size());
    const auto hexDigit = [&line](qsizetype at) -> int {
        const char16_t c = at < line.size() ? line.at(at).unicode() : u'\0';
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        return -1;
    };
    for (qsizetype at = 0; at < line.size(); ++at) {
        const int high = line.at(at) == u'%' ? hexDigit(at + 1) : -1;
        const int low = high >= 0 ? hexDigit(at + 2) : -1;
        if (low >= 0) {
            value += QChar(char16_t(high * 16 + low));
            at += 2;
        } else {
            value += line.at(at);
        }
    }
    return value;
}

// ------------------------------------------------------------ session

OfficeSession::OfficeSession(const QString &workSubfolder) : workSubfolder(workSubfolder) {}

OfficeSession::~OfficeSession() {
    EndWord();
}

QString OfficeSession::workFolder() const {
    return workSubfolder.isEmpty() ? WorkFolder() : WorkSubfolder(workSubfolder);
}

// The work folder; throws when none could be made, so that nothing is ever
// written at a name relative to the current folder.
QString OfficeSession::PrivateWorkFolder() const {
    const QString folder = workFolder();
    if (folder.isEmpty())
        throw QuillError(WorkFolderProblem());
    return folder;
}

QString OfficeSession::ParametersFilePath() const {
    return PrivateWorkFolder() + QStringLiteral("quillmark.ini");
}

QString OfficeSession::IntermediateFolder() const {
    return PrivateWorkFolder() + QStringLiteral("~Quillmark/");
}

void OfficeSession::setBounds(const OfficeBounds &bounds) {
    officeBounds.conversionTimeout = qMax(0, bounds.conversionTimeout);
    officeBounds.officeCallTimeout = qMax(0, bounds.officeCallTimeout);
    officeBounds.restartAfter = qMax(0, bounds.restartAfter);
}

QStringList OfficeSession::takeNotices() {
    return std::exchange(notices, {});
}

// ------------------------------------------------------------ bounded calls

// Runs calls into the word processor under a bound. When the bound passes,
// the word processor is ended, the reason is kept for the job, and the call
// fails with it.
void OfficeSession::RunBounded(int seconds, const QString &expiryText,
                               const std::function<void()> &calls) {
    const AutoObjectPtr target = wordApp.isObject() ? wordApp.object() : AutoObjectPtr();
    if (!target || seconds <= 0) {
        calls();
        return;
    }
    CallBound bound(seconds, [target] { target->abort(); });
    std::exception_ptr failure;
    try {
        calls();
    } catch (...) {
        failure = std::current_exception();
    }
    bound.release();
    if (bound.fired()) {
        officeLostReason = expiryText;
        throw AutomationError(expiryText);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void OfficeSession::RunSmallCalls(const std::function<void()> &calls) {
    const int seconds = officeBounds.officeCallTimeout;
    RunBounded(seconds, SmallCallExpiryText(seconds), calls);
}

// ------------------------------------------------------------ word instance

bool OfficeSession::TemplateKnownOpen() const {
    const std::shared_ptr<AutoObject> holder = templateOpenIn.lock();
    return holder && wordApp.isObject() && wordApp.object() == holder;
}

void OfficeSession::RememberTemplateOpen() {
    templateOpenIn = wordApp.isObject() ? wordApp.object() : std::shared_ptr<AutoObject>();
}

// The probe: Version fails when no word processor is held or the one held
// has gone away.
bool OfficeSession::IsWordAlive() {
    if (wordApp.isEmpty())
        return false;
    try {
        RunSmallCalls([this] { wordApp.get(QStringLiteral("Version")); });
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A new word processor from the first ProgID that can be created, hidden or
// shown as asked. The error names the real cause; only a missing office is
// told to install one.
bool OfficeSession::CreateWord(bool visible, QString &errorText) {
    CreationContext context;
    context.workFolder = workFolder();
    context.cancel = cancelFlag;
    // Without its folder the office could not find what it is handed.
    if (context.workFolder.isEmpty()) {
        errorText = MsgF("Can not load LibreOffice: %s", {WorkFolderProblem()});
        return false;
    }
    CreationFailure failure;
    for (const char *progId : wordProgIds) {
        const QString name = QString::fromLatin1(progId);
        failure.notice.clear();
        const AutoValue created = CreateAutomationObject(name, failure, context);
        if (!failure.notice.isEmpty())
            notices << failure.notice;
        if (!created.isObject()) {
            // Every ProgID names the same office: once one really failed to
            // start, the others would only start it again.
            if (IsAutomationClassRegistered(name))
                break;
            continue;
        }
        conversionsByThisOffice = 0;
        wordApp = created;
        try {
            wordApp.put(QStringLiteral("Visible"), visible);
        } catch (const std::exception &) {
        }
        return true;
    }
    // One line: it becomes a line of the log.
    if (!failure.serverMissing) {
        errorText = MsgF("Can not load LibreOffice: %s", {failure.reason});
        return false;
    }
    errorText =
        Msg("Can not load LibreOffice, you must install LibreOffice first, please try again!");
    if (!failure.reason.isEmpty())
        errorText += u' ' + failure.reason;
    return false;
}

// Closes the template and quits the word processor held; errors are ignored.
void OfficeSession::QuitHeldWord() {
    CloseMacroTemplate();
    try {
        RunSmallCalls([this] { wordApp.call(QStringLiteral("Quit")); });
    } catch (...) {
    }
    templateDocument = AutoValue();
    wordApp = AutoValue();
    conversionsByThisOffice = 0;
}

namespace {
// Room the office needs in its temporary folder to load the template and
// convert a document.
const qint64 RoomForTheOffice = 1024 * 1024;

// The office copies the template into its temporary folder (this process's
// work folder) to load it: when that folder's file system has no room, the
// load fails with a code of its own, and the cause is the temporary folder.
QString TemplateLoadFailureText(const QString &path, const QString &officeReason,
                                const QString &officeTemporaryFolder) {
    const QString room = officeTemporaryFolder.isEmpty()
                             ? QString()
                             : RoomProblem(officeTemporaryFolder, RoomForTheOffice);
    if (!room.isEmpty())
        return TemporaryFolderProblem(room);
    return MsgF("%s not be loaded, error reason is %s", {path, officeReason});
}
} // namespace

bool OfficeSession::StartWord(bool visible, QString &errorText) {
    errorText.clear();
    bool result = IsWordAlive() || CreateWord(visible, errorText);
    if (result)
        result = EnsureMacroTemplate(errorText);
    wordStartTried = true;
    return result;
}

bool OfficeSession::EnsureMacroTemplate(QString &errorText) {
    errorText.clear();
    const QString path = ResourcePath(QStringLiteral("quillmark.dat"));
    if (!QFileInfo(path).isFile()) {
        errorText = MsgF("templete %s do not exist!", {path});
        return false;
    }
    if (TemplateKnownOpen())
        return true;
    if (IsDocumentOpen(path)) {
        RememberTemplateOpen();
        return true;
    }
    try {
        RunSmallCalls([&] {
            templateDocument = wordApp.get(QStringLiteral("Documents"))
                                   .call(QStringLiteral("Open"),
                                         NamedArgs{{"FileName", path}, {"ReadOnly", true}});
        });
        RememberTemplateOpen();
    } catch (const std::exception &error) {
        errorText = TemplateLoadFailureText(path, ExceptionText(error), workFolder());
        return false;
    }
    return true;
}

bool OfficeSession::IsDocumentOpen(const QString &path) {
    const QString wanted = AsciiLower(path);
    bool found = false;
    RunSmallCalls([&] {
        const AutoValue documents = wordApp.get(QStringLiteral("Documents"));
        const qint64 count = documents.get(QStringLiteral("Count")).toInt();
        for (qint64 index = 1; index <= count && !found; ++index) {
            const AutoValue document =
                documents.call(QStringLiteral("Item"), PositionalArgs{AutoValue(index)});
            found = AsciiLower(document.get(QStringLiteral("FullName")).toString()) == wanted;
        }
    });
    return found;
}

bool OfficeSession::CloseDocumentIfOpen(const QString &path) {
    try {
        const QString wanted = AsciiLower(path);
        RunSmallCalls([&] {
            const AutoValue documents = wordApp.get(QStringLiteral("Documents"));
            const qint64 count = documents.get(QStringLiteral("Count")).toInt();
            for (qint64 index = count; index >= 1; --index) {
                const AutoValue document =
                    documents.call(QStringLiteral("Item"), PositionalArgs{AutoValue(index)});
                if (AsciiLower(document.get(QStringLiteral("FullName")).toString()) == wanted) {
                    document.call(QStringLiteral("Close"), NamedArgs{{"SaveChanges", 0}});
                    break;
                }
            }
        });
    } catch (...) {
        return false;
    }
    return true;
}

bool OfficeSession::CloseMacroTemplate() {
    templateOpenIn.reset();
    try {
        RunSmallCalls([this] {
            templateDocument.call(QStringLiteral("Close"), NamedArgs{{"SaveChanges", 0}});
        });
    } catch (...) {
        return false;
    }
    return true;
}

int OfficeSession::WordMajorVersion() {
    QString version;
    RunSmallCalls([&] { version = wordApp.get(QStringLiteral("Version")).toString(); });
    return LeadingNumber(version);
}

std::optional<int> OfficeSession::RunningOfficeVersion() {
    if (wordApp.isEmpty())
        return std::nullopt;
    try {
        const int version = WordMajorVersion();
        return version >= 0 ? std::optional<int>(version) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void OfficeSession::EndWord() {
    if (!wordStartTried) {
        CloseMacroTemplate();
        return;
    }
    QuitHeldWord();
}

// A long-running office grows: after the set number of conversions it is
// quit between two jobs, and the next start brings a fresh one.
std::optional<int> OfficeSession::QuitWordWhenDue() {
    const int made = conversionsByThisOffice;
    const int every = officeBounds.restartAfter;
    if (every <= 0 || made < every || wordApp.isEmpty())
        return std::nullopt;
    QuitHeldWord();
    return made;
}

// ------------------------------------------------------------ conversion parts

// Whether the word processor has a filter that reads the file. A word
// processor that cannot tell is taken not to.
bool OfficeSession::WordCanOpen(const QString &path) {
    bool canOpen = false;
    try {
        RunSmallCalls([&] {
            canOpen = wordApp.call(QStringLiteral("CanOpen"), PositionalArgs{path}).toBool();
        });
    } catch (const std::exception &) {
        return false;
    }
    return canOpen;
}

// dBASE and Lotus sources go to the word processor as they are when it has a
// filter that reads them; otherwise the text converter first turns them into
// an intermediate HTML file. Asking the office itself keeps the choice right
// whichever version and packages are installed. False when the converter
// failed.
bool OfficeSession::PrepareSource(const QString &source, QString &currentSource,
                                  QString &errorText) {
    if (!NeedsTextConverter(AsciiLower(FileExtension(source))) || WordCanOpen(source))
        return true;
    const QString intermediate = IntermediateHtmlPath(IntermediateFolder(), source);
    ConvertWithTextConverter(source, intermediate, errorText);
    currentSource = intermediate;
    return errorText.isEmpty();
}

// The macro run, with the source closed before and after it. When a bound
// ends the word processor meanwhile, the job fails with the bound's reason,
// unless the macro had already written a verdict of success.
bool OfficeSession::RunConversionMacro(const ConversionRequest &request,
                                       const QString &currentSource, QString &errorText) {
    try {
        CloseDocumentIfOpen(currentSource);
        if (officeLostReason.isEmpty()) {
            if (!EnsureMacroTemplate(errorText) && officeLostReason.isEmpty())
                return false;
            ++conversionsByThisOffice;
            // The password goes to the macro as its argument, over the
            // connection: it is never written to a file.
            PositionalArgs macroCall{conversionMacro};
            if (!request.openPassword.isEmpty())
                macroCall << request.openPassword;
            wordApp.put(QStringLiteral("LoadRemoteContent"), request.loadRemoteContent);
            const int seconds = officeBounds.conversionTimeout;
            RunBounded(seconds, ConversionExpiryText(seconds),
                       [&] { wordApp.call(QStringLiteral("Run"), macroCall); });
            CloseDocumentIfOpen(currentSource);
        }
    } catch (const std::exception &error) {
        errorText = ExceptionText(error);
    }
    if (officeLostReason.isEmpty())
        return errorText.isEmpty();
    if (VerdictSaysConverted(ParametersFilePath(), currentSource)) {
        errorText.clear();
        return true;
    }
    errorText = officeLostReason;
    return false;
}

// ------------------------------------------------------------ conversion

ConversionOutcome OfficeSession::convert(const ConversionRequest &request) {
    if (!restartsLeftToCaller)
        QuitWordWhenDue();
    return ConvertDocument(request);
}

ConversionOutcome OfficeSession::ConvertDocument(const ConversionRequest &request) {
    ConversionOutcome outcome;
    officeBounds.conversionTimeout = qMax(0, request.conversionTimeout);
    officeBounds.officeCallTimeout = qMax(0, request.officeCallTimeout);
    try {
        // The office's page written over its own source would lose the source,
        // and deleting the source afterwards would lose the page too. A FIFO
        // or a device given to the office would hold it until its bound.
        if (const QString notRegular = NotRegularFileReason(request.source); !notRegular.isEmpty())
            outcome.reason = notRegular;
        else if (IsSameFile(request.source, request.destination))
            outcome.reason = Msg("the destination is the source file");
        else
            ConvertWithWord(request, outcome);
    } catch (...) {
        outcome.converted = false;
        outcome.reason = CaughtExceptionText();
    }
    if (!outcome.converted)
        outcome.note.clear();
    outcome.notices << takeNotices();
    return outcome;
}

namespace {
// The nearest folder of the path that exists, the path itself included.
QString NearestExistingFolder(QString path) {
    while (!TFileStatus(path).isDir() && FolderOf(path) != path)
        path = FolderOf(path);
    return path;
}

// Why no page can be written into the folder, told before any office is
// asked: it cannot be written (a read-only mount, no permission), or it is
// missing, because the folder it would have been made in cannot be written
// either, or because it went away.
QString DestinationFolderProblem(const QString &folder) {
    if (TFileStatus(folder).isDir()) {
        const QString reason = FolderWriteProblem(folder);
        return reason.isEmpty() ? QString()
                                : MsgF("The folder %s cannot be written: %s", {folder, reason});
    }
    const QString reason = FolderWriteProblem(NearestExistingFolder(folder));
    if (!reason.isEmpty())
        return MsgF("The folder %s cannot be created: %s", {folder, reason});
    return MsgF("%s directory do not exist", {folder});
}
} // namespace

// The conversion proper.
void OfficeSession::ConvertWithWord(const ConversionRequest &request, ConversionOutcome &outcome) {
    ProcessPendingEvents();
    const QString &destination = request.destination;
    QString &errorText = outcome.reason;

    const QString destinationFolder = FolderOf(destination);
    errorText = DestinationFolderProblem(destinationFolder);
    if (!errorText.isEmpty())
        return;

    StartWord(false, errorText);
    if (!errorText.isEmpty())
        return;
    // A word processor that a bound ended before this job was replaced by the start.
    officeLostReason.clear();
    const OfficeNames names(request, PrivateWorkFolder());
    if (!names.Problem().isEmpty()) {
        errorText = names.Problem();
        return;
    }
    // Every reason from here on names the real files.
    struct RealNamesInReason {
        const OfficeNames &names;
        QString &reason;
        ~RealNamesInReason() { reason = names.RealNames(reason); }
    } realNamesInReason{names, errorText};
    QString currentSource = names.Source();
    if (!PrepareSource(names.Source(), currentSource, errorText))
        return;

    try {
        WriteParametersFile(ParametersFilePath(),
                            QStringList{currentSource, names.Page(), request.formatCode,
                                        FileExtension(destination)} +
                                names.AddressLines());
    } catch (const std::exception &error) {
        errorText = ExceptionText(error);
        return;
    }

    const ByProducts before(destination, request.createFilesDir);
    AttemptOutput attempt(destination, notices);
    std::optional<PathBefore> stagedPictures;
    if (names.PageStandsIn())
        stagedPictures.emplace(ChangeFileExtension(names.Page(), QStringLiteral("_files")), true);
    if (!RunConversionMacro(request, currentSource, errorText))
        return;
    before.log.removeFileIfAdded();
    if (!AcceptVerdict(ParametersFilePath(), currentSource, errorText, outcome.note)) {
        const QString officeWords = StoreFailureWords(errorText, currentSource);
        if (!officeWords.isEmpty())
            errorText = WriteFailureText(destination, destination, officeWords);
        return;
    }
    const PathBefore &exportFolder = stagedPictures ? *stagedPictures : attempt.picturesFolder();
    if (!PlaceExportedPage(request, names, exportFolder, before, attempt, errorText, notices))
        return;
    attempt.keep();
    outcome.converted = true;

    ProcessPendingEvents();
    if (currentSource != names.Source())
        RemoveFile(currentSource);
}
