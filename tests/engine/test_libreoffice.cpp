// The LibreOffice adapter against the installed office. Every office started
// here is ended before its test returns.

#include "engine/callbound.h"
#include "engine/libreoffice.h"

#include "support/appfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
using OfficeApp = std::shared_ptr<LibreOfficeApplication>;

// Turns this test binary into the parent process that theOfficeDiesWithItsParent watches. main
// looks for it before QTest parses the command line, so QTest never meets an option it does not
// know.
const char *const parentModeArgument = "--office-parent";

// Goes through the ProgID factory rather than the constructor, so it works only after
// RegisterLibreOfficeAutomation. The cast opens up the adapter's own methods such as processId and
// abort. An object of another class throws, so callers never receive a null pointer.
OfficeApp startOffice(const CreationContext &context = {}) {
    auto app = std::dynamic_pointer_cast<LibreOfficeApplication>(
        NewAutomationObject("Word.Application", context));
    if (!app)
        throw AutomationError("not an office application");
    return app;
}

AutoValue on(const OfficeApp &app) {
    return AutoValue(AutoObjectPtr(app));
}

// Gone, or a zombie nobody has reaped yet: either way no office runs there.
bool processGone(qint64 pid) {
    // Linux has a /proc entry for a process until it is reaped, so a stat file that cannot be
    // opened counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold blanks or parentheses, so the
    // last one is sought. The state letter follows one blank later: in "812 (soffice.bin) Z 1"
    // close is 16 and the letter is at 18. A line without a parenthesis, such as an empty read,
    // counts as gone too.
    const int close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// Polls every 50 ms and returns false once more than ms milliseconds have passed. The process is
// looked at before the clock, so one that has already ended gives true at once.
bool waitUntilGone(qint64 pid, int ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!processGone(pid)) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Finds out by trying to take the lock itself. flock locks belong to the opened file, not to the
// process, so this fresh open also conflicts with a lock that this very process holds for one of
// its offices.
bool profileLocked(const QString &profileFolder) {
    // O_CREAT makes the file for a profile whose lock does not exist yet, which then counts as
    // free. O_CLOEXEC keeps the descriptor, and with it the lock, out of programs started
    // meanwhile.
    const int fd = ::open(QFile::encodeName(OfficeProfileLockPath(profileFolder)).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // LOCK_NB makes a held lock fail at once instead of blocking the test. If the lock was
    // obtained, the close below gives it back.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// A failure ends the whole test program through qFatal, so callers need no check. The file is
// closed when the function returns, so the path handed back, often straight into an Open call,
// names a complete file.
QString writeFile(const QString &path, const QByteArray &content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A flat ODF text document with the Basic library "probe", module "Main":
// Touch writes the marker file, Forever never returns.
QByteArray macroDocument(const QString &marker) {
    // The marker path replaces both %1, in Touch and in Frames. Frames writes the number of the
    // desktop's frames instead of a fixed word, which templateIsOpenedWithoutAFrame reads back.
    const QString source = QStringLiteral("Sub Touch\n"
                                          "  Dim n As Integer\n"
                                          "  n = FreeFile\n"
                                          "  Open \"%1\" For Output As #n\n"
                                          "  Print #n, \"ran\"\n"
                                          "  Close #n\n"
                                          "End Sub\n"
                                          "Sub Frames\n"
                                          "  Dim n As Integer\n"
                                          "  n = FreeFile\n"
                                          "  Open \"%1\" For Output As #n\n"
                                          "  Print #n, StarDesktop.getFrames().getCount()\n"
                                          "  Close #n\n"
                                          "End Sub\n"
                                          "Sub Forever\n"
                                          "  Do\n"
                                          "    Wait 50\n"
                                          "  Loop\n"
                                          "End Sub\n")
                               .arg(marker);
    // The marker is already in the source when it is escaped, so quotes in the Basic code and an
    // ampersand in the path both stay valid XML.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<office:document "
               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
               "xmlns:script=\"urn:oasis:names:tc:opendocument:xmlns:script:1.0\" "
               "xmlns:ooo=\"http://openoffice.org/2004/office\" office:version=\"1.3\" "
               "office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
               "<office:scripts><office:script script:language=\"ooo:Basic\"><ooo:libraries>"
               "<ooo:library-embedded ooo:name=\"Standard\"/>"
               "<ooo:library-embedded ooo:name=\"probe\"><ooo:module ooo:name=\"Main\">"
               "<ooo:source-code>%1</ooo:source-code></ooo:module></ooo:library-embedded>"
               "</ooo:libraries></office:script></office:scripts>\n"
               "<office:body><office:text><text:p>probe</text:p></office:text></office:body>\n"
               "</office:document>\n")
        .arg(source.toHtmlEscaped())
        .toUtf8();
}

// Run as a child of the test: start an office, print its pid, then wait for a
// line on standard input and end without quitting the office, the way a
// program that holds its office in a global would.
int runAsOfficeParent(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Being static, the office outlives this function and is let go only when the process destroys
    // its static objects at exit. A killed process does not get even that far.
    static AutoValue office;
    try {
        // Built directly, not by ProgID, because this process branches off in main and never
        // registers the automation classes.
        auto started = std::make_shared<LibreOfficeApplication>();
        office = AutoValue(AutoObjectPtr(started));
        std::printf("%lld\n", started->processId());
        // Standard output is a pipe here and therefore fully buffered. Without the flush the pid
        // would stay in the buffer while the test waits for it and this process waits for the
        // test.
        std::fflush(stdout);
    } catch (const AutomationError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    char line[16];
    // The line "end" gives exit code 0. Input that closes without a line gives 2, which the test
    // would report as a wrong exit code.
    return std::fgets(line, sizeof line, stdin) ? 0 : 2;
}
} // namespace

// The slots run in the order declared, in one process, and share the environment, the resource
// folder and one office. A test that changes an environment variable puts it back before comparing
// the error text, because a failed QCOMPARE returns from the test at once.
class TestLibreOffice : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Holds the documents, markers and resource folder the tests write, apart from the data folder
    // with the office profiles in home.
    QTemporaryDir files;
    OfficeApp shared; // one office for the tests that do not end it

  private slots:
    void initTestCase() {
        QVERIFY(home.isValid() && files.isValid());
        // Has to precede the first start: the profiles lie below this folder, so the offices of
        // the tests keep away from the user's own data.
        qputenv("QUILLMARK_HOME", home.path().toUtf8());
        qunsetenv("QUILLMARK_OFFICE_PROGRAM");
        QDir().mkpath(files.filePath("resources"));
        // Makes ResourcePath lead into a writable folder, where the tests put their own
        // quillmark.dat as the shipped template.
        SetResourceFolderOverride(files.filePath("resources"));
        QVERIFY(RegisterLibreOfficeAutomation());
        shared = startOffice();
    }

    void cleanupTestCase() {
        // Still null when initTestCase stopped before its last line.
        if (shared)
            on(shared).call("Quit");
        SetResourceFolderOverride(QString());
    }

    void registersTheWordProcessorProgIds() {
        QCOMPARE(OfficeProgramFolder(), QStringLiteral("/usr/lib/libreoffice/program/"));
        for (const char *progId : {"Word.Application", "Word.Application.8", "Word.Application.9",
                                   "Word.Application.10", "Word.Basic"})
            QVERIFY2(IsAutomationClassRegistered(progId), progId);
    }

    void noOfficeInTheConfiguredFolder() {
        // The variable is read anew on each call, so the change shows without a restart. The
        // folder is given without a closing slash and comes back with one.
        qputenv("QUILLMARK_OFFICE_PROGRAM", files.path().toUtf8());
        QCOMPARE(OfficeProgramFolder(), files.path() + "/");
        QVERIFY(!IsOfficeInstalled());
        QVERIFY(!RegisterLibreOfficeAutomation());
        // Stays empty if nothing is thrown, so an unexpected success fails the comparison at the
        // end.
        QString reason;
        try {
            NewAutomationObject("Word.Application");
        } catch (const AutomationError &e) {
            reason = e.message();
        }
        // Variable and registration are both restored before the comparison; otherwise a failure
        // here would make the later starts fail as well.
        qunsetenv("QUILLMARK_OFFICE_PROGRAM");
        QVERIFY(RegisterLibreOfficeAutomation());
        QCOMPARE(reason, "LibreOffice was not found in " + files.path() + "/");
    }

    // An office that cannot take a profile says which path failed and why;
    // its profiles are "in use" only when other offices hold every one.
    void aProfileThatCannotBeTakenSaysWhy_data() {
        QTest::addColumn<QString>("data");     // the data folder, below files/
        QTest::addColumn<QString>("prepared"); // what stands in the way
        QTest::addColumn<QString>("expected"); // {f}: the files folder
        QTest::newRow("data folder below a file")
            << "plain/home"
            << "plain is a file"
            << "The folder {f}/plain/home/office/ for the office profiles cannot be created: "
               "Not a directory";
        QTest::newRow("no lock file can be opened")
            << "locks"
            << "every lock is a folder"
            << "The office profile lock {f}/locks/office/profile-1.lock cannot be opened: "
               "Is a directory";
        QTest::newRow("every profile held")
            << "held"
            << "every lock is held"
            << "All 8 office profiles in {f}/held/office/ are in use";
    }
    void aProfileThatCannotBeTakenSaysWhy() {
        QFETCH(QString, data);
        QFETCH(QString, prepared);
        QFETCH(QString, expected);
        const QString dataFolder = files.filePath(data);
        QList<int> held;
        if (prepared == "plain is a file") {
            // A regular file where a folder is needed: creating plain/home/office below it fails
            // with "Not a directory".
            writeFile(files.filePath("plain"), "a file");
        } else {
            // All eight profiles must be blocked, since a single free one would let the office
            // start.
            for (int n = 1; n <= 8; ++n) {
                const QString lock = dataFolder + QStringLiteral("/office/profile-%1.lock").arg(n);
                if (prepared == "every lock is a folder") {
                    // A folder at the path of the lock file exists but cannot be opened for
                    // writing, which gives "Is a directory".
                    QVERIFY(QDir().mkpath(lock));
                    continue;
                }
                QVERIFY(QDir().mkpath(dataFolder + "/office"));
                // These locks stand in for eight running offices. It works inside one process
                // because the adapter opens the lock files anew, and flock treats each open as a
                // separate holder.
                const int fd =
                    ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
                QVERIFY(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0);
                held << fd;
            }
        }
        qputenv("QUILLMARK_HOME", QFile::encodeName(dataFolder));
        QString reason;
        try {
            startOffice();
        } catch (const AutomationError &e) {
            reason = e.message();
        }
        // Restored before the comparison, and the held locks are closed before it too, so a wrong
        // message does not disturb the tests that follow.
        qputenv("QUILLMARK_HOME", home.path().toUtf8());
        for (const int fd : std::as_const(held))
            ::close(fd);
        QCOMPARE(reason, QString(expected).replace("{f}", files.path()));
    }

    void versionIsTheOfficesOwn() {
        const QString version = on(shared).get("Version").toString();
        QVERIFY2(QRegularExpression(R"(^\d+\.\d+)").match(version).hasMatch(), qPrintable(version));
        QVERIFY(version.section('.', 0, 0).toInt() >= 7);
    }

    void visibleIsAcceptedAndTheOfficeStaysHidden() {
        shared->putProperty("Visible", true);
        QCOMPARE(on(shared).get("Visible").toBool(), false);
    }

    void openListAndCloseADocument() {
        // The blank, the accented letter and the # all need encoding in a file URL, where a bare #
        // would begin a fragment. FullName must still return the plain path.
        const QString path = writeFile(files.filePath("letter één #1.txt"), "Dear reader\n");
        // Counts are compared with this one rather than with fixed numbers, because the office is
        // shared with other tests.
        const qint64 before = on(shared).call("Documents").get("Count").toInt();
        AutoValue document =
            on(shared).call("Documents").call("Open", {{"FileName", path}, {"ReadOnly", true}});
        QCOMPARE(document.get("FullName").toString(), path);

        AutoValue documents = on(shared).call("Documents");
        const qint64 count = documents.get("Count").toInt();
        QCOMPARE(count, before + 1);
        QStringList names;
        // Item counts from 1, as Word's collections do, so 0 and count + 1 are the nearest indexes
        // outside and both must throw.
        for (qint64 i = 1; i <= count; ++i)
            names << documents.call("Item", PositionalArgs{i}).get("FullName").toString();
        QVERIFY2(names.contains(path), qPrintable(names.join(", ")));
        for (qint64 outside : {qint64(0), count + 1})
            QVERIFY_THROWS_EXCEPTION(AutomationError,
                                     documents.call("Item", PositionalArgs{outside}));

        document.call("Close", NamedArgs{{"SaveChanges", 0}});
        QCOMPARE(on(shared).call("Documents").get("Count").toInt(), before);
        // The value still exists after the close, but using it has to throw rather than answer for
        // a document that is gone.
        QVERIFY_THROWS_EXCEPTION(AutomationError, document.get("FullName"));
    }

    void openFailsWithAReason_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.txt";
        QTest::newRow("folder") << "a folder";
    }
    void openFailsWithAReason() {
        QFETCH(QString, name);
        const QString path = files.filePath(name);
        if (name == "a folder")
            QDir().mkpath(path);
        // QFAIL returns from the test instead of throwing an AutomationError, so the handler below
        // cannot swallow an open that wrongly succeeds.
        try {
            on(shared).call("Documents").call("Open", {{"FileName", path}, {"ReadOnly", true}});
            QFAIL("the open succeeded");
        } catch (const AutomationError &e) {
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
    }

    // Only the shipped template runs its macros; no other document's ever run,
    // not even one that holds a library of the same name.
    void runsMacrosOfTheTemplateOnly_data() {
        QTest::addColumn<bool>("openTemplate");
        QTest::addColumn<bool>("openOther");
        QTest::addColumn<QString>("macro");
        // Empty means the macro has to run, "*" stands for an error of whatever wording, and other
        // text must match exactly.
        QTest::addColumn<QString>("reason");
        QTest::newRow("template") << true << false << "probe.Main.Touch" << QString();
        QTest::newRow("template and a namesake") << true << true << "probe.Main.Touch" << QString();
        QTest::newRow("other document")
            << false << true << "probe.Main.Touch"
            << "The macro probe.Main.Touch belongs to a document whose macros may not run";
        QTest::newRow("no such library") << true << false << "nowhere.Main.Touch"
                                         << "No open document holds the macro nowhere.Main.Touch";
        QTest::newRow("no such macro") << true << false << "probe.Main.Missing"
                                       << "*";
    }
    void runsMacrosOfTheTemplateOnly() {
        QFETCH(bool, openTemplate);
        QFETCH(bool, openOther);
        QFETCH(QString, macro);
        QFETCH(QString, reason);
        // Named after the data row, so a marker left by an earlier row cannot pass for this one's.
        const QString marker = files.filePath(QTest::currentDataTag());
        QStringList paths;
        // Opened before the template, so a library of the same name is already loaded when the
        // template's macro is looked for.
        if (openOther)
            paths << files.filePath("source.fodt");
        // Both files get the same content. Only this path makes the second one the template whose
        // macros may run.
        if (openTemplate)
            paths << ResourcePath("quillmark.dat");
        QList<AutoValue> documents;
        for (const QString &path : paths) {
            writeFile(path, macroDocument(marker));
            documents << on(shared)
                             .call("Documents")
                             .call("Open", {{"FileName", path}, {"ReadOnly", true}});
        }
        // The error is kept rather than checked at once, so that the documents are closed before a
        // comparison can end the test and leave them open in the shared office.
        QString failure;
        try {
            on(shared).call("Run", PositionalArgs{macro});
        } catch (const AutomationError &e) {
            failure = e.message();
        }
        for (const AutoValue &document : documents)
            document.call("Close", NamedArgs{{"SaveChanges", 0}});
        // The marker proves what really happened: it must exist when the macro may run, and must
        // be absent when Run reports an error.
        QCOMPARE(QFile::exists(marker), reason.isEmpty());
        if (reason == "*")
            QVERIFY(!failure.isEmpty());
        else
            QCOMPARE(failure, reason);
    }

    // The template only serves its macros: it gets no frame or view, yet it is
    // listed and closed like any document.
    void templateIsOpenedWithoutAFrame_data() {
        QTest::addColumn<bool>("openOther");
        QTest::addColumn<int>("frames");
        QTest::newRow("template alone") << false << 0;
        QTest::newRow("template and another document") << true << 1;
    }
    void templateIsOpenedWithoutAFrame() {
        QFETCH(bool, openOther);
        QFETCH(int, frames);
        const QString marker = files.filePath(QTest::currentDataTag());
        const QString templatePath = ResourcePath("quillmark.dat");
        writeFile(templatePath, macroDocument(marker));
        const qint64 before = on(shared).call("Documents").get("Count").toInt();
        QList<AutoValue> documents;
        if (openOther)
            documents << on(shared).call("Documents").call(
                "Open", {{"FileName", writeFile(files.filePath("other.txt"), "other\n")},
                         {"ReadOnly", true}});
        const AutoValue macros = on(shared).call("Documents").call(
            "Open", {{"FileName", templatePath}, {"ReadOnly", true}});
        documents << macros;
        QCOMPARE(macros.get("FullName").toString(), templatePath);
        // The template counts like the others: one more than before when it is alone, two more
        // with the other document.
        QCOMPARE(on(shared).call("Documents").get("Count").toInt(), before + documents.size());
        // Frames counts the frames of the whole office, so the number is right only because the
        // other tests close their documents. It must run before the closes below.
        on(shared).call("Run", PositionalArgs{"probe.Main.Frames"});
        for (const AutoValue &document : documents)
            document.call("Close", NamedArgs{{"SaveChanges", 0}});
        QCOMPARE(on(shared).call("Documents").get("Count").toInt(), before);
        QFile written(marker);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll().trimmed().toInt(), frames);
    }

    // The watchdog's way out of a call that never returns.
    void abortEndsAMacroThatNeverReturns() {
        writeFile(ResourcePath("quillmark.dat"), macroDocument(files.filePath("unused")));
        // An office of its own, because abort ends it and the shared one has to survive.
        OfficeApp app = startOffice();
        // Pid and profile are noted while the office lives; quitEndsTheOfficeAndReleasesItsProfile
        // shows that processId gives 0 afterwards.
        const qint64 pid = app->processId();
        const QString profile = app->profileFolder();
        on(app)
            .call("Documents")
            .call("Open", {{"FileName", ResourcePath("quillmark.dat")}, {"ReadOnly", true}});
        // Set up before the Run call, since this thread is then stuck inside it. The callback
        // holds its own reference to the office, so the object stays alive for the abort.
        CallBound bound(3, [app] { app->abort(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(AutomationError,
                                 on(app).call("Run", PositionalArgs{"probe.Main.Forever"}));
        bound.release();
        // Shows that the exception came after the bound had run out and not from a macro that
        // failed early, for instance because it was not found.
        QVERIFY(bound.fired());
        QVERIFY(clock.elapsed() < 60000);
        QVERIFY(waitUntilGone(pid));
        // The profile is let go once the owner notices the office is gone: the
        // failed call may return before the killed process is reaped.
        QVERIFY_THROWS_EXCEPTION(AutomationError, on(app).get("Version"));
        QVERIFY(!profileLocked(profile));
    }

    void quitEndsTheOfficeAndReleasesItsProfile() {
        OfficeApp app = startOffice();
        const qint64 pid = app->processId();
        const QString profile = app->profileFolder();
        QVERIFY(pid > 0);
        QVERIFY(profileLocked(profile));
        on(app).call("Quit");
        // Checked without waiting, unlike after an abort: Quit may return only when the process
        // has ended.
        QVERIFY(processGone(pid));
        QVERIFY(!profileLocked(profile));
        QCOMPARE(app->processId(), qint64(0));
        QVERIFY_THROWS_EXCEPTION(AutomationError, on(app).get("Version"));
    }

    // A start of a version the profile has not recorded runs the office's
    // costly first-start checks; a headless office never records it itself.
    void theProfileRecordsTheVersionStarted() {
        OfficeApp app = startOffice();
        const QString profile = app->profileFolder();
        const QString version = on(app).get("Version").toString();
        on(app).call("Quit");
        // Read after Quit, when this office can no longer rewrite the file. The profile folder
        // ends in a slash, so the rest is simply appended.
        QFile settings(profile + "user/registrymodifications.xcu");
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Finds the named setting, skips the rest of its tag and captures the text of the value
        // element that follows directly.
        const QRegularExpressionMatch recorded =
            QRegularExpression("ooSetupLastVersion\"[^>]*><value>([^<]*)</value>")
                .match(QString::fromUtf8(settings.readAll()));
        QVERIFY(recorded.hasMatch());
        QCOMPARE(recorded.captured(1), version.section('.', 0, 1));
    }

    void aKilledOfficeFailsTheNextProbeAndANewOneWorks() {
        OfficeApp app = startOffice();
        const qint64 pid = app->processId();
        const QString profile = app->profileFolder();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(waitUntilGone(pid));
        // Nobody tells the adapter about the kill. This first call after it discovers the loss,
        // and by the next line the profile must be free.
        QVERIFY_THROWS_EXCEPTION(AutomationError, on(app).get("Version"));
        QVERIFY(!profileLocked(profile));

        // The old object lives until the new office has started, because the assignment comes
        // last. Getting the same profile again therefore depends on the failed call having
        // released it, not on the destructor.
        app = startOffice();
        QVERIFY(!on(app).get("Version").toString().isEmpty());
        QCOMPARE(app->profileFolder(), profile);
        on(app).call("Quit");
    }

    void twoOfficesTakeTwoProfiles() {
        OfficeApp second = startOffice();
        QVERIFY(second->profileFolder() != shared->profileFolder());
        QVERIFY(second->processId() != shared->processId());
        QVERIFY(profileLocked(shared->profileFolder()));
        QVERIFY(profileLocked(second->profileFolder()));
        QVERIFY(!on(second).get("Version").toString().isEmpty());
        QVERIFY(!on(shared).get("Version").toString().isEmpty());
        on(second).call("Quit");
    }

    // The parent either is killed or ends without quitting its office.
    void theOfficeDiesWithItsParent_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("parent killed") << true;
        QTest::newRow("parent ends") << false;
    }
    void theOfficeDiesWithItsParent() {
        QFETCH(bool, killed);
        QProcess parent;
        // Runs this same binary, which main sends to runAsOfficeParent. The office is thus a
        // grandchild of the test.
        parent.start(QCoreApplication::applicationFilePath(), {parentModeArgument});
        QVERIFY(parent.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        // Waits in steps of one second until the pid line is complete, the child has ended or two
        // minutes are over.
        while (!parent.canReadLine() && parent.state() == QProcess::Running &&
               clock.elapsed() < 120000)
            parent.waitForReadyRead(1000);
        // Without a line this is 0, and the check below then fails with what the child wrote to
        // standard error.
        const qint64 pid = parent.readLine().trimmed().toLongLong();
        QVERIFY2(pid > 0, parent.readAllStandardError().constData());
        QVERIFY(!processGone(pid));
        if (killed)
            ::kill(pid_t(parent.processId()), SIGKILL);
        else
            parent.write("end\n");
        // Also delivers the line queued by write, as no event loop is running here. The child then
        // returns from fgets.
        QVERIFY(parent.waitForFinished(30000));
        if (!killed)
            QCOMPARE(parent.exitCode(), 0);
        // The test cannot reap a grandchild, so it watches /proc, where a zombie left by the
        // office counts as gone.
        QVERIFY(waitUntilGone(pid));
    }

    void aStartThatFailsSaysWhy_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ends at once") << QByteArray("echo 'no display here'\nexit 3\n")
                                      << "LibreOffice ended while starting, with exit code 3\n"
                                         "The office printed: no display here";
        // exec replaces the shell by sleep under the same pid, so ending that process leaves no
        // sleeping child behind.
        QTest::newRow("never listens")
            << QByteArray("echo waiting\nexec sleep 600\n")
            << "LibreOffice did not start within 2 seconds\nThe office printed: waiting";
    }
    void aStartThatFailsSaysWhy() {
        QFETCH(QByteArray, script);
        QFETCH(QString, expected);
        QTemporaryDir program;
        const QString office = writeFile(program.filePath("soffice.bin"), "#!/bin/sh\n" + script);
        // writeFile creates a plain file, and the script can only be started as the office once
        // its owner may execute it.
        QFile::setPermissions(office, QFile::permissions(office) | QFile::ExeOwner);
        writeFile(program.filePath("fundamentalrc"), "");
        qputenv("QUILLMARK_OFFICE_PROGRAM", program.path().toUtf8());
        CreationContext boundedStart;
        // Short enough for the script that never listens, and the source of the "2 seconds" in the
        // expected message.
        boundedStart.startTimeoutSeconds = 2;
        QString reason;
        try {
            startOffice(boundedStart);
        } catch (const AutomationError &e) {
            reason = e.message();
        }
        qunsetenv("QUILLMARK_OFFICE_PROGRAM");
        QCOMPARE(reason, expected);
        // A failed start must give back the profile it took. Of the eight, only the one belonging
        // to the shared office may still be locked.
        for (int n = 1; n <= 8; ++n) {
            const QString profile = DataFolder() + QStringLiteral("office/profile-%1/").arg(n);
            QCOMPARE(profileLocked(profile), profile == shared->profileFolder());
        }
    }
};

int main(int argc, char **argv) {
    // Decided before the application object below exists, since runAsOfficeParent creates its own
    // and a process may have only one.
    if (argc > 1 && qstrcmp(argv[1], parentModeArgument) == 0)
        return runAsOfficeParent(argc, argv);
    QCoreApplication app(argc, argv);
    TestLibreOffice test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_libreoffice.moc"
