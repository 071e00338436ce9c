// Command-line runs served by a running service: build/quillmark --serve on a
// data folder of its own, and runs of the same folder handing it their files,
// all through a real LibreOffice.

#include "app/servicechannel.h"
#include "watcher/watchservice.h"
#include "tests/common/offices.h"
#include "tests/common/serviceprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {
const QString Program = QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark");
const QString Fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");

struct RunResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// A run's lines as another run of the same files prints them: without the
// times of day and the summary's duration.
QString withoutTimes(QString text) {
    static const QRegularExpression time(R"(\b\d\d:\d\d:\d\d\b)");
    static const QRegularExpression duration(R"( in \d+\.\d s$)", QRegularExpression::MultilineOption);
    return text.replace(time, "TIME").replace(duration, " in S");
}

QStringList sortedLines(const QString &text) {
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

QByteArray frame(const QByteArray &body) {
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), length.data());
    return length + body;
}
} // namespace

class TestServedRuns : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work;
    QString home;

    QString path(const QString &name) const { return work->filePath(name); }

    QProcessEnvironment environment(const QString &dataFolder) const {
        return ProgramEnvironment(dataFolder, work->path());
    }

    void start(QProcess &process, const QStringList &arguments, const QString &dataFolder) {
        process.setProcessEnvironment(environment(dataFolder));
        process.setWorkingDirectory(work->path());
        process.start(Program, arguments);
    }

    static RunResult finish(QProcess &process) {
        RunResult result;
        if (!process.waitForFinished(240000)) {
            process.kill();
            process.waitForFinished();
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    RunResult run(const QStringList &arguments, const QString &dataFolder) {
        QProcess process;
        start(process, arguments, dataFolder);
        return finish(process);
    }

    void startService(QProcess &service) {
        service.setProcessEnvironment(environment(home));
        service.setWorkingDirectory(work->path());
        QVERIFY(StartServiceProcess(service, Program, {"--serve"}));
        QElapsedTimer waited;
        waited.start();
        while (run({"--status"}, home).exitCode != 0) {
            QVERIFY2(waited.elapsed() < 30000, "the service never answered");
            QVERIFY2(service.state() == QProcess::Running,
                     qPrintable(QString::fromLocal8Bit(service.readAllStandardError())));
            QTest::qWait(100);
        }
    }

    void stopService(QProcess &service) {
        QVERIFY(TerminateService(service, 30000));
        QCOMPARE(service.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(path("tmp")).isEmpty(), 10000);
    }

    // in/: a good document, a broken one and a second good one.
    void makeSources() {
        QDir().mkpath(path("in"));
        QFile::copy(Fixtures + "report.docx", path("in/good.docx"));
        QFile::copy(Fixtures + "broken.docx", path("in/broken.docx"));
        QFile::copy(Fixtures + "report.rtf", path("in/notes.rtf"));
    }

    // many/: copies of a good document, doc0.docx and on.
    void makeManySources(int files) {
        QDir().mkpath(path("many"));
        for (int at = 0; at < files; ++at)
            QFile::copy(Fixtures + "report.docx", path(QString("many/doc%1.docx").arg(at)));
    }

    // Starts a run of many/ with one conversion at a time, and returns what
    // it printed until its first file was converted.
    QString startManyUntilFirstConverted(QProcess &runProcess) {
        start(runProcess, {path("many/*.docx"), "--dest=" + path("out"), "-j", "1"}, home);
        QString out;
        QElapsedTimer waited;
        waited.start();
        while (!out.contains("successfully convert") && waited.elapsed() < 120000) {
            runProcess.waitForReadyRead(50);
            out += QString::fromLocal8Bit(runProcess.readAllStandardOutput());
        }
        return out;
    }

    // The runs of the first test: a good file, a broken one, and a missing
    // file beside a good one, each into its own folder.
    QList<QStringList> threeRuns() const {
        return {{path("in/good.docx"), "--dest=" + path("out1")},
                {path("in/broken.docx"), "--dest=" + path("out2")},
                {path("in/missing.docx"), path("in/notes.rtf"), "--dest=" + path("out3")}};
    }

  private slots:
    void init() {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        QVERIFY(MakeServiceFolders(work->path()));
        home = path("home");
        makeSources();
    }
    void cleanup() {
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(path("tmp")).isEmpty(), 10000);
    }

    // Three runs at once through the service print what each prints alone,
    // with the same exit codes; each file is in the day log once.
    void servedRunsPrintWhatTheyPrintAlone() {
        QList<RunResult> alone;
        for (const QStringList &arguments : threeRuns())
            alone << run(QStringList(arguments) << "--no-service", path("alone-home"));
        QCOMPARE(alone.at(0).exitCode, 0);
        QCOMPARE(alone.at(1).exitCode, 1);
        QCOMPARE(alone.at(2).exitCode, 1);

        const RunResult before = run({"--status"}, home);
        QCOMPARE(before.exitCode, 3);
        QVERIFY2(before.out.contains("No Quillmark service runs"), qPrintable(before.out));

        QProcess service;
        const KillOnExit ended{service};
        startService(service);
        QList<std::shared_ptr<QProcess>> runs;
        for (const QStringList &arguments : threeRuns()) {
            runs << std::make_shared<QProcess>();
            start(*runs.last(), arguments, home);
        }
        for (int at = 0; at < runs.size(); ++at) {
            const RunResult served = finish(*runs.at(at));
            QCOMPARE(served.exitCode, alone.at(at).exitCode);
            QCOMPARE(sortedLines(withoutTimes(served.out)), sortedLines(withoutTimes(alone.at(at).out)));
            QCOMPARE(withoutTimes(served.err), withoutTimes(alone.at(at).err));
        }

        const RunResult after = run({"--status"}, home);
        QCOMPARE(after.exitCode, 0);
        QVERIFY2(after.out.contains(QString("pid %1").arg(service.processId())), qPrintable(after.out));
        QVERIFY2(after.out.contains("since start: 2 converted, 1 failed"), qPrintable(after.out));
        QVERIFY2(after.out.contains("offices: 0 busy"), qPrintable(after.out));

        const QString logs = DayLogs(home);
        for (const QString &source : {"good.docx", "broken.docx", "notes.rtf"})
            QCOMPARE(logs.count(QRegularExpression(QRegularExpression::escape(path("in/") + source) +
                                                   "[ !]")),
                     1);
        stopService(service);
        QCOMPARE(run({"--status"}, home).exitCode, 3);
    }

    // A run's files all reach the service while it starts its first office:
    // each is converted, none is left waiting.
    void filesThatComeWhileTheFirstOfficeStartsAreServed() {
        makeManySources(3);
        QProcess service;
        const KillOnExit ended{service};
        startService(service);
        const RunResult served =
            run({path("many/*.docx"), "--dest=" + path("out"), "-j", "3"}, home);
        QCOMPARE(served.exitCode, 0);
        QCOMPARE(served.out.count("successfully convert"), 3);
        stopService(service);
    }

    // Whatever a client sends, it is told why it was refused and the service
    // goes on serving the next run.
    void badRequestsAreRefusedAndTheServiceGoesOn_data() {
        QTest::addColumn<QByteArray>("bytes");
        const auto json = [](const QJsonObject &object) {
            return frame(QJsonDocument(object).toJson(QJsonDocument::Compact));
        };
        QJsonObject relative{{"source", "a.docx"},          {"destination", "/tmp/a.htm"},
                             {"formatCode", "8"},           {"createFilesDir", true},
                             {"keepScriptLinks", false},    {"loadRemoteContent", false},
                             {"openPassword", ""},          {"conversionTimeout", 10},
                             {"officeCallTimeout", 10}};
        QTest::newRow("garbage") << frame("this is not json");
        QTest::newRow("too long") << QByteArray::fromHex("7fffffff") + QByteArray(64, 'x');
        QTest::newRow("wrong version") << json({{"version", 99}, {"type", "hello"}});
        QTest::newRow("unknown type") << json({{"version", 1}, {"type", "shutdown"}});
        QTest::newRow("relative source")
            << json({{"version", 1}, {"type", "convert"}, {"id", 1}, {"request", relative}});
    }
    void badRequestsAreRefusedAndTheServiceGoesOn() {
        QFETCH(QByteArray, bytes);
        QProcess service;
        const KillOnExit ended{service};
        startService(service);

        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        QLocalSocket socket;
        socket.connectToServer(ServiceSocketPath(home));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(5000));
        QByteArray reply;
        QElapsedTimer waited;
        waited.start();
        while (socket.state() == QLocalSocket::ConnectedState && waited.elapsed() < 10000) {
            socket.waitForReadyRead(100);
            reply += socket.readAll();
        }
        reply += socket.readAll();
        QVERIFY2(reply.contains("\"type\":\"error\""), reply.constData());
        QVERIFY2(reply.contains("\"reason\":\""), reply.constData());
        QCOMPARE(socket.state(), QLocalSocket::UnconnectedState);

        const RunResult next = run({path("in/good.docx"), "--dest=" + path("out")}, home);
        QCOMPARE(next.exitCode, 0);
        QVERIFY(QFileInfo(path("out/good.htm")).size() > 0);
        QVERIFY2(run({"--status"}, home).out.contains("since start: 1 converted"),
                 qPrintable(run({"--status"}, home).out));
        stopService(service);
    }

    // Killed in the middle of a served run, the service leaves the run its
    // remaining files: each gets one line, the exit code counts the failures,
    // and no office is left behind.
    void runFinishesItselfWhenTheServiceIsKilled() {
        const int files = 8;
        makeManySources(files);
        QFile::copy(Fixtures + "broken.docx", path("many/zbroken.docx"));
        QProcess service;
        const KillOnExit ended{service};
        startService(service);

        QProcess runProcess;
        const QString out = startManyUntilFirstConverted(runProcess);
        QVERIFY2(out.contains("successfully convert"), qPrintable(out));
        ::kill(pid_t(service.processId()), SIGKILL);
        QVERIFY(service.waitForFinished(10000));

        RunResult result = finish(runProcess);
        result.out.prepend(out);
        QCOMPARE(result.exitCode, 1);
        for (int at = 0; at < files; ++at) {
            const QString source = path(QString("many/doc%1.docx").arg(at));
            QCOMPARE(result.out.count("successfully convert " + source + " to"), 1);
            QVERIFY(QFileInfo(path(QString("out/doc%1.htm").arg(at))).size() > 0);
        }
        QCOMPARE(result.err.count("Cann't convert " + path("many/zbroken.docx")), 1);
        QVERIFY2(result.err.contains("stopped serving this run"), qPrintable(result.err));
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(path("tmp")).isEmpty(), 15000);
    }

    // Ctrl+C stops a served run after the files in progress, as it stops a
    // run of its own; the service goes on and serves the next run.
    void interruptStopsTheRunNotTheService() {
        const int files = 12;
        makeManySources(files);
        QProcess service;
        const KillOnExit ended{service};
        startService(service);

        QProcess runProcess;
        const QString out = startManyUntilFirstConverted(runProcess);
        QVERIFY2(out.contains("successfully convert"), qPrintable(out));
        ::kill(pid_t(runProcess.processId()), SIGINT);
        RunResult result = finish(runProcess);
        result.out.prepend(out);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("Error, conversion stopped by"), qPrintable(result.err));
        QVERIFY2(result.out.count("successfully convert") < files, qPrintable(result.out));

        QCOMPARE(service.state(), QProcess::Running);
        const RunResult next = run({path("in/good.docx"), "--dest=" + path("out2")}, home);
        QCOMPARE(next.exitCode, 0);
        QVERIFY(QFileInfo(path("out2/good.htm")).size() > 0);
        stopService(service);
    }

    // A peer of another user is refused before it is heard.
    void anotherUsersRunIsRefused() {
        qputenv("QUILLMARK_HOME", QFile::encodeName(home));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        qputenv("TMPDIR", QFile::encodeName(path("tmp")));
        TWatchService service;
        service.RunWatches = false;
        service.Server().AcceptedUid = ::geteuid() + 1;
        QVERIFY(service.Start());
        std::optional<QJsonObject> hello;
        bool connected = false;
        std::atomic<bool> done = false;
        std::thread client([&] {
            TServiceConnection connection;
            connected = connection.Connect(ServiceSocketPath(home), 5000);
            hello = connection.Hello(5000);
            done = true;
        });
        // The service answers on this thread's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 15000);
        client.join();
        QVERIFY(connected);
        QVERIFY(!hello);
        service.Stop();
    }
};

QTEST_GUILESS_MAIN(TestServedRuns)
#include "test_servedruns.moc"
