// The engine's own logic, driven against a scripted stand-in of the word
// processor registered under the word-processor ProgIDs.

#include "engine/enginefiles.h"
#include "engine/formatlist.h"
#include "engine/wordlib.h"

#include "support/appfolders.h"
#include "support/messagebox.h"
#include "tests/common/smalltmpfs.h"
#include "tests/common/specialfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

const QStringList progIds = {"Word.Application", "Word.Application.8", "Word.Application.9",
                             "Word.Application.10", "Word.Basic"};

// Makes missing folders and replaces an existing file whole. The result of write is not checked,
// so on a full file system the file is left empty or short without a failure here, which
// fullFileSystemFailsTheFileWithTheSystemsReason builds on. The file is closed when the function
// returns, so it can be read right after the call.
void WriteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write(bytes);
}

// A missing file and an empty one both give an empty array. Tests for which the difference matters
// ask QFileInfo::exists as well.
QByteArray ReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asked anew at each call and not kept, since the work folder follows TMPDIR, which init points to
// another folder for each test.
QString ParametersPath() {
    return WorkFolder() + "quillmark.ini";
}

// The engine's intermediate folder inside the process's work folder.
QString IntermediatePath(const QString &name = {}) {
    // Without a name this is the folder itself. Like ParametersPath, it holds for the current test
    // only.
    return WorkFolder() + "~Quillmark" + (name.isEmpty() ? QString() : "/" + name);
}

class StandInWord;

// Everything the stand-ins were asked, over all instances.
struct Office {
    // One line per call, in the order made, such as "put Visible=False", "Open(...)", "Run(...)",
    // "Close(...) name", "CanOpen(path)" and "Quit". Reading a property leaves no line, so tests
    // can compare the whole list without counting the engine's probes.
    QStringList calls;
    QString version = "11.0";
    // The extensions (lower case, with the dot) the stand-in has a filter for.
    QStringList readable = {".doc", ".docx", ".rtf", ".txt"};
    QList<std::shared_ptr<StandInWord>> instances;
    // Stands in for the conversion macro; runs inside Run.
    std::function<void(StandInWord &)> macro;
    // When set, Documents.Open fails with this message.
    QString openRefusal;
    // The one call that never returns until the stand-in is aborted: "Version",
    // "Documents", "Open", "Close", "CanOpen", "Run" (before the macro) or
    // "Run after verdict" (after it).
    QString hangOn;
    // When set, reading Documents throws what this throws.
    std::function<void()> documentsFailure;
};
Office *office = nullptr;
// How often a stand-in was aborted; set from the watchdog's thread.
std::atomic<int> aborts{0};

// Property reads, property writes and methods dispatched by name; a call
// without arguments of a name that is no method reads the property.
class StandInObject : public AutoObject {
  public:
    // Writing a property fails unless a class overrides this. StandInWord does, to log what it was
    // sent.
    void putProperty(const QString &name, const AutoValue &) override {
        throw AutomationError("Unknown name " + name);
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        // Names the derived class did not handle arrive here. Without arguments they are tried as
        // a property, whose getter throws for a name it does not know; with arguments they fail at
        // once. Either way a wrong name ends in an AutomationError and not in an empty value.
        if (positional.isEmpty() && named.isEmpty())
            return getProperty(name);
        throw AutomationError("Unknown name " + name);
    }
};

// Positional values come first, then the named ones as "name=value", joined by commas without
// blanks: a template opened read-only gives "FileName=/x/quillmark.dat,ReadOnly=True". The
// expected log lines in the tests are spelled in this form, so a change here changes all of them.
QString ArgumentText(const PositionalArgs &positional, const NamedArgs &named) {
    QStringList texts;
    for (const AutoValue &value : positional)
        texts << value.toString();
    for (const NamedArg &arg : named)
        texts << arg.name + "=" + arg.value.toString();
    return texts.join(",");
}

// Blocks while the call named is the one that hangs, until the stand-in is
// aborted, then fails like a call into a server that was killed.
void HangIfAsked(const QString &call) {
    if (office->hangOn != call)
        return;
    office->hangOn.clear();
    // The count is taken before waiting and any change of it ends the wait. Comparing with the
    // earlier value works however many aborts other tests have left in the counter.
    const int seen = aborts;
    QElapsedTimer waited;
    waited.start();
    // The limit of 20 seconds keeps a test from hanging for good when the engine's bound does not
    // work. It lies far above the one-second bounds the tests set, so a normal run ends by the
    // abort. The exception follows in both cases.
    while (aborts == seen && waited.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    throw AutomationError("The remote procedure call failed");
}

class StandInDocuments;

class StandInDocument : public StandInObject {
  public:
    StandInDocument(StandInDocuments &owner, const QString &fullName)
        : owner(owner), fullName(fullName) {}
    AutoValue getProperty(const QString &name) override {
        if (name == "FullName")
            return fullName;
        throw AutomationError("Unknown name " + name);
    }
    // Defined below StandInDocuments, because Close works on the owner's list and needs that class
    // complete.
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override;

    // Leads back to the list that Close takes the document out of. It is a plain reference, so the
    // document must not be asked to close once its collection is gone; StandInWord holds the
    // collection for as long as it lives itself.
    StandInDocuments &owner;
    QString fullName;
};

class StandInDocuments : public StandInObject {
  public:
    QList<std::shared_ptr<StandInDocument>> open;

    // Serves Open, but also macros and tests that put a document into the list directly, as if the
    // word processor had been left with it open. Those leave no "Open(" line in the log.
    std::shared_ptr<StandInDocument> add(const QString &fullName) {
        open << std::make_shared<StandInDocument>(*this, fullName);
        return open.last();
    }
    AutoValue getProperty(const QString &name) override {
        if (name == "Count")
            return AutoValue(qint64(open.size()));
        throw AutomationError("Unknown name " + name);
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        // Positions count from 1, as in Word's own collections, so Item(1) is the first entry of
        // the list.
        if (name == "Item")
            return AutoValue(AutoObjectPtr(open.at(positional.at(0).toInt() - 1)));
        if (name == "Open") {
            // Logged before the hang and the refusal, so a call that does not succeed still shows
            // up in the log.
            office->calls << "Open(" + ArgumentText(positional, named) + ")";
            HangIfAsked("Open");
            if (!office->openRefusal.isEmpty())
                throw AutomationError(office->openRefusal);
            // The first named argument is taken as the file name without looking at its name. The
            // engine passes FileName first and ReadOnly second; the other order would open a
            // document called "True".
            return AutoValue(AutoObjectPtr(add(named.at(0).value.toString())));
        }
        return StandInObject::invoke(name, positional, named);
    }
};

AutoValue StandInDocument::invoke(const QString &name, const PositionalArgs &positional,
                                  const NamedArgs &named) {
    if (name != "Close")
        return StandInObject::invoke(name, positional, named);
    // The line ends with the full name of the document, so tests can tell the closing of the
    // template from that of a document a macro left open.
    office->calls << "Close(" + ArgumentText(positional, named) + ") " + fullName;
    HangIfAsked("Close");
    // Found by address and not by name, so of two documents with the same name just the one asked
    // goes. The list's reference to this object is given up here, so no member is used after this
    // line.
    owner.open.removeIf([this](const auto &document) { return document.get() == this; });
    return {};
}

class StandInWord : public StandInObject {
  public:
    // Atomic because abort() arrives from the watchdog's thread while the engine's call is still
    // waiting in another. Tests also clear it by hand to play a word processor that died by
    // itself.
    std::atomic<bool> alive = true;
    std::shared_ptr<StandInDocuments> documents = std::make_shared<StandInDocuments>();

    void abort() override {
        alive = false;
        ++aborts;
    }
    AutoValue getProperty(const QString &name) override {
        if (!alive)
            throw AutomationError("The remote server machine does not exist or is unavailable");
        HangIfAsked(name);
        if (name == "Version")
            return office->version;
        if (name == "Documents") {
            // The function may throw or return. When it returns, the documents are given as usual,
            // which lets a test fail one read and let the later ones through.
            if (office->documentsFailure)
                office->documentsFailure();
            return AutoValue(AutoObjectPtr(documents));
        }
        throw AutomationError("Unknown name " + name);
    }
    void putProperty(const QString &name, const AutoValue &value) override {
        office->calls << "put " + name + "=" + value.toString();
    }
    AutoValue invoke(const QString &name, const PositionalArgs &positional,
                     const NamedArgs &named) override {
        if (!alive)
            throw AutomationError("The remote server machine does not exist or is unavailable");
        // The macro lies between two places to hang. Before it, nothing has been written yet;
        // after it, the exported files and, if the macro wrote one, the verdict are there, so the
        // engine has to decide what a run cut short is worth. An exception from the macro skips
        // the second place and reaches the engine as the macro's own error.
        if (name == "Run") {
            office->calls << "Run(" + ArgumentText(positional, named) + ")";
            HangIfAsked("Run");
            if (office->macro)
                office->macro(*this);
            HangIfAsked("Run after verdict");
            return {};
        }
        if (name == "Quit") {
            office->calls << "Quit";
            alive = false;
            return {};
        }
        if (name == "CanOpen") {
            const QString path = positional.at(0).toString();
            office->calls << "CanOpen(" + path + ")";
            HangIfAsked("CanOpen");
            // Compares the last extension in lower case, so "SHEET.WK3" is looked up as ".wk3".
            // The file itself is not opened.
            return office->readable.contains("." + QFileInfo(path).suffix().toLower());
        }
        return StandInObject::invoke(name, positional, named);
    }
};

void RegisterStandIn(const QString &progId) {
    RegisterAutomationClass(progId, [](const CreationContext &) {
        office->instances << std::make_shared<StandInWord>();
        return office->instances.last();
    });
}

// ------------------------------------------------------------ macro stand-ins

// The values of the parameters file, decoded.
QStringList ReadParameters() {
    QString text = QString::fromUtf8(ReadFile(ParametersPath()));
    // The last line break ends a line and starts none, so it goes before the split; otherwise
    // "a\r\nb\r\n" would give three values. One pair only is taken, so an empty fourth value, from
    // a page without an extension, is kept.
    if (text.endsWith("\r\n"))
        text.chop(2);
    QStringList values = text.split("\r\n");
    // Decoding has to wait until the lines are split: a name that holds a line break carries it as
    // %0D%0A, and decoding first would turn one value into two.
    for (QString &value : values)
        value = DecodeParameter(value);
    return values;
}

// The verdict replaces the parameters in the same file. This is how the macro answers: what the
// engine finds there after the run tells success from failure, and a file left as it was counts as
// failure.
void WriteVerdict(const QByteArray &bytes) {
    WriteFile(ParametersPath(), bytes);
}

// Where the conversion macro leaves the page it exported: in the page's
// pictures' folder, under the page's own name.
QString ExportedPagePath(const QString &page) {
    // Both positions are needed to tell a dot in the name from one in a folder. "out/a.htm" gives
    // "out/a_files/a.htm", while for "out/v1.2/a" the last dot lies before the name and the result
    // is "out/v1.2/a_files/a". A path without a slash starts its name at 0.
    const qsizetype nameStart = page.lastIndexOf(u'/') + 1;
    const qsizetype dot = page.lastIndexOf(u'.');
    return (dot >= nameStart ? page.left(dot) : page) + "_files/" + page.mid(nameStart);
}

// Has one picture tag of each kind that goes when pictures are not kept, with plain text before
// them that has to stay. The folder name in it is fixed, so it fits pages named "a"; the tests
// compare the page's bytes and do not follow the links.
const QByteArray pageWithPictures = "<html><body><p>text<img src=\"a_files/image001.png\">"
                                    "<v:imagedata src=\"a_files/image002.png\"/></p></body></html>";

// A macro that converts: exports the page with its supporting folders and
// reports success by leaving only the source path.
void ConvertingMacro(StandInWord &) {
    const QStringList lines = ReadParameters();
    WriteFile(ExportedPagePath(lines.at(1)), pageWithPictures);
    // Cuts at the last dot, so the page must have an extension. For "out/a.htm" the run leaves
    // out/a_files with a picture and a hidden file, and out/a.files with a list; the hidden file
    // shows whether removing the folders reaches such files too.
    const QString base = lines.at(1).left(lines.at(1).lastIndexOf('.'));
    WriteFile(base + "_files/image001.png", "png");
    WriteFile(base + "_files/.hidden", "h");
    WriteFile(base + ".files/filelist.xml", "xml");
    // The source was decoded by ReadParameters, so it is encoded again on the way back. Written
    // plainly, a source name with a line break would make the verdict several lines and thus a
    // failure.
    WriteVerdict(EncodeParameter(lines.at(0)).toUtf8() + "\r\n");
}

} // namespace

class TestWordLib : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    // Set back to a fresh Office in init, which also forgets the macro, the hang and the log of
    // the test before.
    Office script;
    std::unique_ptr<OfficeSession> session;
    // The options of the requests convert() makes.
    ConversionRequest options;
    // Holds what convert() does not hand out itself, such as the note and the notices of the
    // latest conversion.
    ConversionOutcome lastOutcome;
    // What the engine would have shown to the user. Several tests require it to stay empty, since
    // the engine passes its messages to the caller instead.
    QStringList shownMessages;
    // Filled by the default macro alone. A test that sets its own script.macro finds it empty and
    // has to read the parameters inside that macro.
    QStringList receivedParameters;
    QStringList filesSeenByMacro; // files line 1 named that existed during the run

    QString pathOf(const QString &name) const { return root->filePath(name); }
    QString templatePath() const { return pathOf("res/quillmark.dat"); }

    // The default macro converts and records what it was given.
    void useConvertingMacro() {
        // Looks at the source during the run and keeps its content, because an intermediate file
        // made for the macro is removed once the conversion has succeeded and could not be checked
        // later.
        script.macro = [this](StandInWord &word) {
            receivedParameters = ReadParameters();
            if (QFileInfo::exists(receivedParameters.at(0)))
                filesSeenByMacro << receivedParameters.at(0) + ":" +
                                        ReadFile(receivedParameters.at(0));
            ConvertingMacro(word);
        };
    }

    // Starts from a copy of the options, so a test sets just what it is about and the three fixed
    // fields do not leak back. "8" is the code the format list gives for HTML. On success
    // errorText is overwritten as well, with the outcome's reason.
    bool convert(const QString &source, const QString &destination, QString &errorText) {
        ConversionRequest request = options;
        request.source = source;
        request.destination = destination;
        request.formatCode = "8";
        lastOutcome = session->convert(request);
        errorText = lastOutcome.reason;
        return lastOutcome.converted;
    }

    int runCount() const { return script.calls.filter("Run(").size(); }

    QByteArray originalTmpdir;

  private slots:
    void initTestCase() { originalTmpdir = qgetenv("TMPDIR"); }

    void init() {
        // QTemporaryDir makes its folder where TMPDIR points, so the variable must name the run's
        // own temporary folder at this moment and not the "tmp" of an earlier test.
        qputenv("TMPDIR", originalTmpdir);
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        for (const char *folder : {"tmp", "home", "res", "in", "out"})
            QVERIFY(QDir(root->path()).mkpath(folder));
        // Set after the folders exist. From here on the engine's work folder lies below the test's
        // own "tmp", where the tests can search it and where it goes away with the root.
        qputenv("TMPDIR", QFile::encodeName(pathOf("tmp")));
        qputenv("QUILLMARK_HOME", QFile::encodeName(pathOf("home")));
        WriteFile(templatePath(), "template");
        // Stands in for the text converter: prints an error for sources named
        // "bad", otherwise writes a small table into the HTML file.
        WriteFile(pathOf(QStringLiteral("res/") + tableConverterName),
                  "#!/bin/sh\n"
                  "case \"$1\" in *bad*) echo \"conversion error in $1\"; exit 1;; esac\n"
                  "printf '<table><tr><td>%s</td></tr></table>\\n' \"$(basename \"$1\")\" "
                  "> \"$2\"\n");
        // The engine runs the script as a program, so it needs the executable bit, which WriteFile
        // does not set.
        QFile::setPermissions(pathOf(QStringLiteral("res/") + tableConverterName),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Makes the engine take its template and the text converter from "res". Without it the
        // tests would depend on what is installed on the machine.
        SetResourceFolderOverride(pathOf("res"));

        script = Office();
        office = &script;
        for (const QString &progId : progIds)
            RegisterStandIn(progId);
        // Has to come after script was replaced above, since that clears the macro as well.
        useConvertingMacro();

        session = std::make_unique<OfficeSession>();
        // Pictures are kept by default in these tests; the ones about removing them switch it off.
        // Options changed by one test do not reach the next.
        options = ConversionRequest();
        options.createFilesDir = true;
        lastOutcome = ConversionOutcome();
        receivedParameters.clear();
        filesSeenByMacro.clear();
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });
    }
    void cleanup() {
        session.reset();
        for (const QString &progId : progIds)
            UnregisterAutomationClass(progId);
        office = nullptr;
        SetMessageShower({});
        SetResourceFolderOverride({});
        root.reset();
        qputenv("TMPDIR", originalTmpdir);
    }

    // ------------------------------------------------------------ word instance

    void everyProgIdFailsThenInstallMessage() {
        for (const QString &progId : progIds)
            UnregisterAutomationClass(progId);
        QString errorText;
        QVERIFY(!session->StartWord(false, errorText));
        QStringList expected;
        for (const QString &progId : progIds)
            expected << QString("Can not create \"%1\" ole object!").arg(progId);
        // The caller says it; the engine shows nothing itself.
        QCOMPARE(session->takeNotices(), expected);
        // Taking the notices empties the list, so the same message is not passed to the user
        // twice.
        QCOMPARE(session->takeNotices(), QStringList());
        QCOMPARE(shownMessages, QStringList());
        const QString install = "Can not load LibreOffice, you must install LibreOffice first, "
                                "please try again! ";
        QVERIFY2(errorText.startsWith(install), qPrintable(errorText));
        // The text after the fixed sentence is the reason. Its wording is left open here; it just
        // has to be there and, by the next check, stay on one line.
        QVERIFY(errorText.size() > install.size()); // and why
        QVERIFY(!errorText.contains('\n'));
        QVERIFY(session->WordStartTried());
    }

    // Every ProgID names the same office: once it really failed to start, the
    // reason is given, once, and no other ProgID starts it again. Only an
    // office that is not installed asks for an installation.
    void aRealStartFailureIsNotTriedAgain_data() {
        QTest::addColumn<bool>("notInstalled");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("profiles in use")
            << false << "All 8 office profiles in /data/office/ are in use"
            << "Can not load LibreOffice: All 8 office profiles in /data/office/ are in use";
        QTest::newRow("no work folder")
            << false << "The temporary folder /tmp/x/ cannot be used: Not a directory"
            << "Can not load LibreOffice: The temporary folder /tmp/x/ cannot be used: "
               "Not a directory";
        QTest::newRow("not installed")
            << true << "LibreOffice was not found in /opt/none/"
            << "Can not load LibreOffice, you must install LibreOffice first, please try again! "
               "LibreOffice was not found in /opt/none/";
    }
    void aRealStartFailureIsNotTriedAgain() {
        QFETCH(bool, notInstalled);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        int starts = 0;
        // All names share one counter, so a second attempt under any of them would make it 2. The
        // exception's type decides the wording: ServerNotInstalledError adds the advice to
        // install, a plain AutomationError gives the reason alone.
        for (const QString &progId : progIds)
            RegisterAutomationClass(
                progId, [&starts, notInstalled, reason](const CreationContext &) -> AutoObjectPtr {
                    ++starts;
                    if (notInstalled)
                        throw ServerNotInstalledError(reason);
                    throw AutomationError(reason);
                });
        QString errorText;
        QVERIFY(!session->StartWord(false, errorText));
        QCOMPARE(starts, 1);
        // In contrast to names that are not registered, a start that failed leaves no "Can not
        // create" notice; the reason travels in errorText alone.
        QCOMPARE(session->takeNotices(), QStringList());
        QCOMPARE(shownMessages, QStringList());
        QCOMPARE(errorText, expected);
    }

    void progIdsAreTriedInOrder() {
        // With the first two names gone the third one answers: two notices, in order, one
        // instance, and an empty error text, since a later name that works makes the start a
        // success.
        UnregisterAutomationClass("Word.Application");
        UnregisterAutomationClass("Word.Application.8");
        QString errorText;
        QVERIFY(session->StartWord(false, errorText));
        QCOMPARE(errorText, QString());
        QCOMPARE(session->takeNotices(),
                 QStringList({"Can not create \"Word.Application\" ole object!",
                              "Can not create \"Word.Application.8\" ole object!"}));
        QCOMPARE(script.instances.size(), 1);
        // The whole log of a start: the window is hidden first, then the template is opened
        // read-only.
        QCOMPARE(script.calls, QStringList({"put Visible=False", "Open(FileName=" + templatePath() +
                                                                     ",ReadOnly=True)"}));
    }

    void missingTemplateFailsEveryJobWhileWordStays() {
        // Without the template both jobs fail with the same text, and yet there is one instance at
        // the end: the word processor that did start is kept for the next job and not started
        // again for each file. The macro is not run, as it lives in the template.
        QFile::remove(templatePath());
        for (int job = 0; job < 2; ++job) {
            QString errorText;
            QVERIFY(!convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText));
            QCOMPARE(errorText, QString("templete %1 do not exist!").arg(templatePath()));
        }
        QCOMPARE(script.instances.size(), 1);
        QVERIFY(session->WordApp().isObject());
        QCOMPARE(runCount(), 0);
    }

    void refusedTemplateGivesWordsReason() {
        script.openRefusal = "The file is locked";
        QString errorText;
        QVERIFY(!session->StartWord(false, errorText));
        QCOMPARE(errorText, templatePath() + " not be loaded, error reason is The file is locked");
    }

    // The second job finds the word processor running and its template open, so starting, hiding
    // and opening happen once while the macro runs twice. Without a password the macro's name is
    // the single argument of Run.
    void templateIsOpenedOnceForTwoConversions() {
        for (int job = 0; job < 2; ++job) {
            QString errorText;
            QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText),
                     qPrintable(errorText));
        }
        QCOMPARE(script.instances.size(), 1);
        QCOMPARE(script.calls.filter("Open(").size(), 1);
        QCOMPARE(script.calls.filter("Open(").first(),
                 "Open(FileName=" + templatePath() + ",ReadOnly=True)");
        QCOMPARE(script.calls.filter("put Visible").size(), 1);
        QCOMPARE(runCount(), 2);
        QCOMPARE(script.calls.filter("Run(").first(),
                 QString("Run(quillmark.AutoExec.QuillConvert)"));
        QVERIFY(session->TemplateDocument().isObject());
    }

    void lostInstanceRestartsSilently() {
        QString errorText;
        QVERIFY(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText));
        // Plays a word processor that died between two jobs: nothing was aborted, its calls just
        // fail. The next job has to notice, start a second instance and open the template there
        // again, all without a notice.
        script.instances.first()->alive = false;
        QVERIFY2(convert(pathOf("in/b.doc"), pathOf("out/b.htm"), errorText),
                 qPrintable(errorText));
        QCOMPARE(script.instances.size(), 2);
        QCOMPARE(script.calls.filter("Open(").size(), 2);
        QCOMPARE(script.instances.last()->documents->open.size(), 1);
        QCOMPARE(lastOutcome.notices, QStringList());
        QCOMPARE(shownMessages, QStringList());
    }

    void documentsAreMatchedByAsciiCaseOnly_data() {
        QTest::addColumn<QString>("openName");
        QTest::addColumn<QString>("askedName");
        QTest::addColumn<bool>("open");
        QTest::newRow("same") << "/in/a.doc"
                              << "/in/a.doc" << true;
        QTest::newRow("ascii case") << "/IN/A.Doc"
                                    << "/in/a.doc" << true;
        // Outside ASCII a different case means a different file: "Ä" and "ä" do not match, while
        // "A" and "a" do.
        QTest::newRow("non-ascii case") << "/in/Ä.doc"
                                        << "/in/ä.doc" << false;
        QTest::newRow("other file") << "/in/a.doc"
                                    << "/in/b.doc" << false;
    }
    void documentsAreMatchedByAsciiCaseOnly() {
        QFETCH(QString, openName);
        QFETCH(QString, askedName);
        QFETCH(bool, open);
        QString errorText;
        QVERIFY(session->StartWord(false, errorText));
        auto &documents = *script.instances.first()->documents;
        documents.add(openName);
        QCOMPARE(session->IsDocumentOpen(askedName), open);
        // Closing reports success also when the document was not open, as then there is nothing
        // left to do. The count below includes the template, so 1 means that the planted document
        // went and 2 that it stayed.
        QVERIFY(session->CloseDocumentIfOpen(askedName));
        QCOMPARE(documents.open.size(), open ? 1 : 2);
        QCOMPARE(script.calls.filter("Close(SaveChanges=0) " + openName).size(), open ? 1 : 0);
    }

    void documentListingErrorsReachCaller() {
        QString errorText;
        QVERIFY(session->StartWord(false, errorText));
        script.instances.first()->alive = false;
        // The two methods treat the same failure differently: asking whether a document is open
        // passes the error on, while closing catches it and returns false.
        QVERIFY_THROWS_EXCEPTION(AutomationError, session->IsDocumentOpen(templatePath()));
        QVERIFY(!session->CloseDocumentIfOpen(templatePath()));
    }

    void documentLeftOpenByMacroIsClosed() {
        script.macro = [](StandInWord &word) {
            const QStringList lines = ReadParameters();
            // Leaves the source open under its name in capitals, so the engine has to match it
            // regardless of ASCII case to close it. What is left open afterwards is the template
            // alone.
            word.documents->add(lines.at(0).toUpper());
            ConvertingMacro(word);
        };
        QString errorText;
        QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText),
                 qPrintable(errorText));
        QCOMPARE(script.calls.filter("Close(SaveChanges=0) " + pathOf("in/a.doc").toUpper()).size(),
                 1);
        QCOMPARE(script.instances.first()->documents->open.size(), 1); // the template
    }

    // Qt Test calls a data function once, before init makes the row's folder, so paths below root
    // cannot be built here. The row carries %template%, and the test puts the real path in. The
    // %src%, %dest% and similar marks further down are there for the same reason.
    void endWord_data() {
        QTest::addColumn<bool>("start");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("never started") << false << QStringList();
        QTest::newRow("started")
            << true
            << QStringList({"Close(SaveChanges=0) " + QStringLiteral("%template%"), "Quit"});
    }
    void endWord() {
        QFETCH(bool, start);
        QFETCH(QStringList, calls);
        calls.replaceInStrings("%template%", templatePath());
        if (start) {
            QString errorText;
            QVERIFY(session->StartWord(false, errorText));
        }
        // Forgets the calls of the start, so the comparison below sees just what EndWord did:
        // close the template without saving, then quit. For a session that was not started nothing
        // is called.
        script.calls.clear();
        session->EndWord();
        QCOMPARE(script.calls, calls);
        QVERIFY(session->WordApp().isEmpty());
    }

    void endWordAfterFailedStartIgnoresErrors() {
        for (const QString &progId : progIds)
            UnregisterAutomationClass(progId);
        QString errorText;
        QVERIFY(!session->StartWord(false, errorText));
        // There is no word processor to quit here. EndWord has to come back without an exception
        // and leave the session empty, since callers end a session whether or not it started.
        session->EndWord();
        QVERIFY(session->WordApp().isEmpty());
    }

    void leadingNumber_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("11.0") << "11.0" << 11;
        QTest::newRow("12.0") << "12.0" << 12;
        QTest::newRow("9.0") << "9.0" << 9;
        QTest::newRow("words first") << "Version 10.2" << 10;
        QTest::newRow("office version") << "7.4.7.2" << 7;
        QTest::newRow("no digit") << "Version" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("leading zeros") << "v007" << 7;
    }
    void leadingNumber() {
        QFETCH(QString, text);
        QFETCH(int, number);
        QCOMPARE(LeadingNumber(text), number);
    }

    void wordMajorVersionReadsVersion() {
        // The longer text holds three numbers; the major version is the first of them, 12, and not
        // the build number.
        script.version = "12.0 (build 4518)";
        QString errorText;
        QVERIFY(session->StartWord(false, errorText));
        QCOMPARE(session->WordMajorVersion(), 12);
    }

    // ------------------------------------------------------------ conversion

    void parametersFileHoldsFourLines_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("extension");
        QTest::newRow("htm") << "out/a.htm"
                             << ".htm";
        QTest::newRow("upper case kept") << "out/a.HTML"
                                         << ".HTML";
        QTest::newRow("no extension") << "out/a"
                                      << "";
        QTest::newRow("dot in folder only") << "out/v1.2/a"
                                            << "";
    }
    void parametersFileHoldsFourLines() {
        QFETCH(QString, destination);
        QFETCH(QString, extension);
        // The folder has to exist, because a missing one ends the job before the parameters are
        // written.
        QDir().mkpath(QFileInfo(pathOf(destination)).absolutePath());
        QByteArray written;
        // Keeps the file as the engine wrote it and leaves it untouched, which counts as a failed
        // conversion. That is why the result of convert is not looked at below.
        script.macro = [&written](StandInWord &) { written = ReadFile(ParametersPath()); };
        QString errorText;
        convert(pathOf("in/ä b.doc"), pathOf(destination), errorText);
        // One value per line, each ended by CR LF: source, page, format code and the page's
        // extension with its dot and case. The blank is encoded and the "ä" is not. A page without
        // an extension gives an empty fourth line, so the file still has four.
        const QString expected = pathOf("in/ä%20b.doc") + "\r\n" + pathOf(destination) +
                                 "\r\n8\r\n" + extension + "\r\n";
        QCOMPARE(written, expected.toUtf8());
    }

    // Encoded are the blank, the control characters and "%" itself. The percent sign has to be
    // among them, or a name that really holds "%20" would come back with a blank. The control
    // character 0x85 becomes %85 by its code, not by its two UTF-8 bytes.
    void parameterEncoding_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain") << "/in/Report.docx"
                               << "/in/Report.docx";
        QTest::newRow("blank, percent") << "/in/100 % done.doc"
                                        << "/in/100%20%25%20done.doc";
        QTest::newRow("line breaks, tab") << "/a.docx\n/victim.txt\r\n8\t"
                                          << "/a.docx%0A/victim.txt%0D%0A8%09";
        QTest::newRow("escape, bell, delete, C1")
            << QString("\x1b[2J\a\x7f") + QChar(0x85) << "%1B[2J%07%7F%85";
        QTest::newRow("letters beyond ASCII kept") << "/in/ä b €.doc"
                                                   << "/in/ä%20b%20€.doc";
        QTest::newRow("empty") << ""
                               << "";
    }
    void parameterEncoding() {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(EncodeParameter(value), encoded);
        QCOMPARE(DecodeParameter(encoded), value);
        // Nothing up to and including the blank may be left, since such a character at the edge of
        // a line or inside it could be trimmed or taken for a line's end.
        QVERIFY(!EncodeParameter(value).contains(QRegularExpression("[\\x00-\\x20]")));
    }

    // A "%" that starts no pair of hex digits stays as it is.
    void parameterDecodingLeavesStrayPercents() {
        // "%zz" has no hex digits and "%4" has one too few, so both are kept as text, and so is
        // the percent sign followed by a blank. Decoding therefore does not fail on any of them.
        QCOMPARE(DecodeParameter("50% %zz %4"), QString("50% %zz %4"));
        QCOMPARE(DecodeParameter("%41%62"), QString("Ab"));
    }

    // A folder whose name holds line breaks cannot turn the page into another
    // file: the source stays one value, and so does the destination.
    void namesWithLineBreaksStayOneValue() {
        WriteFile(pathOf("victim.txt"), "precious");
        // Written plainly, this name would read as a source, then victim.txt as the page, then the
        // format code 8. Encoded, it stays within the first line, and the run must leave
        // victim.txt as it was.
        const QString crafted = "in/a.docx\n" + pathOf("victim.txt") + "\n8\n";
        const QString source = pathOf(crafted + "/doc.docx");
        const QString destination = pathOf(crafted + "/doc.htm");
        WriteFile(source, "document");
        QString errorText;
        QVERIFY2(convert(source, destination, errorText), qPrintable(errorText));
        QCOMPARE(QString::fromUtf8(ReadFile(ParametersPath())).count("\r\n"), 1); // the verdict
        QCOMPARE(receivedParameters.mid(0, 2), QStringList({source, destination}));
        QCOMPARE(ReadFile(pathOf("victim.txt")), QByteArray("precious"));
        QCOMPARE(ReadFile(destination), pageWithPictures);
    }

    // The macro may add notes after the source path; anything else after it is
    // no success (a file left untouched also begins with the source path).
    void verdictNotes_data() {
        QTest::addColumn<QByteArray>("verdict");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("note");
        // A note is encoded like any value, so %20 stands for a blank. Of the two notes tried here
        // one is passed on; the other does not spoil the success but leaves the note empty. A
        // second line that is no note makes the verdict a failure.
        QTest::newRow("no note") << QByteArray("%src%\r\n") << true << "";
        QTest::newRow("plain text") << QByteArray("%src%\r\nnote:%20imported%20as%20plain%20text\r\n")
                                    << true << "imported as plain text";
        QTest::newRow("unknown note") << QByteArray("%src%\r\nnote:%20other\r\n") << true << "";
        QTest::newRow("destination after source")
            << QByteArray("%src%\r\n%dest%\r\n") << false << "";
    }
    void verdictNotes() {
        QFETCH(QByteArray, verdict);
        QFETCH(bool, success);
        QFETCH(QString, note);
        const QString source = pathOf("in/Report.doc");
        const QString destination = pathOf("out/a.htm");
        script.macro = [&](StandInWord &) {
            // The page is written for the failing row as well, so that row can fail through its
            // verdict alone and not for want of a page.
            WriteFile(ExportedPagePath(destination), pageWithPictures);
            WriteVerdict(QString::fromUtf8(verdict)
                             .replace("%src%", source)
                             .replace("%dest%", destination)
                             .toUtf8());
        };
        QString errorText;
        QCOMPARE(convert(source, destination, errorText), success);
        QCOMPARE(lastOutcome.note, success ? note : QString());
    }

    void parametersFileIsNeverWrittenThroughALink() {
        WriteFile(pathOf("victim.txt"), "precious");
        // The link leads to a file that could be written, so a plain open would succeed and
        // overwrite it. The job has to fail at creating the file instead, before the macro is run.
        QVERIFY(QFile::link(pathOf("victim.txt"), ParametersPath()));
        QString errorText;
        QVERIFY(!convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText));
        QVERIFY2(errorText.startsWith("Cannot create file \"" + ParametersPath() + "\"."),
                 qPrintable(errorText));
        QCOMPARE(ReadFile(pathOf("victim.txt")), QByteArray("precious"));
        QCOMPARE(runCount(), 0);
    }

    void verdict_data() {
        QTest::addColumn<int>("mode"); // 0: untouched, 1: deleted, 2: rewritten
        QTest::addColumn<QByteArray>("verdict");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("reason");
        // For an untouched file the four lines come back as the reason, without the final line
        // break.
        const QString fourLines = "%src%\r\n%dest%\r\n8\r\n.htm";
        QTest::newRow("untouched") << 0 << QByteArray() << false << fourLines;
        // A file that is gone, emptied or made of blank lines only counts as success, just like
        // one that names the source. In each of these rows the page has been exported.
        QTest::newRow("deleted") << 1 << QByteArray() << true << "";
        QTest::newRow("emptied") << 2 << QByteArray() << true << "";
        QTest::newRow("source path") << 2 << QByteArray("%src%") << true << "";
        QTest::newRow("source path, blanks, empty line")
            << 2 << QByteArray("  %src% \t\r\n\r\n") << true << "";
        QTest::newRow("source path, LF") << 2 << QByteArray("%src%\n") << true << "";
        // The byte order mark before the path is skipped, and blanks and empty lines around it do
        // not count. The case of the letters does, as the next row shows: the source in capitals
        // is taken for a reason.
        QTest::newRow("source path with BOM")
            << 2 << QByteArray("\xEF\xBB\xBF%src%\r\n") << true << "";
        QTest::newRow("other letter case") << 2 << QByteArray("%SRC%\r\n") << false << "%SRC%";
        QTest::newRow("reason") << 2 << QByteArray("Password protected\r\n") << false
                                << "Password protected";
        // Empty lines before and after the reason go, and the lines left are joined by CR LF
        // whichever line break the macro used: "\r\nfirst\nsecond\n\n" becomes "first\r\nsecond".
        QTest::newRow("reason lines, LF")
            << 2 << QByteArray("\r\nfirst\nsecond\n\n") << false << "first\r\nsecond";
        QTest::newRow("blank lines only") << 2 << QByteArray(" \r\n\r\n") << true << "";
    }
    void verdict() {
        QFETCH(int, mode);
        QFETCH(QByteArray, verdict);
        QFETCH(bool, success);
        QFETCH(QString, reason);
        const QString source = pathOf("in/Report.doc");
        const QString destination = pathOf("out/a.htm");
        // Takes the text by value because replace changes it in place. The same function fills the
        // verdict and the expected reason, so both sides get the same paths.
        const auto fill = [&](QString text) {
            return text.replace("%src%", source)
                .replace("%SRC%", source.toUpper())
                .replace("%dest%", destination);
        };
        script.macro = [&](StandInWord &) {
            // Exported in each mode, since a success without a page would be turned into a failure
            // and hide what the verdict alone decides.
            WriteFile(ExportedPagePath(destination), pageWithPictures);
            if (mode == 1)
                QFile::remove(ParametersPath());
            else if (mode == 2)
                WriteVerdict(fill(QString::fromUtf8(verdict)).toUtf8());
        };
        QString errorText;
        QCOMPARE(convert(source, destination, errorText), success);
        QCOMPARE(errorText, fill(reason));
    }

    void macroErrorBecomesTheReason() {
        WriteFile(pathOf("out/a.log"), "log");
        script.macro = [](StandInWord &) {
            throw AutomationError("Run-time error 5: Invalid procedure call");
        };
        QString errorText;
        QVERIFY(!convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText));
        QCOMPARE(errorText, QString("Run-time error 5: Invalid procedure call"));
        QVERIFY(QFileInfo::exists(pathOf("out/a.log")));
        // The parameters file is still there after a macro that threw, and so is the log file that
        // lay beside the page before the run.
        QVERIFY(QFileInfo::exists(ParametersPath()));
    }

    // A ".log" named like the page goes after every macro run that made
    // one; the user's own file of that name stays.
    void logFileIsRemovedOnlyWhenTheRunMadeIt_data() {
        QTest::addColumn<bool>("macroSucceeds");
        QTest::addColumn<bool>("userHadOne");
        QTest::newRow("success, made by the run") << true << false;
        QTest::newRow("failure, made by the run") << false << false;
        QTest::newRow("success, the user's") << true << true;
        QTest::newRow("failure, the user's") << false << true;
    }
    void logFileIsRemovedOnlyWhenTheRunMadeIt() {
        QFETCH(bool, macroSucceeds);
        QFETCH(bool, userHadOne);
        if (userHadOne)
            WriteFile(pathOf("out/a.log"), "my own notes");
        // Shares the beginning of its name with the page, but the log that belongs to "a.htm" is
        // "a.log". This one must survive every row.
        WriteFile(pathOf("out/a.htm.log"), "other");
        script.macro = [macroSucceeds](StandInWord &word) {
            // Cutting the four characters of ".htm" gives "out/a.log". The run writes it whether
            // or not the user had one, so the engine has to know from before the run whether the
            // file existed. Without the converting macro the parameters stay untouched, which
            // makes the job fail.
            WriteFile(ReadParameters().at(1).chopped(4) + ".log", "written by the run");
            if (macroSucceeds)
                ConvertingMacro(word);
        };
        QString errorText;
        QCOMPARE(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText), macroSucceeds);
        QCOMPARE(QFileInfo::exists(pathOf("out/a.log")), userHadOne);
        QVERIFY(QFileInfo::exists(pathOf("out/a.htm.log")));
    }

    void missingDestinationFolderTouchesNoWord_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("folder");
        QTest::newRow("missing") << "out/missing/a.htm"
                                 << "out/missing";
        QTest::newRow("missing, with brackets") << "out[2]/a.htm"
                                                << "out[2]";
    }
    void missingDestinationFolderTouchesNoWord() {
        QFETCH(QString, destination);
        QFETCH(QString, folder);
        // A folder with parentheses in place of the brackets exists, so an engine that swapped the
        // two would find it and go on. The job must fail and name the folder as it was given.
        QDir().mkpath(pathOf("out(2)"));
        QString errorText;
        QVERIFY(!convert(pathOf("in/a.doc"), pathOf(destination), errorText));
        QCOMPARE(errorText, QString("%1 directory do not exist").arg(pathOf(folder)));
        // The folder is checked before anything else is begun: no word processor is started or
        // even tried, and no parameters file is left.
        QVERIFY(script.instances.isEmpty());
        QVERIFY(!session->WordStartTried());
        QVERIFY(!QFileInfo::exists(ParametersPath()));
    }

    // The office reads and writes names with brackets as they are: the macro
    // gets the source and the page as named, and a file whose name has
    // parentheses in their place is another file, left alone.
    void bracketedNamesReachTheOfficeAsTheyAre_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("neighbour");
        QTest::newRow("file names") << "in/a[1].doc"
                                    << "out/a[1].htm"
                                    << "out/a(1).htm";
        QTest::newRow("source beside its parenthesised twin") << "in/a[1].doc"
                                                              << "out/a.htm"
                                                              << "in/a(1).doc";
        QTest::newRow("folders") << "in[2]/a.doc"
                                 << "out [x]/b[1].htm"
                                 << "in(2)/a.doc";
        // Here the neighbour is the source itself, so the page a[1].htm must not be mixed up with
        // the source a(1).htm beside it. The test leaves out writing the neighbour in this row and
        // compares it with its content before the run.
        QTest::newRow("page of the parenthesised source") << "in/a(1).htm"
                                                          << "in/a[1].htm"
                                                          << "in/a(1).htm";
    }
    void bracketedNamesReachTheOfficeAsTheyAre() {
        QFETCH(QString, source);
        QFETCH(QString, page);
        QFETCH(QString, neighbour);
        if (neighbour != source)
            WriteFile(pathOf(neighbour), "someone else's");
        WriteFile(pathOf(source), "document");
        QDir().mkpath(QFileInfo(pathOf(page)).path());
        const QByteArray neighbourBefore = ReadFile(pathOf(neighbour));
        QString errorText;
        QVERIFY2(convert(pathOf(source), pathOf(page), errorText), qPrintable(errorText));
        QCOMPARE(receivedParameters.mid(0, 2), QStringList({pathOf(source), pathOf(page)}));
        // The macro saw exactly one existing source, under its own name and with its own content.
        // Together with the last check of this test it shows that the engine handed over the file
        // itself and made no copy under a simpler name.
        QCOMPARE(filesSeenByMacro, QStringList{pathOf(source) + ":document"});
        QCOMPARE(ReadFile(pathOf(page)), pageWithPictures);
        QCOMPARE(ReadFile(pathOf(neighbour)), neighbourBefore);
        QCOMPARE(ReadFile(pathOf(source)), QByteArray("document"));
        QVERIFY(!QFileInfo::exists(IntermediatePath("copies")));
    }

    // A page written over its own source would lose the source: the job fails
    // before the word processor is asked, and the file stays as it was.
    void destinationThatIsTheSourceFails_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::newRow("same path") << "in/page.htm"
                                   << "in/page.htm";
        QTest::newRow("another spelling") << "in/page.htm"
                                          << "out/../in/./page.htm";
        // The two paths have nothing in common but the file they lead to, so comparing names, even
        // cleaned ones, would not find it. The link needs real files and is therefore made in the
        // test, for the row of this name.
        QTest::newRow("hard link") << "in/page.htm"
                                   << "out/page.htm";
    }
    void destinationThatIsTheSourceFails() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        WriteFile(pathOf(source), "<html>original</html>");
        if (QTest::currentDataTag() == QByteArray("hard link"))
            QVERIFY(::link(QFile::encodeName(pathOf(source)).constData(),
                           QFile::encodeName(pathOf(destination)).constData()) == 0);
        QString errorText;
        QVERIFY(!convert(pathOf(source), pathOf(destination), errorText));
        QCOMPARE(errorText, QString("the destination is the source file"));
        QCOMPARE(runCount(), 0);
        QCOMPARE(ReadFile(pathOf(source)), QByteArray("<html>original</html>"));
    }

    // A source that is no regular file never reaches the word processor:
    // loading a FIFO waits for a writer, a device gives data without end. The
    // job fails with the kind of file, and the office is not asked at all.
    void sourceThatIsNoRegularFileFails_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "fifo"
                              << "it is not a regular file (a FIFO)";
        QTest::newRow("link to a FIFO") << "link"
                                        << "it is not a regular file (a FIFO)";
        QTest::newRow("socket") << "socket"
                                << "it is not a regular file (a socket)";
        QTest::newRow("character device") << "device"
                                          << "it is not a regular file (a character device)";
    }
    void sourceThatIsNoRegularFileFails() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString source = pathOf("in/a.doc");
        // Kept outside the branch so that the socket stays bound until the test ends; the
        // conversion has to meet it while it is in use.
        std::optional<BoundSocket> socket;
        if (kind == "fifo" || kind == "link") {
            QVERIFY(MakeFifo(source));
            // The source becomes the link, and the expected reason still speaks of a FIFO: the
            // kind is judged by what the link leads to.
            if (kind == "link") {
                QVERIFY(QFile::link(source, pathOf("in/link.doc")));
                source = pathOf("in/link.doc");
            }
        } else if (kind == "socket") {
            socket.emplace(source);
            QVERIFY(socket->isValid());
        } else {
            source = "/dev/zero";
        }
        script.macro = [](StandInWord &) {};
        QString errorText;
        QVERIFY(!convert(source, pathOf("out/a.htm"), errorText));
        QCOMPARE(errorText, reason);
        QCOMPARE(runCount(), 0);
        // The source is checked before the word processor is needed, so none is started for it.
        QVERIFY(script.instances.isEmpty());
        QVERIFY(!QFileInfo::exists(pathOf("out/a.htm")));
    }

    // ------------------------------------------------------------ bounded calls

    // Every call into the word processor is bounded. When a bound passes the
    // word processor is ended; the job fails with the bound's reason unless the
    // macro had already reported success, and the next job runs on a fresh one.
    void boundedCalls_data() {
        QTest::addColumn<QString>("hangOn");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("converted");
        QTest::addColumn<QString>("reason");
        const QString noAnswer = "LibreOffice did not answer within 1 seconds";
        const QString unfinished = "The conversion did not finish within 1 seconds";
        QTest::newRow("document listing") << "Documents"
                                          << "a.doc" << false << noAnswer;
        QTest::newRow("template open")
            << "Open"
            << "a.doc" << false << "%template% not be loaded, error reason is " + noAnswer;
        QTest::newRow("capability question") << "CanOpen"
                                             << "a.dbf" << false << noAnswer;
        QTest::newRow("macro run") << "Run"
                                   << "a.doc" << false << unfinished;
        // The macro had written the verdict before the hang, so the file counts as converted
        // although the word processor had to be ended. The next row is alike: closing the document
        // the macro left open is mere tidying after the success.
        QTest::newRow("macro run past its verdict") << "Run after verdict"
                                                    << "a.doc" << true << "";
        QTest::newRow("closing the document the macro left open") << "Close"
                                                                  << "a.doc" << true << "";
    }
    void boundedCalls() {
        QFETCH(QString, hangOn);
        QFETCH(QString, source);
        QFETCH(bool, converted);
        QFETCH(QString, reason);
        // One second each, so the hanging call is ended soon and the seconds named in the expected
        // reasons come out as 1.
        options.officeCallTimeout = 1;
        options.conversionTimeout = 1;
        // With the filter the second job converts the .dbf through the macro directly. The
        // question itself is still asked, as it is for each source of this kind.
        script.readable << ".dbf";
        script.macro = [this](StandInWord &word) {
            const QStringList lines = ReadParameters();
            // Left open on purpose, so there is a document to close after the run and the "Close"
            // row has a call that can hang.
            word.documents->add(lines.at(0));
            ConvertingMacro(word);
        };
        script.hangOn = hangOn;
        // The counter is shared by all tests and not reset in init, so it starts here from 0 for
        // the exact count below.
        aborts = 0;
        WriteFile(pathOf("in/" + source), "document");
        // A listing that hangs while the office starts fails the conversion
        // like any other call: nothing is thrown.
        QString firstError;
        const bool ok = convert(pathOf("in/" + source), pathOf("out/a.htm"), firstError);
        QString secondError;
        const bool secondOk = convert(pathOf("in/" + source), pathOf("out/b.htm"), secondError);

        QCOMPARE(ok, converted);
        QCOMPARE(firstError, QString(reason).replace("%template%", templatePath()));
        // One hang, one forced end. The second job runs on a second instance and needs no abort,
        // because the hang was used up by the first.
        QCOMPARE(aborts.load(), 1);
        QVERIFY(!script.instances.first()->alive);
        QVERIFY2(secondOk, qPrintable(secondError));
        QCOMPARE(script.instances.size(), 2);
    }

    // A macro cut short leaves its page staged in the pictures' folder: the
    // page goes, and so does the folder when the job made it.
    void stagedOutputOfACutShortRunIsRemoved_data() {
        QTest::addColumn<bool>("folderExisted");
        QTest::newRow("folder made by the job") << false;
        QTest::newRow("folder there before") << true;
    }
    void stagedOutputOfACutShortRunIsRemoved() {
        QFETCH(bool, folderExisted);
        if (folderExisted)
            WriteFile(pathOf("out/a_files/older.png"), "png");
        options.conversionTimeout = 1;
        // Exports a page and a picture but leaves the parameters as they were, so there is no
        // verdict when the hang after it is cut short.
        script.macro = [](StandInWord &) {
            const QString folder = ReadParameters().at(1).chopped(4) + "_files/";
            WriteFile(folder + "a.htm", "<html>");
            WriteFile(folder + "image1.png", "png");
        };
        script.hangOn = "Run after verdict";
        QString errorText;
        const bool ok = convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText);
        QVERIFY(!ok);
        QCOMPARE(errorText, QString("The conversion did not finish within 1 seconds"));
        QVERIFY(!QFileInfo::exists(pathOf("out/a_files/a.htm")));
        // The folder goes when the job made it and stays when it was there before, along with the
        // user's older picture. The staged page goes in both cases.
        QCOMPARE(QFileInfo::exists(pathOf("out/a_files")), folderExisted);
        QCOMPARE(QFileInfo::exists(pathOf("out/a_files/older.png")), folderExisted);
    }

    // A file that fails leaves no page of its attempt, nor the pictures the
    // attempt added, however far the macro got: the page it exported goes
    // when the bound ended the office before the verdict, or when the verdict
    // gives a reason, and a page from before stays as it was. Once the verdict
    // says converted, the page is complete and the file is converted, even
    // when the bound ends the office right after.
    void failedAttemptLeavesNoPage_data() {
        QTest::addColumn<QString>("reached");
        QTest::addColumn<bool>("earlierPage");
        QTest::addColumn<bool>("folderExisted");
        QTest::addColumn<bool>("converted");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("pageLeft"); // empty: no page
        const QString unfinished = "The conversion did not finish within 1 seconds";
        const QByteArray exported = "<html>new page</html>";
        // Four points at which the attempt can end, each with and without an earlier page; with
        // the two rows after the loop this gives ten. A failure leaves the page as it was before,
        // so the expected content is the earlier page or nothing.
        for (const bool earlier : {false, true}) {
            const QByteArray before = earlier ? "earlier page" : "";
            const QString label = earlier ? ", over an earlier page" : "";
            QTest::newRow(qPrintable("page exported, cut short before the verdict" + label))
                << "page" << earlier << false << false << unfinished << before;
            QTest::newRow(qPrintable("page exported, reason as verdict" + label))
                << "reason" << earlier << false << false << "Cannot write: disk full" << before;
            QTest::newRow(qPrintable("page exported, verdict written, cut short" + label))
                << "verdict" << earlier << false << true << "" << exported;
            QTest::newRow(qPrintable("cut short before the macro" + label))
                << "nothing" << earlier << false << false << unfinished << before;
        }
        QTest::newRow("page exported, cut short, pictures' folder there before")
            << "page" << false << true << false << unfinished << QByteArray();
        QTest::newRow("page exported, reason, pictures' folder there before")
            << "reason" << false << true << false << "Cannot write: disk full" << QByteArray();
    }
    void failedAttemptLeavesNoPage() {
        QFETCH(QString, reached);
        QFETCH(bool, earlierPage);
        QFETCH(bool, folderExisted);
        QFETCH(bool, converted);
        QFETCH(QString, reason);
        QFETCH(QByteArray, pageLeft);
        const QString page = pathOf("out/a.htm");
        if (earlierPage)
            WriteFile(page, "earlier page");
        if (folderExisted)
            WriteFile(pathOf("out/a_files/older.png"), "png");
        options.conversionTimeout = 1;
        // As the conversion macro does: the page is exported into the
        // pictures' folder beside its pictures.
        script.macro = [reached](StandInWord &) {
            const QStringList lines = ReadParameters();
            WriteFile(lines.at(1).chopped(4) + "_files/image1.png", "png");
            WriteFile(ExportedPagePath(lines.at(1)), "<html>new page</html>");
            if (reached == "reason")
                WriteVerdict("Cannot write: disk full\r\n");
            else if (reached == "verdict")
                WriteVerdict(EncodeParameter(lines.at(0)).toUtf8() + "\r\n");
        };
        // The place to hang follows from how far the macro is to get: before it for "nothing", not
        // at all for "reason", as that run ends normally with its verdict, and after it for "page"
        // and "verdict".
        script.hangOn = reached == "nothing" ? "Run" : reached == "reason" ? "" : "Run after verdict";
        QString errorText;
        const bool ok = convert(pathOf("in/a.doc"), page, errorText);

        QCOMPARE(ok, converted);
        QCOMPARE(errorText, reason);
        QCOMPARE(ReadFile(page), pageLeft);
        // ReadFile gives an empty array both for no page and for an empty one, so the existence is
        // checked on its own: a failed attempt must not leave an empty file either.
        QCOMPARE(QFileInfo::exists(page), !pageLeft.isEmpty());
        QCOMPARE(QFileInfo::exists(pathOf("out/a_files/image1.png")), converted);
        QCOMPARE(QFileInfo::exists(pathOf("out/a_files")), converted || folderExisted);
        QCOMPARE(QFileInfo::exists(pathOf("out/a_files/older.png")), folderExisted);
        // Holds for each row, converted or not: on success the page is moved out of the pictures'
        // folder to its place, on failure it is removed.
        QVERIFY(!QFileInfo::exists(pathOf("out/a_files/a.htm")));
    }

    // Only a page exported whole counts: the office can end an export on a
    // full file system without an error and leave the page or a picture cut
    // short. Such a file fails naming what was cut short, what its attempt
    // wrote goes, and the page from before stays; pictures that are not kept
    // do not matter.
    void onlyAWholeExportIsConverted_data() {
        // An empty array stands for a page that was made but holds nothing, so "-" is needed for
        // an export that left no page at all.
        QTest::addColumn<QByteArray>("page"); // what the export left; "-": nothing
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<bool>("createFilesDir");
        QTest::addColumn<QString>("cutShort"); // the file named; empty: converted
        const QByteArray whole = pageWithPictures;
        // A PNG whose data chunk runs past the end, at two disk blocks.
        QByteArray cutPng("\x89PNG\r\n\x1A\n\x00\x00\x07\xD0IDAT", 16);
        cutPng += QByteArray(1024 - cutPng.size(), '\x7F');
        const QString picture = "out/a_files/image001.png";
        QTest::newRow("whole") << whole << QByteArray("png") << true << "";
        QTest::newRow("empty page") << QByteArray() << QByteArray("png") << true << "out/a.htm";
        QTest::newRow("page cut short")
            << whole.left(40) << QByteArray("png") << true << "out/a.htm";
        // The page begins and ends as it should, so a look at its end alone would take it for
        // whole; the 4096 zero bytes in between show that part of it was not written.
        QTest::newRow("page with a stretch never written")
            << "<html>" + QByteArray(4096, '\0') + "</html>" << QByteArray("png") << true
            << "out/a.htm";
        QTest::newRow("no page") << QByteArray("-") << QByteArray("png") << true << "out/a.htm";
        QTest::newRow("empty picture") << whole << QByteArray() << true << picture;
        QTest::newRow("picture cut short") << whole << cutPng << true << picture;
        // A broken picture does not matter when pictures are removed anyway, so this row converts.
        // A broken page fails in either setting, as the next row shows.
        QTest::newRow("empty picture, pictures not kept") << whole << QByteArray() << false << "";
        QTest::newRow("empty page, pictures not kept")
            << QByteArray() << QByteArray("png") << false << "out/a.htm";
    }
    void onlyAWholeExportIsConverted() {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, picture);
        QFETCH(bool, createFilesDir);
        QFETCH(QString, cutShort);
        const QString destination = pathOf("out/a.htm");
        // Lets the test see both outcomes: a failure must leave this text, a success must replace
        // it.
        WriteFile(destination, "earlier page");
        options.createFilesDir = createFilesDir;
        script.macro = [&](StandInWord &) {
            const QStringList lines = ReadParameters();
            WriteFile(pathOf("out/a_files/image001.png"), picture);
            if (page != "-")
                WriteFile(ExportedPagePath(lines.at(1)), page);
            WriteVerdict(EncodeParameter(lines.at(0)).toUtf8() + "\r\n");
        };
        QString errorText;
        const bool ok = convert(pathOf("in/a.doc"), destination, errorText);

        QCOMPARE(ok, cutShort.isEmpty());
        const QStringList left =
            QDir(pathOf("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (!ok) {
            QCOMPARE(errorText, "Cannot write file \"" + pathOf(cutShort) +
                                    "\". LibreOffice wrote it incomplete");
            QCOMPARE(ReadFile(destination), QByteArray("earlier page"));
            // The earlier page is the one entry left. The pictures' folder the attempt made is
            // gone, and no temporary or hidden file of the engine has stayed behind.
            QCOMPARE(left, QStringList{"a.htm"});
        } else if (createFilesDir) {
            QCOMPARE(ReadFile(destination), page);
            QCOMPARE(QDir(pathOf("out/a_files")).entryList(QDir::Files | QDir::Hidden),
                     QStringList{"image001.png"});
        } else {
            QCOMPARE(left, QStringList{"a.htm"});
            // Without pictures the tags go from the page too, so it differs from what was exported
            // and is not compared whole.
            QVERIFY(!ReadFile(destination).contains("<img"));
        }
    }

    // On a full file system the export leaves its page empty: the file fails
    // with the system's reason and leaves the page from before as it was.
    // Once there is room again, it converts.
    void fullFileSystemFailsTheFileWithTheSystemsReason() {
        TSmallTmpfs disk;
        QString why;
        // Mounting a small file system is not possible everywhere, so the test is skipped with the
        // reason where it fails.
        if (!disk.MountOn(pathOf("disk"), why, "1m"))
            QSKIP(qPrintable(why));
        const QString destination = disk.FilePath("a.htm");
        WriteFile(destination, "earlier page");
        // Filled after the earlier page was written, so that page is whole. From here on the macro
        // can still make files there, but their content finds no room. The parameters file lies in
        // another folder, below "tmp", and so the verdict is written as usual and says success.
        QVERIFY2(disk.Fill(why), qPrintable(why));
        script.macro = [](StandInWord &) {
            const QStringList lines = ReadParameters();
            WriteFile(lines.at(1).chopped(4) + "_files/image001.png", "png");
            WriteFile(ExportedPagePath(lines.at(1)), pageWithPictures);
            WriteVerdict(EncodeParameter(lines.at(0)).toUtf8() + "\r\n");
        };
        QString errorText;
        QVERIFY(!convert(pathOf("in/a.doc"), destination, errorText));
        QCOMPARE(errorText, "Cannot write file \"" + destination + "\". No space left on device");
        QCOMPARE(ReadFile(destination), QByteArray("earlier page"));
        // The earlier page and the file that fills the disk are all that is left: the failed
        // export takes its folder with it, as nobody else would free that space.
        QCOMPARE(
            QDir(disk.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({"a.htm", "fill"}));

        QVERIFY(disk.Unfill());
        // The same session goes on with the next job; a full disk is a failure of the file and not
        // of the word processor.
        QVERIFY2(convert(pathOf("in/a.doc"), destination, errorText), qPrintable(errorText));
        QCOMPARE(ReadFile(destination), pageWithPictures);
    }

    // When the office says that its export could not be written, the line
    // names the page and the system's reason, the office's words kept after
    // it; other failures keep the macro's words.
    void failedWritesNameThePage_data() {
        QTest::addColumn<QString>("verdict"); // %src%: the source
        QTest::addColumn<bool>("full");       // the page's file system has no room
        QTest::addColumn<QString>("reason");  // %dest%: the page
        const QString store = "SfxBaseModel::impl_store <file:///out/a_files/a.htm> failed: ";
        // The three store failures differ in what they name. The ones of the Io class or with a
        // Write code count as failed writes and get the line with the page's name; the one with a
        // Format code keeps the macro's words, as room on the disk would not help it.
        const QString io = store + "0x20d(Error Area:Io Class:General Code:13)";
        const QString write = store + "0x80070c4a(Warning Area:Sw Class:Write Code:74)";
        const QString format = store + "0x11d(Error Area:Sw Class:Format Code:29)";
        const QString kind = "documents of this kind cannot be saved as HTML";
        QTest::newRow("input and output")
            << "Cannot convert %src%: " + io << false << "Cannot write file \"%dest%\". " + io;
        // With no room left the system's reason stands first and the office's words follow in
        // brackets. Without such a reason the office's words take its place.
        QTest::newRow("input and output, no room")
            << "Cannot convert %src%: " + io << true
            << "Cannot write file \"%dest%\". No space left on device [" + io + "]";
        QTest::newRow("write warning") << "Cannot convert %src%: " + write << false
                                       << "Cannot write file \"%dest%\". " + write;
        QTest::newRow("another store failure")
            << "Cannot convert %src%: " + format << false << "Cannot convert %src%: " + format;
        // The disk is full here as well, but the macro's words do not speak of storing, so they
        // stay: a full disk alone is not taken as the cause.
        QTest::newRow("no store") << "Cannot convert %src%: " + kind << true
                                  << "Cannot convert %src%: " + kind;
    }
    void failedWritesNameThePage() {
        QFETCH(QString, verdict);
        QFETCH(bool, full);
        QFETCH(QString, reason);
        TSmallTmpfs disk;
        QString destination = pathOf("out/a.htm");
        if (full) {
            QString why;
            if (!disk.MountOn(pathOf("disk"), why, "1m"))
                QSKIP(qPrintable(why));
            QVERIFY2(disk.Fill(why), qPrintable(why));
            destination = disk.FilePath("a.htm");
        }
        const QString source = pathOf("in/a.doc");
        script.macro = [&](StandInWord &) {
            // Writes a verdict and no page. Just the page's file system can be full, as the
            // parameters file lies elsewhere, so the verdict gets through in each row.
            WriteVerdict(EncodeParameter(QString(verdict).replace("%src%", source)).toUtf8());
        };
        QString errorText;
        QVERIFY(!convert(source, destination, errorText));
        QCOMPARE(errorText, reason.replace("%src%", source).replace("%dest%", destination));
    }

    // A probe that never answers costs only the word processor it asked.
    void aProbeThatHangsStartsAFreshWordProcessor() {
        options.officeCallTimeout = 1;
        QString errorText;
        QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText),
                 qPrintable(errorText));
        // Set after a first conversion, so the hang meets the question by which the engine checks
        // a running word processor before it uses it again. The job itself then succeeds on the
        // second instance.
        script.hangOn = "Version";
        const bool ok = convert(pathOf("in/a.doc"), pathOf("out/b.htm"), errorText);
        QVERIFY2(ok, qPrintable(errorText));
        QCOMPARE(script.instances.size(), 2);
        QVERIFY(!script.instances.first()->alive);
    }

    // ------------------------------------------------------------ work folder, restarts, password

    // What the engine hands to the macro lives in the process's own folder,
    // closed to other users; whatever lies at the shared folder's old names
    // is never read nor written.
    void filesForTheMacroLiveInThePrivateWorkFolder() {
        // A link and a folder lie in the shared temporary folder under the names the engine uses
        // inside its own work folder. If it wrote to the shared folder, victim.txt would be
        // overwritten through the link.
        WriteFile(pathOf("victim.txt"), "precious");
        QVERIFY(QFile::link(pathOf("victim.txt"), pathOf("tmp/quillmark.ini")));
        WriteFile(pathOf("tmp/~Quillmark/a.htm"), "someone else's");
        WriteFile(pathOf("in/data.dbf"), "table");
        QString errorText;
        QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText),
                 qPrintable(errorText));
        QVERIFY2(convert(pathOf("in/data.dbf"), pathOf("out/data.htm"), errorText),
                 qPrintable(errorText));
        QCOMPARE(ReadFile(pathOf("victim.txt")), QByteArray("precious"));
        QCOMPARE(ReadFile(pathOf("tmp/~Quillmark/a.htm")), QByteArray("someone else's"));

        const QString work = WorkFolder();
        QVERIFY(work.startsWith(pathOf("tmp/quillmark-")));
        // Masks the bits for reading and entering by the group and by others; none of them may be
        // set on the work folder.
        QCOMPARE(QFileInfo(work).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
        QVERIFY(QFileInfo::exists(ParametersPath()));
    }

    // The password reaches the macro as its argument over the connection:
    // while the macro runs, no file below the temporary folder holds it, so
    // none can be left behind when the run is killed. A job without a
    // password calls the macro without one.
    void thePasswordReachesTheMacroAsItsArgument() {
        QStringList filesHoldingIt;
        script.macro = [&](StandInWord &word) {
            QDirIterator walk(pathOf("tmp"), QDir::Files | QDir::Hidden | QDir::System,
                              QDirIterator::Subdirectories);
            while (walk.hasNext()) {
                const QString path = walk.next();
                // Looks for the part before the blank. The whole password would be missed if it
                // had been written encoded, as "Geheim%201".
                if (ReadFile(path).contains("Geheim"))
                    filesHoldingIt << path;
            }
            ConvertingMacro(word);
        };
        options.openPassword = "Geheim 1";
        QString errorText;
        const bool ok = convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText);
        // Cleared before the result is checked, so the second job below runs without a password
        // and shows that the first one is not remembered by the session.
        options.openPassword.clear();
        QVERIFY2(ok, qPrintable(errorText));
        QCOMPARE(filesHoldingIt, QStringList());
        QCOMPARE(script.calls.filter("Run(").last(),
                 QString("Run(quillmark.AutoExec.QuillConvert,Geheim 1)"));

        QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/b.htm"), errorText),
                 qPrintable(errorText));
        QCOMPARE(script.calls.filter("Run(").last(),
                 QString("Run(quillmark.AutoExec.QuillConvert)"));
    }

    // After the set number of conversions the word processor is quit between
    // two jobs, without a message; 0 never restarts it.
    void wordIsRestartedAfterTheSetNumberOfConversions_data() {
        QTest::addColumn<int>("restartAfter");
        QTest::addColumn<int>("instances");
        // With a limit of 2 the five jobs are spread as 2, 2 and 1 over three instances. With 5
        // the limit is reached by the last job, and as no further job follows, one instance is all
        // there is.
        QTest::newRow("every 2 of 5") << 2 << 3;
        QTest::newRow("every 5 of 5") << 5 << 1;
        QTest::newRow("never") << 0 << 1;
    }
    void wordIsRestartedAfterTheSetNumberOfConversions() {
        QFETCH(int, restartAfter);
        QFETCH(int, instances);
        OfficeBounds bounds;
        bounds.restartAfter = restartAfter;
        session->setBounds(bounds);
        QString errorText;
        for (int job = 0; job < 5; ++job)
            QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText),
                     qPrintable(errorText));
        QCOMPARE(script.instances.size(), instances);
        // One quit fewer than there are instances: the last one is still running, since the
        // session has not ended yet.
        QCOMPARE(script.calls.filter("Quit").size(), instances - 1);
        QCOMPARE(runCount(), 5);
        QVERIFY(shownMessages.isEmpty());
    }

    // Two sessions on one thread share nothing: each restarts its own office
    // after its own number of conversions, and the options of one session's
    // requests never reach the other's macro.
    void sessionsSideBySideKeepTheirOwnOffices() {
        OfficeBounds restartEveryTwo;
        restartEveryTwo.restartAfter = 2;
        session->setBounds(restartEveryTwo);
        OfficeSession other;
        OfficeBounds neverRestart;
        neverRestart.restartAfter = 0;
        other.setBounds(neverRestart);
        ConversionRequest withPassword = options;
        withPassword.openPassword = "Geheim 1";
        withPassword.source = pathOf("in/a.doc");
        withPassword.destination = pathOf("out/a.htm");
        withPassword.formatCode = "8";
        ConversionRequest without = withPassword;
        without.openPassword.clear();
        without.destination = pathOf("out/b.htm");
        // The jobs of the two sessions take turns, so a counter shared between them would show:
        // the first session would restart too early, or the other would restart at all.
        for (int job = 0; job < 3; ++job) {
            const ConversionOutcome first = session->convert(withPassword);
            QVERIFY2(first.converted, qPrintable(first.reason));
            const ConversionOutcome second = other.convert(without);
            QVERIFY2(second.converted, qPrintable(second.reason));
        }
        // Three jobs with a limit of 2: the first two ran on one instance, the third on a new one,
        // which therefore counts 1. The other session, without a limit, has all its 3 on one
        // instance.
        QCOMPARE(session->ConversionsByThisOffice(), 1);
        QCOMPARE(other.ConversionsByThisOffice(), 3);
        QCOMPARE(script.instances.size(), 3); // two for the first session, one for the other
        QVERIFY(session->WordApp().object() != other.WordApp().object());
        QCOMPARE(script.calls.filter("Run(quillmark.AutoExec.QuillConvert,Geheim 1)").size(), 3);
        QCOMPARE(script.calls.filter("Run(quillmark.AutoExec.QuillConvert)").size(), 3);
    }

    // The request says whether the page keeps its script links and whether
    // the office may fetch what the document links to; nothing else does.
    void requestOptionsReachTheConversion_data() {
        QTest::addColumn<bool>("keepScriptLinks");
        QTest::addColumn<bool>("loadRemoteContent");
        QTest::newRow("by default") << false << false;
        QTest::newRow("links kept") << true << false;
        QTest::newRow("remote content loaded") << false << true;
    }
    void requestOptionsReachTheConversion() {
        QFETCH(bool, keepScriptLinks);
        QFETCH(bool, loadRemoteContent);
        // The link has no other attribute, so the default turns it into a bare "<a>": the script
        // goes and the text between the tags stays.
        const QByteArray page = "<html><p><a href=\"javascript:x\">click</a></p></html>\n";
        script.macro = [&page](StandInWord &) {
            const QStringList lines = ReadParameters();
            WriteFile(ExportedPagePath(lines.at(1)), page);
            WriteVerdict(EncodeParameter(lines.at(0)).toUtf8());
        };
        options.keepScriptLinks = keepScriptLinks;
        options.loadRemoteContent = loadRemoteContent;
        QString errorText;
        QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText),
                 qPrintable(errorText));
        QCOMPARE(ReadFile(pathOf("out/a.htm")),
                 keepScriptLinks ? page : QByteArray("<html><p><a>click</a></p></html>\n"));
        const QStringList puts = script.calls.filter("put LoadRemoteContent");
        // The setting is sent also when it is False, and exactly once, so the word processor does
        // not depend on a default of its own.
        QCOMPARE(puts, QStringList{loadRemoteContent ? "put LoadRemoteContent=True"
                                                     : "put LoadRemoteContent=False"});
    }

    // Whatever the word processor throws while the office is asked ends as a
    // failed conversion with the thrown reason; the next file converts.
    void exceptionsEndAsAFailedOutcome_data() {
        QTest::addColumn<int>("kind"); // 0: the office's error, 1: a standard one, 2: other
        QTest::addColumn<QString>("reason");
        QTest::newRow("the office's error") << 0 << "The remote procedure call failed";
        QTest::newRow("a standard exception") << 1 << "out of memory";
        QTest::newRow("anything else") << 2 << "unknown error";
    }
    void exceptionsEndAsAFailedOutcome() {
        QFETCH(int, kind);
        QFETCH(QString, reason);
        bool thrown = false;
        script.documentsFailure = [&thrown, kind] {
            // exchange returns the old value, so the first read of Documents throws and each later
            // one returns normally. That lets the second conversion at the end of the test
            // succeed.
            if (std::exchange(thrown, true))
                return;
            if (kind == 0)
                throw AutomationError("The remote procedure call failed");
            if (kind == 1)
                throw std::runtime_error("out of memory");
            // An int is derived from no exception class, so just a catch for everything gets it.
            // It has no text to give, hence "unknown error".
            throw 42;
        };
        QString errorText;
        bool ok = true;
        try {
            ok = convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText);
        } catch (...) {
            // An exception that got out is reported here as a plain failure, so the tests after
            // this one still run.
            QFAIL("the conversion threw");
        }
        QVERIFY(!ok);
        QCOMPARE(errorText, reason);
        QVERIFY(!QFileInfo::exists(pathOf("out/a.htm")));
        QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText),
                 qPrintable(errorText));
    }

    // The office is asked whether it reads a dBASE or Lotus source; one that
    // does not gets the text converter's table instead. Other sources are
    // never asked about, whatever the office reads.
    void converterPath_data() {
        QTest::addColumn<QStringList>("readable");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("throughConverter");
        const QStringList documents = {".doc"};
        const QStringList withTables = {".doc", ".dbf", ".wk3"};
        QTest::newRow("dBASE, office without its filter")
            << documents << "data.dbf" << true << true;
        QTest::newRow("Lotus, upper case, office without its filter")
            << documents << "SHEET.WK3" << true << true;
        QTest::newRow("dBASE, office with its filter") << withTables << "data.dbf" << true << false;
        QTest::newRow("Lotus, office with its filter")
            << withTables << "SHEET.WK3" << true << false;
        QTest::newRow("document") << documents << "report.doc" << false << false;
        // The office says it reads nothing, and still this document converts through the macro:
        // the question is put for table files alone, so its answer plays no part here.
        QTest::newRow("document the office cannot read")
            << QStringList() << "notes.doc" << false << false;
    }
    void converterPath() {
        QFETCH(QStringList, readable);
        QFETCH(QString, source);
        QFETCH(bool, asked);
        QFETCH(bool, throughConverter);
        script.readable = readable;
        WriteFile(pathOf("in/" + source), "table");
        QString errorText;
        QVERIFY2(convert(pathOf("in/" + source), pathOf("out/a.htm"), errorText),
                 qPrintable(errorText));

        QCOMPARE(script.calls.contains("CanOpen(" + pathOf("in/" + source) + ")"), asked);
        // The intermediate page bears the source's name with ".htm" in place of the extension:
        // "data.dbf" gives "data.htm" and "SHEET.WK3" gives "SHEET.htm".
        const QString intermediate =
            IntermediatePath(source.left(source.lastIndexOf('.')) + ".htm");
        if (throughConverter) {
            QCOMPARE(receivedParameters.at(0), intermediate);
            // The macro got the table the converter wrote, as a file that existed during the run.
            // After the success it is gone again, which the last check of this test shows for each
            // row.
            QCOMPARE(filesSeenByMacro, QStringList{intermediate + ":<table><tr><td>" + source +
                                                   "</td></tr></table>\n"});
        } else {
            QCOMPARE(receivedParameters.at(0), pathOf("in/" + source));
        }
        QVERIFY(!QFileInfo::exists(intermediate));
    }

    void converterErrorStopsBeforeTheMacro() {
        WriteFile(pathOf("in/bad.dbf"), "x");
        QString errorText;
        QVERIFY(!convert(pathOf("in/bad.dbf"), pathOf("out/a.htm"), errorText));
        // What the converter printed becomes the reason, without its line break, and the macro is
        // not run for a source that could not be turned into a table.
        QCOMPARE(errorText, "conversion error in " + pathOf("in/bad.dbf"));
        QCOMPARE(runCount(), 0);
    }

    void intermediateFileStaysAfterAFailedRun() {
        WriteFile(pathOf("in/data.dbf"), "x");
        script.macro = [](StandInWord &) { WriteVerdict("Unknown format"); };
        QString errorText;
        QVERIFY(!convert(pathOf("in/data.dbf"), pathOf("out/a.htm"), errorText));
        QCOMPARE(errorText, QString("Unknown format"));
        // A success removes the intermediate page; after a failure it stays, so one can see what
        // the macro was given.
        QVERIFY(QFileInfo::exists(IntermediatePath("data.htm")));
    }

    void supportingFiles_data() {
        QTest::addColumn<bool>("createFilesDir");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("foldersKept");
        QTest::addColumn<bool>("tagsKept");
        QTest::newRow("kept") << true << "a.htm" << true << true;
        QTest::newRow("removed") << false << "a.htm" << false << false;
        QTest::newRow("removed, .html") << false << "a.html" << false << false;
        // The tags are taken out for ".htm" and ".html" in lower case. For ".HTM" the folders
        // still go but the page keeps its tags.
        QTest::newRow("upper-case .HTM keeps tags") << false << "a.HTM" << false << true;
    }
    void supportingFiles() {
        QFETCH(bool, createFilesDir);
        QFETCH(QString, destination);
        QFETCH(bool, foldersKept);
        QFETCH(bool, tagsKept);
        options.createFilesDir = createFilesDir;
        QString errorText;
        QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/" + destination), errorText),
                 qPrintable(errorText));
        QCOMPARE(QFileInfo(pathOf("out/a_files")).isDir(), foldersKept);
        QCOMPARE(QFileInfo(pathOf("out/a.files")).isDir(), foldersKept);
        const QByteArray page = ReadFile(pathOf("out/" + destination));
        if (tagsKept) {
            QCOMPARE(page, pageWithPictures);
        } else {
            QVERIFY2(!page.contains("<img") && !page.contains("<v:imagedata"), page.constData());
            QVERIFY(page.contains("<p>text"));
        }
        QCOMPARE(shownMessages, QStringList());
    }

    // Without pictures' folders, only what the conversion wrote goes: the
    // user's own folders of those names, and what they held, stay.
    void usersFoldersBesideThePageSurvive_data() {
        QTest::addColumn<bool>("createFilesDir");
        QTest::newRow("folders kept") << true;
        QTest::newRow("folders removed") << false;
    }
    void usersFoldersBesideThePageSurvive() {
        QFETCH(bool, createFilesDir);
        options.createFilesDir = createFilesDir;
        // Both folders exist before the run, one of them with a folder inside. The engine can tell
        // its own files from these by what was there before, and so must not remove either folder
        // as a whole.
        WriteFile(pathOf("out/a.files/mine.txt"), "mine");
        WriteFile(pathOf("out/a_files/notes/mine.txt"), "mine");
        QString errorText;
        QVERIFY2(convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText),
                 qPrintable(errorText));
        QCOMPARE(ReadFile(pathOf("out/a.files/mine.txt")), QByteArray("mine"));
        QCOMPARE(ReadFile(pathOf("out/a_files/notes/mine.txt")), QByteArray("mine"));
        // What the conversion put there goes with the pictures, or stays with them.
        QCOMPARE(QFileInfo::exists(pathOf("out/a_files/image001.png")), createFilesDir);
        QCOMPARE(QFileInfo::exists(pathOf("out/a.files/filelist.xml")), createFilesDir);
        QCOMPARE(QFileInfo::exists(pathOf("out/a_files/.hidden")), createFilesDir);
    }

    void unreadablePageBecomesTheReason() {
        options.createFilesDir = false;
        // Leaves a picture and reports success but exports no page. The job has to fail with some
        // reason, and the folder the picture made goes.
        script.macro = [](StandInWord &) {
            const QStringList lines = ReadParameters();
            WriteFile(lines.at(1).left(lines.at(1).lastIndexOf('.')) + "_files/p.png", "png");
            WriteVerdict(EncodeParameter(lines.at(0)).toUtf8());
        };
        QString errorText;
        QVERIFY(!convert(pathOf("in/a.doc"), pathOf("out/a.htm"), errorText));
        QVERIFY(!errorText.isEmpty());
        QVERIFY(!QFileInfo::exists(pathOf("out/a_files")));
    }

    // ------------------------------------------------------------ format list

    void formatList() {
        auto *list = new TFormatList;
        // A leftover text shows that building the list clears errorText and does not just leave it
        // alone when all goes well.
        QString errorText = "stale";
        BuildFormatList(*list, errorText);
        QCOMPARE(errorText, QString());
        QCOMPARE(FormatListText(*list), QString("8=Html Files(*.htm;*.html)"));
        QCOMPARE(FormatCodeAt(*list, 0), QString("8"));
        QCOMPARE(FormatExtensionAt(*list, 0), QString(".htm"));
        QCOMPARE(shownMessages, QStringList());

        AddFormatNode(*list, "Text Files(*.txt)", "2", ".txt");
        // Each format is one line of code, "=" and name. The lines are joined by CR LF with none
        // after the last, and the order is that in which the formats were added.
        QCOMPARE(FormatListText(*list),
                 QString("8=Html Files(*.htm;*.html)\r\n2=Text Files(*.txt)"));
        FreeFormatList(list);
        // The function frees the list and sets the caller's pointer to null, so the pointer cannot
        // be used by mistake afterwards.
        QCOMPARE(list, nullptr);
    }

    void formatOutOfRange_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("one past") << 1;
        QTest::newRow("not found") << -1;
    }
    void formatOutOfRange() {
        QFETCH(int, index);
        TFormatList list;
        QString errorText;
        BuildFormatList(list, errorText);
        QString problem;
        // The two lookups report a wrong index differently: the one for the extension returns an
        // empty text and fills problem, the one for the code throws a QuillError. The list has one
        // entry, so 1 is the first index past it, and -1 is what a search without a hit gives.
        QCOMPARE(FormatExtensionAt(list, index, &problem), QString());
        QCOMPARE(problem, QString("Destination file format %1 does not exist!").arg(index));
        QCOMPARE(shownMessages, QStringList());
        try {
            FormatCodeAt(list, index);
            QFAIL("no index error");
        } catch (const QuillError &error) {
            QCOMPARE(error.message(), QString("List index out of bounds (%1)").arg(index));
        }
    }

    void emptyFormatListText() { QCOMPARE(FormatListText(TFormatList()), QString()); }
};

QTEST_GUILESS_MAIN(TestWordLib)
#include "test_wordlib.moc"
