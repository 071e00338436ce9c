#include "engine/wordlib.h"

#include "engine/callbound.h"
#include "engine/consolelib.h"
#include "engine/enginefiles.h"
#include "engine/htmlparser.h"
#include "engine/linkfilter.h"
#include "support/errors.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

thread_local AutoValue WordApp;
thread_local AutoValue TemplateDocument;
thread_local bool WordStartTried = false;

namespace {
std::atomic<bool> createFilesDir{false};
std::atomic<int> conversionTimeoutSeconds{120};
std::atomic<int> officeCallTimeoutSeconds{30};
std::atomic<int> officeRestartAfter{200};
std::mutex openPasswordGuard;
QString openPassword;
// Conversions made by the word processor this thread holds now.
thread_local int conversionsByThisOffice = 0;
// Set on the threads of a pool, whose restarts the pool decides.
thread_local bool restartsLeftToCaller = false;
// Whether a word processor that cannot be created says so in a message.
thread_local bool startFailuresShown = true;
// Set when a bound ended this thread's word processor during the current job.
thread_local QString officeLostReason;
// The word processor known to hold the template: this thread's own, which
// nobody else closes it in, so later jobs need not list its documents.
thread_local std::weak_ptr<AutoObject> templateOpenIn;

QString OpenPassword() {
    std::lock_guard lock(openPasswordGuard);
    return openPassword;
}

bool TemplateKnownOpen() {
    const std::shared_ptr<AutoObject> holder = templateOpenIn.lock();
    return holder && WordApp.isObject() && WordApp.object() == holder;
}

void RememberTemplateOpen() {
    templateOpenIn = WordApp.isObject() ? WordApp.object() : std::shared_ptr<AutoObject>();
}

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

// The work folder of this process; throws when none could be made, so that
// nothing is ever written at a name relative to the current folder.
QString PrivateWorkFolder() {
    const QString folder = WorkFolder();
    if (folder.isEmpty())
        throw QuillError(WorkFolderProblem());
    return folder;
}

QString ParametersFilePath() {
    return PrivateWorkFolder() + QStringLiteral("quillmark.ini");
}

QString IntermediateFolder() {
    return PrivateWorkFolder() + QStringLiteral("~Quillmark/");
}

QString IntermediateHtmlPath(const QString &source) {
    const QString folder = IntermediateFolder();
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
void WriteParametersFile(const QStringList &values) {
    QStringList lines;
    for (const QString &value : values)
        lines << EncodeParameter(value);
    WritePrivateFile(ParametersFilePath(), lines);
}

// ------------------------------------------------------------ bounded calls

QString SmallCallExpiryText() {
    return MsgF("LibreOffice did not answer within %d seconds",
                {QString::number(OfficeCallTimeout())});
}

QString ConversionExpiryText() {
    return MsgF("The conversion did not finish within %d seconds",
                {QString::number(ConversionTimeout())});
}

// Runs calls into the word processor under a bound. When the bound passes,
// the word processor is ended, the reason is kept for the job, and the call
// fails with it.
void RunBounded(int seconds, const QString &expiryText, const std::function<void()> &calls) {
    const AutoObjectPtr target = WordApp.isObject() ? WordApp.object() : AutoObjectPtr();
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

void RunSmallCalls(const std::function<void()> &calls) {
    RunBounded(OfficeCallTimeout(), SmallCallExpiryText(), calls);
}

// The macro's verdict: the lines of the file, trimmed as one text, each line
// decoded. A missing file and a file without any text mean success and give
// no lines.
QStringList ReadVerdictLines() {
    QFile file(ParametersFilePath());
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

// ------------------------------------------------------------ source copy

// The bracket-free copy of a source. It goes beside the source under the
// bracket-free name when nothing is there yet and the page is not to be
// written there; otherwise into a fresh folder
// of its own in the temporary folder, so that no existing file is ever
// replaced or deleted. The copy is deleted when this goes out of scope.
class SourceCopy {
  public:
    SourceCopy(const QString &source, const QString &bracketFreeName, const QString &destination) {
        // Two threads must not both take the same free name beside the source.
        static std::mutex placing;
        const std::lock_guard lock(placing);
        if (IsFreeToCreate(bracketFreeName) && !IsSameFile(bracketFreeName, destination)) {
            copyPath = bracketFreeName;
        } else {
            const QString copies = IntermediateFolder() + QStringLiteral("copies/");
            QDir().mkpath(copies);
            folder.emplace(copies + QStringLiteral("XXXXXX"));
            if (!folder->isValid())
                return;
            copyPath = WithTrailingSlash(folder->path()) + FileNameOf(bracketFreeName);
        }
        CopyFileWithRetry(source, copyPath);
    }
    ~SourceCopy() {
        if (!copyPath.isEmpty())
            QFile::remove(copyPath);
    }
    SourceCopy(const SourceCopy &) = delete;
    SourceCopy &operator=(const SourceCopy &) = delete;

    // Empty when no place for a copy could be made.
    const QString &path() const { return copyPath; }

  private:
    static bool IsFreeToCreate(const QString &path) {
        const QFileInfo info(path);
        return !info.exists() && !info.isSymLink() && QFileInfo(FolderOf(path)).isDir();
    }

    std::optional<QTemporaryDir> folder;
    QString copyPath;
};

// ------------------------------------------------------------ conversion parts

// Whether the word processor has a filter that reads the file. A word
// processor that cannot tell is taken not to.
bool WordCanOpen(const QString &path) {
    bool canOpen = false;
    try {
        RunSmallCalls([&] {
            canOpen = WordApp.call(QStringLiteral("CanOpen"), PositionalArgs{path}).toBool();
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
bool PrepareSource(const QString &source, QString &currentSource, QString &errorText) {
    if (!NeedsTextConverter(AsciiLower(FileExtension(source))) || WordCanOpen(source))
        return true;
    const QString intermediate = IntermediateHtmlPath(source);
    ConvertWithTextConverter(source, intermediate, errorText);
    currentSource = intermediate;
    return errorText.isEmpty();
}

// A verdict that names the source: the macro finished its work.
bool VerdictSaysConverted(const QString &currentSource) {
    try {
        const QStringList verdict = ReadVerdictLines();
        return !verdict.isEmpty() && VerdictIsSuccess(verdict, currentSource);
    } catch (const std::exception &) {
        return false;
    }
}

// The macro run, with the source closed before and after it. When a bound
// ends the word processor meanwhile, the job fails with the bound's reason,
// unless the macro had already written a verdict of success.
bool RunConversionMacro(const QString &currentSource, QString &errorText) {
    try {
        CloseDocumentIfOpen(currentSource);
        if (officeLostReason.isEmpty()) {
            if (!EnsureMacroTemplate(errorText) && officeLostReason.isEmpty())
                return false;
            ++conversionsByThisOffice;
            // The password goes to the macro as its argument, over the
            // connection: it is never written to a file.
            PositionalArgs macroCall{conversionMacro};
            const QString password = OpenPassword();
            if (!password.isEmpty())
                macroCall << password;
            RunBounded(ConversionTimeout(), ConversionExpiryText(),
                       [&] { WordApp.call(QStringLiteral("Run"), macroCall); });
            CloseDocumentIfOpen(currentSource);
        }
    } catch (const std::exception &error) {
        errorText = ExceptionText(error);
    }
    if (officeLostReason.isEmpty())
        return errorText.isEmpty();
    if (VerdictSaysConverted(currentSource)) {
        errorText.clear();
        return true;
    }
    errorText = officeLostReason;
    return false;
}

// The macro's verdict. One that is blank once trimmed means the macro emptied the
// file, which is a success; so is the source path, with any notes after it.
bool AcceptVerdict(const QString &currentSource, QString &errorText, QString *note) {
    try {
        const QStringList verdict = ReadVerdictLines();
        if (!VerdictIsSuccess(verdict, currentSource)) {
            errorText = ReadableVerdict(verdict.join(QStringLiteral("\r\n")), currentSource);
            return false;
        }
        errorText.clear();
        if (note)
            *note = NoteOf(verdict);
    } catch (const std::exception &error) {
        errorText = ExceptionText(error);
        return false;
    }
    return true;
}

// Every entry below the folder, links not followed.
QSet<QString> EntriesBelow(const QString &folder) {
    QSet<QString> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.insert(it.next());
    return entries;
}

// A path beside the page as it was before the conversion, so that only what
// the conversion added is removed afterwards: a file or folder the user had
// there stays, and so does everything that was in such a folder.
class PathBefore {
  public:
    PathBefore(const QString &path, bool listEntries) : path(path) {
        const QFileInfo info(path);
        existed = info.exists() || info.isSymLink();
        if (existed && listEntries && info.isDir() && !info.isSymLink())
            entries = EntriesBelow(path);
    }

    void removeFileIfAdded() const {
        if (!existed)
            QFile::remove(path);
    }

    void removeFolderIfAdded() const {
        if (!existed) {
            DeleteFolderTree(path);
            return;
        }
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir())
            return;
        QStringList added;
        for (const QString &entry : EntriesBelow(path))
            if (!entries.contains(entry))
                added << entry;
        // A folder comes before what it holds, which goes with it.
        std::sort(added.begin(), added.end());
        for (const QString &entry : std::as_const(added)) {
            const QFileInfo found(entry);
            if (found.isDir() && !found.isSymLink())
                DeleteFolderTree(entry);
            else if (found.exists() || found.isSymLink())
                QFile::remove(entry);
        }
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
    explicit ByProducts(const QString &destination)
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
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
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
    explicit AttemptOutput(const QString &destination)
        : page(destination), pageBefore(IdentityOf(destination)),
          filesFolder(ChangeFileExtension(destination, QStringLiteral("_files")), true) {}
    ~AttemptOutput() {
        if (kept)
            return;
        try {
            const FileIdentity pageNow = IdentityOf(page);
            if (pageNow.exists && pageNow != pageBefore)
                QFile::remove(page);
            filesFolder.removeFolderIfAdded();
        } catch (...) {
        }
    }
    AttemptOutput(const AttemptOutput &) = delete;
    AttemptOutput &operator=(const AttemptOutput &) = delete;

    void keep() { kept = true; }

  private:
    QString page;
    FileIdentity pageBefore;
    PathBefore filesFolder;
    bool kept = false;
};

// Without supporting folders, the page loses its pictures as well.
bool RemoveSupportingFiles(const QString &destination, const ByProducts &before,
                           QString &errorText) {
    if (createFilesDir)
        return true;
    try {
        before.dotFiles.removeFolderIfAdded();
        before.underscoreFiles.removeFolderIfAdded();
        if (destination.contains(QStringLiteral(".htm")))
            RemoveImageTags(destination);
    } catch (const std::exception &error) {
        errorText = ExceptionText(error);
        return false;
    }
    return true;
}
// The probe: Version fails when no word processor is held or the one held
// has gone away.
bool IsWordAlive() {
    if (WordApp.isEmpty())
        return false;
    try {
        RunSmallCalls([] { WordApp.get(QStringLiteral("Version")); });
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A new word processor from the first ProgID that can be created, hidden or
// shown as asked. The error names the real cause; only a missing office is
// told to install one.
bool CreateWord(bool visible, QString &errorText) {
    CreationFailure failure;
    for (const char *progId : wordProgIds) {
        const QString name = QString::fromLatin1(progId);
        const AutoValue created = CreateAutomationObject(name, &failure);
        if (!created.isObject()) {
            // Every ProgID names the same office: once one really failed to
            // start, the others would only start it again.
            if (IsAutomationClassRegistered(name))
                break;
            continue;
        }
        conversionsByThisOffice = 0;
        WordApp = created;
        try {
            WordApp.put(QStringLiteral("Visible"), visible);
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
void QuitHeldWord() {
    CloseMacroTemplate();
    try {
        RunSmallCalls([] { WordApp.call(QStringLiteral("Quit")); });
    } catch (...) {
    }
    TemplateDocument = AutoValue();
    WordApp = AutoValue();
    conversionsByThisOffice = 0;
}

} // namespace

// ------------------------------------------------------------ word instance

AutoValue CreateAutomationObject(const QString &progId, CreationFailure *failure) {
    const bool registered = IsAutomationClassRegistered(progId);
    try {
        return AutoValue(NewAutomationObject(progId));
    } catch (const std::exception &error) {
        if (failure) {
            failure->reason = ExceptionText(error);
            failure->serverMissing =
                !registered || dynamic_cast<const ServerNotInstalledError *>(&error);
        }
        // A class that failed for a reason of its own leaves it to the caller.
        if ((!failure || !registered) && !CreationCancelled() && startFailuresShown)
            ShowMessage(MsgF("Can not create \"%s\" ole object!", {progId}));
        return AutoValue();
    }
}

bool StartWord(bool visible, QString &errorText) {
    errorText.clear();
    bool result = IsWordAlive() || CreateWord(visible, errorText);
    if (result)
        result = EnsureMacroTemplate(errorText);
    WordStartTried = true;
    return result;
}

bool EnsureMacroTemplate(QString &errorText) {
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
            TemplateDocument = WordApp.get(QStringLiteral("Documents"))
                                   .call(QStringLiteral("Open"),
                                         NamedArgs{{"FileName", path}, {"ReadOnly", true}});
        });
        RememberTemplateOpen();
    } catch (const std::exception &error) {
        errorText = MsgF("%s not be loaded, error reason is %s", {path, ExceptionText(error)});
        return false;
    }
    return true;
}

bool IsDocumentOpen(const QString &path) {
    const QString wanted = AsciiLower(path);
    bool found = false;
    RunSmallCalls([&] {
        const AutoValue documents = WordApp.get(QStringLiteral("Documents"));
        const qint64 count = documents.get(QStringLiteral("Count")).toInt();
        for (qint64 index = 1; index <= count && !found; ++index) {
            const AutoValue document =
                documents.call(QStringLiteral("Item"), PositionalArgs{AutoValue(index)});
            found = AsciiLower(document.get(QStringLiteral("FullName")).toString()) == wanted;
        }
    });
    return found;
}

bool CloseDocumentIfOpen(const QString &path) {
    try {
        const QString wanted = AsciiLower(path);
        RunSmallCalls([&] {
            const AutoValue documents = WordApp.get(QStringLiteral("Documents"));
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

bool CloseMacroTemplate() {
    templateOpenIn.reset();
    try {
        RunSmallCalls([] {
            TemplateDocument.call(QStringLiteral("Close"), NamedArgs{{"SaveChanges", 0}});
        });
    } catch (...) {
        return false;
    }
    return true;
}

int WordMajorVersion() {
    QString version;
    RunSmallCalls([&] { version = WordApp.get(QStringLiteral("Version")).toString(); });
    return LeadingNumber(version);
}

std::optional<int> RunningOfficeVersion() {
    if (WordApp.isEmpty())
        return std::nullopt;
    try {
        const int version = WordMajorVersion();
        return version >= 0 ? std::optional<int>(version) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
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

void EndWord() {
    if (!WordStartTried) {
        CloseMacroTemplate();
        return;
    }
    QuitHeldWord();
}

void SetConversionTimeout(int seconds) {
    conversionTimeoutSeconds = qMax(0, seconds);
}

int ConversionTimeout() {
    return conversionTimeoutSeconds;
}

void SetOfficeCallTimeout(int seconds) {
    officeCallTimeoutSeconds = qMax(0, seconds);
}

int OfficeCallTimeout() {
    return officeCallTimeoutSeconds;
}

void SetOfficeRestartAfter(int conversions) {
    officeRestartAfter = qMax(0, conversions);
}

int OfficeRestartAfter() {
    return officeRestartAfter;
}

int ConversionsByThisOffice() {
    return conversionsByThisOffice;
}

// A long-running office grows: after the set number of conversions it is
// quit between two jobs, and the next start brings a fresh one.
std::optional<int> QuitWordWhenDue() {
    const int made = conversionsByThisOffice;
    if (officeRestartAfter <= 0 || made < officeRestartAfter || WordApp.isEmpty())
        return std::nullopt;
    QuitHeldWord();
    return made;
}

void LeaveOfficeRestartsToCaller() {
    restartsLeftToCaller = true;
}

void ShowStartFailures(bool show) {
    startFailuresShown = show;
}

void SetOpenPassword(const QString &password) {
    std::lock_guard lock(openPasswordGuard);
    openPassword = password;
}

void SetCreateFilesDir(bool create) {
    createFilesDir = create;
}

bool CreateFilesDir() {
    return createFilesDir;
}

// ------------------------------------------------------------ conversion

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

bool ConvertDocument(const QString &source, const QString &destination, const QString &formatCode,
                     QString &errorText, QString *note) {
    const QString freeSource = BracketFreeName(source);
    const QString freeDestination = BracketFreeFileName(destination);
    // The office's page written over its own source would lose the source, and
    // deleting the source afterwards would lose the page too.
    if (IsSameFile(source, destination) || IsSameFile(source, freeDestination)) {
        errorText = Msg("the destination is the source file");
        return false;
    }
    if (freeSource == source)
        return ConvertWithWord(source, freeDestination, formatCode, errorText, note);

    const SourceCopy copy(source, freeSource, freeDestination);
    const QString &converted = copy.path().isEmpty() ? source : copy.path();
    return ConvertWithWord(converted, freeDestination, formatCode, errorText, note);
}

bool ConvertWithWord(const QString &source, const QString &destination, const QString &formatCode,
                     QString &errorText, QString *note) {
    ProcessPendingEvents();
    errorText.clear();
    QString currentSource = source;

    const QString destinationFolder = FolderOf(destination);
    if (!QFileInfo(destinationFolder).isDir()) {
        errorText = MsgF("%s directory do not exist", {destinationFolder});
        return false;
    }

    if (!restartsLeftToCaller)
        QuitWordWhenDue();
    StartWord(false, errorText);
    if (!errorText.isEmpty())
        return false;
    // A word processor that a bound ended before this job was replaced by the start.
    officeLostReason.clear();
    if (!PrepareSource(source, currentSource, errorText))
        return false;

    try {
        WriteParametersFile({currentSource, destination, formatCode, FileExtension(destination)});
    } catch (const std::exception &error) {
        errorText = ExceptionText(error);
        return false;
    }

    const ByProducts before(destination);
    AttemptOutput attempt(destination);
    if (!RunConversionMacro(currentSource, errorText))
        return false;
    before.log.removeFileIfAdded();
    if (!AcceptVerdict(currentSource, errorText, note))
        return false;
    if (!RemoveSupportingFiles(destination, before, errorText))
        return false;
    if (!RemoveScriptLinks(destination, errorText))
        return false;
    attempt.keep();

    ProcessPendingEvents();
    if (currentSource != source)
        QFile::remove(currentSource);
    return true;
}
