// The watch service as systemd runs it: build/quillmark --watch told where to
// send its notifications, reloaded by SIGHUP, writing to the journal, and the
// units that start it.

#include "app/settings.h"
#include "engine/formatlist.h"
#include "jobs/destination.h"
#include "support/journalstream.h"
#include "tests/common/offices.h"
#include "tests/common/serviceprocess.h"
#include "watcher/watchlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The build and source folders are baked in as string macros, so the tests find the program and
// fixtures whatever folder they run from.
const QString Program = QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark");
const QString Fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");
// Three minutes is only an upper bound: the waits that use it end as soon as their condition
// holds.
const int ConversionWaitMs = 180000;

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
  public:
    // address: a path, or "@name" for an abstract one.
    explicit NotifySocket(const QByteArray &address) : address(address) {
        // Non-blocking, so that Messages() can drain the queue and return at once when nothing is
        // waiting.
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un bound{};
        bound.sun_family = AF_UNIX;
        std::copy(address.cbegin(), address.cend(), bound.sun_path);
        // A leading zero byte is how Linux marks an abstract address; the '@' is just its
        // printable form.
        if (address.startsWith('@'))
            bound.sun_path[0] = '\0';
        // Counts only the bytes of the address, not the whole of sun_path. For an abstract socket
        // every counted byte belongs to the name, so a longer length would bind a different name:
        // "@ab" must give the offset plus 3, a zero byte and "ab".
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()));
        listening = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&bound), length) == 0;
    }
    ~NotifySocket() {
        if (fd >= 0)
            ::close(fd);
        // A bound path stays in the file system after the socket is closed, while an abstract name
        // goes with it.
        if (address.startsWith('/'))
            QFile::remove(QString::fromLocal8Bit(address));
    }

    bool listening = false;
    const QByteArray address;

    // Every message received so far, in order.
    const QStringList &Messages() {
        // Each recv takes one datagram, so one list entry is one message even if it holds several
        // lines. The loop ends when recv fails because the queue is empty.
        char buffer[4096];
        ssize_t size = 0;
        while ((size = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            messages << QString::fromUtf8(buffer, int(size));
        return messages;
    }
    // Compares whole messages, so "READY=1" is not counted inside a datagram that carries further
    // lines. IndexOf is for those.
    int Count(const QString &message) { return int(Messages().count(message)); }
    // The index of the first message that starts with the text; -1 for none.
    int IndexOf(const QString &start) {
        const QStringList &all = Messages();
        for (int index = 0; index < all.size(); ++index) {
            if (all.at(index).startsWith(start))
                return index;
        }
        return -1;
    }

  private:
    int fd = -1;
    QStringList messages;
};
} // namespace

// Qt runs init and cleanup around each data row, so each row has its own temporary folder, home
// and collected output. The helpers use QVERIFY and QTRY macros, and the latter also run the event
// loop that fills the output.
class TestSystemdService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work;
    // Holds the watcher.ini and set.ini that the tests write for the service, and tells its
    // offices apart in OfficesUsing.
    QString home;
    QString out; // what the service printed so far (both streams when merged)

    QString path(const QString &name) const { return work->filePath(name); }

    // watcher.ini with one checked watch per source folder.
    void writeList(const QStringList &sources) {
        TFormatList formats;
        QString errorText;
        BuildFormatList(formats, errorText);
        TWatchList list;
        for (const QString &source : sources) {
            QDir().mkpath(path(source));
            TDestinationChoice choice;
            choice.appointedFilePath = true;
            // Each source gets a destination of its own: "first" converts into "out-first".
            choice.destPath = path("out-" + source);
            // The first format in the list is the target. The reload test relies on it when it
            // waits for late.htm.
            list.AddWatchRow(true, path(source), ComposeDestinationSpec(choice),
                             "*.doc;*.docx;*.rtf", {}, "Yes", formats.at(0).DisplayText);
        }
        // The list is written under another name and renamed into place, so a running service
        // never reads it half written. QFile::rename does not replace an existing file, hence the
        // removal before it.
        SaveWatchList(home + "/watcher.ini.new", list);
        QFile::remove(home + "/watcher.ini");
        QVERIFY(QFile::rename(home + "/watcher.ini.new", home + "/watcher.ini"));
    }

    void writeSettings(const QByteArray &lines) {
        QFile settings(home + "/set.ini");
        // Opening for writing empties the file, so set.ini holds just the section and the given
        // lines. The file object closes it on return, so a signal sent afterwards finds it
        // complete.
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[" + SettingsSection.toUtf8() + "]\r\n" + lines);
    }

    QProcessEnvironment environment() const {
        return ProgramEnvironment(home, work->path());
    }

    // Starts the service with both streams read as one, as the journal reads them.
    void start(QProcess &service, const QProcessEnvironment &env, const QString &program = Program,
               const QStringList &arguments = {"--watch"}) {
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::MergedChannels);
        // Output arrives here only while the event loop runs, which the QTRY macros and qWait see
        // to. A plain check of the text sees what had been delivered by the last such wait.
        connect(&service, &QProcess::readyReadStandardOutput, this, [this, &service] {
            out += QString::fromLocal8Bit(service.readAllStandardOutput());
        });
        QVERIFY(StartServiceProcess(service, program, arguments));
        // Waits for the service's own line, since a started process is not yet a running watch.
        // This relies on init having emptied the text.
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch service started"), 30000);
    }

    void stop(QProcess &service) {
        QVERIFY(TerminateService(service));
        // A process killed by the signal would report CrashExit, so this and the zero code show
        // that the service handled the signal and ended by itself.
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        // Takes what was still in the pipe, so the closing line is not missed when its read signal
        // was not delivered.
        out += QString::fromLocal8Bit(service.readAllStandardOutput());
        QVERIFY(out.contains("watch service stopped"));
        // Retried for up to five seconds, so an office that takes a moment to go does not fail the
        // test.
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(home).isEmpty(), 5000);
    }

  private slots:
    void init() {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        // path() goes through the temporary folder, so that must exist first.
        home = path("home");
        QVERIFY(MakeServiceFolders(work->path()));
        out.clear();
    }
    void cleanup() { work.reset(); }

    // Both units, naming the built program, pass systemd's own checks.
    void unitsAreValid_data() {
        QTest::addColumn<QString>("unit");
        QTest::newRow("user unit") << "quillmark-watch.service";
        QTest::newRow("system-wide template") << "quillmark-watch@.service";
    }
    void unitsAreValid() {
        QFETCH(QString, unit);
        const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed");
        QFile source(QStringLiteral(QUILLMARK_SOURCE_DIR "/packaging/") + unit + ".in");
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray text =
            source.readAll().replace("@QUILLMARK_INSTALLED_PROGRAM@", QFile::encodeName(Program));
        // The copy keeps the unit's name because systemd reads the type from the suffix and takes
        // the "@" as the sign of a template.
        QFile configured(path(unit));
        QVERIFY(configured.open(QIODevice::WriteOnly));
        configured.write(text);
        // Closed here so that the text is on disk before the other process reads it.
        configured.close();
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, {"verify", "--man=no", configured.fileName()});
        QVERIFY(verify.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(verify.readAll());
        // Any output counts as a failure too, because the tool can print a warning and still exit
        // with 0.
        QVERIFY2(verify.exitCode() == 0 && said.isEmpty(), qPrintable(said));
        // The newlines on both sides demand the whole line: "Type=notify-reload" would not pass
        // for "Type=notify".
        for (const char *line : {"Type=notify", "ExecReload=kill -HUP $MAINPID"})
            QVERIFY2(text.contains(QByteArray("\n") + line + "\n"), line);
        // The first digit must not be 0, since WatchdogSec=0 turns the watchdog off.
        QVERIFY(
            QRegularExpression("\nWatchdogSec=[1-9]").match(QString::fromUtf8(text)).hasMatch());
    }

    void journalLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QString>("expected");
        // The leading time and the spaces after it give way to the priority: 6 is information and
        // 3 is error in syslog's numbering.
        QTest::newRow("information") << "09:15:02        watch service started for x" << false
                                     << "<6>watch service started for x";
        QTest::newRow("error") << "23:59:59   Error, Cann't convert a.doc! Error Reason is x"
                               << true << "<3>Error, Cann't convert a.doc! Error Reason is x";
        QTest::newRow("no time") << "Error, a watch service already runs" << true
                                 << "<3>Error, a watch service already runs";
        // Only a time at the very start is dropped; one inside the text is part of the message.
        QTest::newRow("a time later in the line stays")
            << "watch at 10:00:00   ok" << false << "<6>watch at 10:00:00   ok";
    }
    void journalLines() {
        QFETCH(QString, line);
        QFETCH(bool, isError);
        QFETCH(QString, expected);
        QCOMPARE(JournalLine(line, isError), expected);
    }

    // NOTIFY_SOCKET given: ready once the watch runs, its status, watchdog
    // pings when the interval is the service's own, and the start of a stop.
    void notificationsReachTheSocket_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("watchdogPid"); // "self", "other" or empty
        QTest::addColumn<bool>("pinged");
        QTest::newRow("path, watchdog without pid") << "path"
                                                    << "" << true;
        QTest::newRow("abstract address, watchdog of this pid") << "abstract"
                                                                << "self" << true;
        QTest::newRow("watchdog of another process") << "path"
                                                     << "other" << false;
    }
    void notificationsReachTheSocket() {
        QFETCH(QString, kind);
        QFETCH(QString, watchdogPid);
        QFETCH(bool, pinged);
        writeList({"in"});
        // Abstract names are not kept apart by folders, so the name carries the test's pid and the
        // temporary folder's name to stay unique between runs and rows.
        const QByteArray address =
            kind == u"path"
                ? QFile::encodeName(path("notify"))
                : "@quillmark-test-" + QByteArray::number(QCoreApplication::applicationPid()) +
                      "-" + QFile::encodeName(QFileInfo(work->path()).fileName());
        NotifySocket socket(address);
        QVERIFY(socket.listening);
        QProcessEnvironment env = environment();
        env.insert("NOTIFY_SOCKET", QString::fromLocal8Bit(address));
        // In microseconds: 0.2 seconds, so the 600 ms wait below spans three intervals.
        env.insert("WATCHDOG_USEC", "200000");
        QProcess service;
        // Declared after the process, so it is destroyed first, also when a failed check returns
        // early.
        const KillOnExit ended{service};
        if (watchdogPid == u"self") {
            // The shell hands its pid on to the program it becomes.
            env.insert("PROGRAM", Program);
            // The pid is not known before the start, so the shell sets the variable from its own
            // pid. The quotes keep a program path with spaces in one piece.
            start(service, env, "/bin/sh",
                  {"-c", "WATCHDOG_PID=$$; export WATCHDOG_PID; exec \"$PROGRAM\" --watch"});
        } else {
            // Pid 1 is never the service, so the interval is meant for another process and no ping
            // may come.
            if (watchdogPid == u"other")
                env.insert("WATCHDOG_PID", "1");
            start(service, env);
        }

        QTRY_COMPARE(socket.Count("READY=1"), 1);
        QTRY_VERIFY(
            socket.Messages().contains("STATUS=1 watch(es), 0 queued, 0 converted, 0 failed"));
        QTest::qWait(600);
        if (pinged)
            QVERIFY2(socket.Count("WATCHDOG=1") >= 3, qPrintable(socket.Messages().join('|')));
        else
            QCOMPARE(socket.Count("WATCHDOG=1"), 0);
        QCOMPARE(socket.Count("STOPPING=1"), 0);
        stop(service);
        QCOMPARE(socket.Count("STOPPING=1"), 1);
        // The counts above have shown both messages to be present, so a -1 for a missing one
        // cannot satisfy this.
        QVERIFY(socket.IndexOf("READY=1") < socket.IndexOf("STOPPING=1"));
    }

    // SIGHUP: the same process reads watcher.ini and set.ini again, even when
    // the list is unchanged, and goes on; systemd is told of the reload.
    void reloadKeepsTheServiceAndFollowsTheFiles_data() {
        QTest::addColumn<QStringList>("watches"); // after the reload; "first" before it
        QTest::newRow("watch added to the list") << QStringList{"first", "second"};
        // The list watcher sees no change: set.ini is read again all the same.
        QTest::newRow("list unchanged") << QStringList{"first"};
    }
    void reloadKeepsTheServiceAndFollowsTheFiles() {
        QFETCH(QStringList, watches);
        writeList({"first"});
        NotifySocket socket(QFile::encodeName(path("notify")));
        QVERIFY(socket.listening);
        QProcessEnvironment env = environment();
        env.insert("NOTIFY_SOCKET", path("notify"));
        QProcess service;
        const KillOnExit ended{service};
        start(service, env);
        // Kept to show at the end that the reload did not replace the process.
        const qint64 pid = service.processId();
        QTRY_COMPARE(socket.Count("READY=1"), 1);

        if (watches.size() > 1) {
            // Waiting for the list watcher's line before the signal makes sure that the later line
            // comes from SIGHUP.
            writeList(watches);
            // The list watcher follows it too; SIGHUP must not be in its way.
            QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch list read again"), 10000);
        }
        // Must be written before the signal, or the service could read the old settings.
        writeSettings(KeyDeleteSourceAfterConversion.toUtf8() + "=1\r\n");
        ::kill(pid_t(pid), SIGHUP);
        const QString count = QString::number(watches.size()) + " watch(es)";
        QTRY_VERIFY2_WITH_TIMEOUT(out.contains("settings and watch list read again: " + count),
                                  qPrintable(out), 10000);
        // A second READY=1 is how a service tells systemd that its reload is over.
        QTRY_COMPARE(socket.Count("READY=1"), 2);
        // Found by its start, since the same datagram goes on with the MONOTONIC_USEC line. An
        // index above 0 rules out both a missing message and one ahead of the first READY=1.
        const int reloading = socket.IndexOf("RELOADING=1");
        QVERIFY(reloading > 0);
        QVERIFY(socket.Messages().at(reloading).contains("\nMONOTONIC_USEC="));
        QVERIFY(reloading < socket.Messages().lastIndexOf("READY=1"));

        // The last folder is the added one when the list grew, so its conversion shows that the
        // new watch works.
        const QString folder = watches.last();
        QVERIFY(QFile::copy(Fixtures + "report.rtf", path(folder + "/late.rtf")));
        // The size is 0 for a missing file as well as for one just created, so this waits for
        // content.
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(path("out-" + folder + "/late.htm")).size() > 0,
                                  qPrintable(out), ConversionWaitMs);
        // The settings read again: the source goes once converted.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path(folder + "/late.rtf")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            socket.Messages().contains("STATUS=" + count + ", 0 queued, 1 converted, 0 failed"),
            5000);
        QCOMPARE(service.state(), QProcess::Running);
        QCOMPARE(service.processId(), pid);
        QVERIFY(!out.contains("watch service stopped"));
        stop(service);
    }

    // Output the journal takes: each line carries its priority and no time of
    // its own. JOURNAL_STREAM inherited with another stream changes nothing.
    void linesForTheJournal_data() {
        QTest::addColumn<bool>("journal");
        QTest::newRow("output is the journal stream") << true;
        QTest::newRow("JOURNAL_STREAM names another stream") << false;
    }
    void linesForTheJournal() {
        QFETCH(bool, journal);
        writeList({"in"});
        QProcessEnvironment env = environment();
        env.insert("PROGRAM", Program);
        // The device and inode of the shell's standard error: the pipe the test
        // reads, as systemd names the journal's stream.
        const QString given = journal ? "$(stat -L -c %d:%i /proc/self/fd/2)" : "1:1";
        QProcess service;
        const KillOnExit ended{service};
        start(service, env, "/bin/sh",
              {"-c",
               "JOURNAL_STREAM=" + given + "; export JOURNAL_STREAM; exec \"$PROGRAM\" --watch"});
        // A document that fails gives an error line beside the information line of the start, so
        // both priorities are seen.
        QVERIFY(QFile::copy(Fixtures + "broken.docx", path("in/broken.docx")));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("Cann't convert"), ConversionWaitMs);
        // Stopped before the text is split, so that the lines are complete and include the closing
        // one.
        stop(service);

        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        const QRegularExpression time("^\\d\\d:\\d\\d:\\d\\d ");
        const auto lineWith = [&lines](const QString &text) {
            for (const QString &line : lines) {
                if (line.contains(text))
                    return line;
            }
            // An empty string fails the checks below, so a missing line is reported as a failure.
            return QString();
        };
        const QString error = lineWith("Cann't convert " + path("in/broken.docx"));
        const QString started = lineWith("watch service started");
        if (journal) {
            QVERIFY2(error.startsWith("<3>Error, Cann't convert"), qPrintable(error));
            QVERIFY2(started.startsWith("<6>watch service started"), qPrintable(started));
            for (const QString &line : lines)
                QVERIFY2(line.startsWith("<3>") || line.startsWith("<6>"), qPrintable(line));
        } else {
            QVERIFY2(time.match(error).hasMatch(), qPrintable(error));
            QVERIFY2(time.match(started).hasMatch(), qPrintable(started));
            QVERIFY(!out.contains("<6>") && !out.contains("<3>"));
        }
    }
};

// Needs no display: the test only has a core application and runs the service as a separate
// process.
QTEST_GUILESS_MAIN(TestSystemdService)
#include "test_systemdservice.moc"
