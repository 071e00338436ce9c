// Command-line runs served by a running service: build/quillmark --serve on a
// data folder of its own, and runs of the same folder handing it their files,
// all through a real LibreOffice.

#include "app/profilefile.h"
#include "app/servicechannel.h"
#include "app/settings.h"
#include "engine/libreoffice.h"
#include "tests/common/offices.h"
#include "tests/common/serviceprocess.h"
#include "tests/common/specialfiles.h"
#include "watcher/watchservice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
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
const QString Samples = QStringLiteral(QUILLMARK_SOURCE_DIR "/samples/");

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

// How many "successfully convert" lines of the day logs name each page.
QHash<QString, int> successLinesByPage(const QString &logs) {
    static const QRegularExpression success(R"(successfully convert .+ to (.+?)\r?$)",
                                            QRegularExpression::MultilineOption);
    QHash<QString, int> lines;
    for (auto match = success.globalMatch(logs); match.hasNext();)
        ++lines[match.next().captured(1)];
    return lines;
}

QString FileText(const QString &file) {
    QFile opened(file);
    return opened.open(QIODevice::ReadOnly) ? QString::fromUtf8(opened.readAll()) : QString();
}

QByteArray frame(const QByteArray &body) {
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), length.data());
    return length + body;
}

QByteArray helloFrame() {
    return frame(R"({"type":"hello","version":1})");
}

// A connection of the test's own to the service: it says what it is told to,
// or nothing.
std::unique_ptr<QLocalSocket> connectRaw(const QString &socketPath) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// Says hello and waits for the service's hello: the connection is a run the
// service serves, or lets wait for its turn.
bool sayHello(QLocalSocket &socket) {
    socket.write(helloFrame());
    if (!socket.waitForBytesWritten(5000))
        return false;
    QByteArray reply;
    QDeadlineTimer deadline(10000);
    while (!reply.contains("\"type\":\"hello\"") && !deadline.hasExpired())
        if (socket.waitForReadyRead(int(deadline.remainingTime())))
            reply += socket.readAll();
    return reply.contains("\"type\":\"hello\"");
}

// The program folder of the office, with an soffice.bin that waits until the
// file "open" is there before it starts the real one: an office whose start
// the test ends when it likes.
QString makeGatedOffice(const QString &folder) {
    const QString office = OfficeProgramFolder();
    if (office.isEmpty() || !QDir().mkpath(folder))
        return {};
    for (const QFileInfo &entry :
         QDir(office).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry.fileName() != "soffice.bin" &&
            !QFile::link(entry.absoluteFilePath(), folder + "/" + entry.fileName()))
            return {};
    }
    QFile script(folder + "/soffice.bin");
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(folder) +
                 "/open' ]; do sleep 0.05; done\nexec '" + QFile::encodeName(office) +
                 "soffice.bin' \"$@\"\n");
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    return folder;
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

    void startService(QProcess &service, const QProcessEnvironment &extra = {}) {
        QProcessEnvironment env = environment(home);
        env.insert(extra);
        service.setProcessEnvironment(env);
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

    // samples/: the sample documents, each also copied under other names
    // (letter-1.doc and on).
    void makeSampleSources(int copies) {
        QDir().mkpath(path("samples"));
        const QStringList kinds = {"letter.doc", "notes.rtf", "report.docx", "more/minutes.docx"};
        for (const QString &kind : kinds) {
            const QFileInfo sample(Samples + kind);
            QVERIFY(QFile::copy(sample.filePath(), path("samples/" + sample.fileName())));
            for (int copy = 1; copy <= copies; ++copy) {
                const QString name = QString("%1-%2.%3")
                                         .arg(sample.completeBaseName())
                                         .arg(copy)
                                         .arg(sample.suffix());
                QVERIFY(QFile::copy(sample.filePath(), path("samples/" + name)));
            }
        }
    }

    // An RTF document of that many paragraphs, which takes the office a while.
    static void writeLongDocument(const QString &file, int paragraphs) {
        QByteArray text = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Serif;}}\\f0\\fs24\n";
        for (int at = 0; at < paragraphs; ++at)
            text += "\\par Paragraph " + QByteArray::number(at) +
                    " of a long document, with words enough to fill a line of the page.\n";
        QFile document(file);
        QVERIFY(document.open(QIODevice::WriteOnly));
        QVERIFY(document.write(text + "}") > 0);
    }

    // Waits until the service converts nothing, has nothing queued and serves
    // no run but the one asking.
    void waitUntilServiceIdle() {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const RunResult status = run({"--status"}, home);
            QCOMPARE(status.exitCode, 0);
            if (status.out.contains("offices: 0 busy") &&
                status.out.contains("queued: 0 files of 0 command-line runs"))
                return;
            QVERIFY2(waited.elapsed() < 240000, qPrintable(status.out));
            QTest::qWait(100);
        }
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

    // Waits until the service's status holds the text.
    void waitForStatus(const QString &text) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const RunResult status = run({"--status"}, home);
            QCOMPARE(status.exitCode, 0);
            if (status.out.contains(text))
                return;
            QVERIFY2(waited.elapsed() < 120000, qPrintable(status.out));
            QTest::qWait(50);
        }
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
        QList<qint64> processIds;
        for (const QStringList &arguments : threeRuns()) {
            runs << std::make_shared<QProcess>();
            start(*runs.last(), arguments, home);
            QVERIFY(runs.last()->waitForStarted());
            processIds << runs.last()->processId();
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
        // The broken file's error line is in error.log once, as its run's.
        const QString errors = FileText(home + "/error.log");
        QCOMPARE(errors.count("Cann't convert " + path("in/broken.docx") + "!"), 1);
        QVERIFY2(errors.contains(QString("[process %1 started ").arg(processIds.at(1))),
                 qPrintable(errors));
        stopService(service);
        QCOMPARE(run({"--status"}, home).exitCode, 3);
    }

    // Files whose run never reads the answers: the service logs each in the
    // run's name, as the run asked (into the files or not), and deletes the
    // converted source when the run asked for that.
    void theServiceLogsTheFilesOfARunThatReadsNothing_data() {
        QTest::addColumn<bool>("createLogFile");
        QTest::addColumn<bool>("deleteSource");
        QTest::newRow("logged") << true << false;
        QTest::newRow("without log files") << false << false;
        QTest::newRow("source deleted") << true << true;
    }
    void theServiceLogsTheFilesOfARunThatReadsNothing() {
        QFETCH(bool, createLogFile);
        QFETCH(bool, deleteSource);
        QProcess service;
        const KillOnExit ended{service};
        startService(service);

        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        QLocalSocket socket;
        socket.connectToServer(ServiceSocketPath(home));
        QVERIFY(socket.waitForConnected(5000));
        const TServedRun terms{TLogWriter::ThisProcess(), 3, createLogFile, deleteSource};
        QVERIFY(QDir().mkpath(path("out")));
        ConversionRequest request;
        request.formatCode = "8";
        int id = 0;
        for (const QString &source : {"good.docx", "broken.docx"}) {
            request.source = path("in/" + source);
            request.destination = path("out/" + QFileInfo(source).completeBaseName() + ".htm");
            socket.write(FrameMessage(ConvertMessage(++id, request, terms)));
        }
        QVERIFY(socket.waitForBytesWritten(5000));
        QString status;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (status = run({"--status"}, home).out).contains("since start: 1 converted, 1 failed"),
            qPrintable(status), 120000);

        QVERIFY(QFileInfo(path("out/good.htm")).size() > 0);
        QCOMPARE(QFileInfo::exists(path("in/good.docx")), !deleteSource);
        QVERIFY(QFileInfo::exists(path("in/broken.docx")));
        const QString logs = DayLogs(home);
        const int expected = createLogFile ? 1 : 0;
        QCOMPARE(logs.count("successfully convert " + path("in/good.docx") + " to " +
                            path("out/good.htm")),
                 expected);
        QCOMPARE(logs.count("Cann't convert " + path("in/broken.docx") + "!"), expected);
        const QString errors = FileText(home + "/error.log");
        QCOMPARE(errors.count("Cann't convert " + path("in/broken.docx") + "!"), expected);
        if (createLogFile)
            QVERIFY2(errors.contains(QString("[process %1 started ").arg(::getpid())) &&
                         errors.contains(", batch 3]"),
                     qPrintable(errors));
        socket.abort();
        stopService(service);
    }

    // A served run with sources that are no regular files prints what it
    // prints alone: an error line each, which never reaches the service, and
    // the good file converted. Neither the run nor the service waits.
    void servedRunWithSourcesThatAreNoRegularFiles() {
        QVERIFY(MakeFifo(path("in/pipe.docx")));
        const QStringList arguments{path("in/pipe.docx"), path("in/good.docx"), "/dev/zero",
                                    "--dest=" + path("out")};
        const RunResult alone = run(QStringList(arguments) << "--no-service", path("alone-home"));
        QCOMPARE(alone.exitCode, 2);

        QProcess service;
        const KillOnExit ended{service};
        startService(service);
        QProcess runProcess;
        start(runProcess, arguments, home);
        const bool finished = runProcess.waitForFinished(120000);
        if (!finished) {
            runProcess.kill();
            runProcess.waitForFinished();
        }
        QVERIFY2(finished, "the served run did not end");
        const RunResult served = finish(runProcess);
        QCOMPARE(served.exitCode, alone.exitCode);
        QCOMPARE(withoutTimes(served.err), withoutTimes(alone.err));
        QVERIFY2(served.err.contains("Error, Cann't convert " + path("in/pipe.docx") +
                                     "! Error Reason is it is not a regular file (a FIFO)"),
                 qPrintable(served.err));
        QVERIFY2(served.err.contains("Error, Cann't convert /dev/zero! Error Reason is it is not "
                                     "a regular file (a character device)"),
                 qPrintable(served.err));
        QCOMPARE(sortedLines(withoutTimes(served.out)), sortedLines(withoutTimes(alone.out)));
        const RunResult status = run({"--status"}, home);
        QVERIFY2(status.out.contains("since start: 1 converted, 0 failed"), qPrintable(status.out));
        stopService(service);
    }

    // A FIFO handed to the service as a file to convert (by a run of an older
    // version, or one made after the run looked) fails at once with its kind:
    // the office never waits for a writer, and the service goes on serving.
    void theServiceRefusesAFifoAtOnce() {
        QVERIFY(MakeFifo(path("in/pipe.docx")));
        QProcess service;
        const KillOnExit ended{service};
        startService(service);

        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        QLocalSocket socket;
        socket.connectToServer(ServiceSocketPath(home));
        QVERIFY(socket.waitForConnected(5000));
        const TServedRun terms{TLogWriter::ThisProcess(), 3, true, false};
        QVERIFY(QDir().mkpath(path("out")));
        ConversionRequest request;
        request.formatCode = "8";
        request.source = path("in/pipe.docx");
        request.destination = path("out/pipe.htm");
        socket.write(FrameMessage(ConvertMessage(1, request, terms)));
        QVERIFY(socket.waitForBytesWritten(5000));
        // Well within the conversion's bound of 120 s, after which a waiting
        // office would be ended.
        QString status;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (status = run({"--status"}, home).out).contains("since start: 0 converted, 1 failed"),
            qPrintable(status), 60000);
        QVERIFY2(DayLogs(home).contains("Error, Cann't convert " + path("in/pipe.docx") +
                                        "! Error Reason is it is not a regular file (a FIFO)"),
                 qPrintable(DayLogs(home)));
        socket.abort();
        const RunResult after = run({path("in/good.docx"), "--dest=" + path("out")}, home);
        QCOMPARE(after.exitCode, 0);
        QVERIFY(QFileInfo(path("out/good.htm")).size() > 0);
        stopService(service);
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
    // run of its own, and says and counts the files it did not reach as that
    // run does; the service goes on and serves the next run.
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
        const int converted = int(result.out.count("successfully convert"));
        QVERIFY2(converted < files, qPrintable(result.out));
        QCOMPARE(result.exitCode, files - converted);
        QVERIFY2(result.err.contains("Error, conversion stopped by"), qPrintable(result.err));
        QVERIFY2(result.err.contains(QString("%1 files: %2 converted, 0 failed, %3 not converted "
                                             "(stopped) in ")
                                         .arg(files)
                                         .arg(converted)
                                         .arg(files - converted)),
                 qPrintable(result.err));

        QCOMPARE(service.state(), QProcess::Running);
        const RunResult next = run({path("in/good.docx"), "--dest=" + path("out2")}, home);
        QCOMPARE(next.exitCode, 0);
        QVERIFY(QFileInfo(path("out2/good.htm")).size() > 0);
        stopService(service);
    }

    // A stop (SIGINT, SIGTERM, SIGHUP) while the service's office is still
    // starting ends the run at once: the files it handed over are dropped by
    // the service, and the run counts them, with the rest, as not reached.
    void aStopWhileTheServiceOfficeStartsEndsTheRun_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
    }
    void aStopWhileTheServiceOfficeStartsEndsTheRun() {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        const int files = 12;
        makeManySources(files);
        const QString gated = makeGatedOffice(path("gated"));
        if (gated.isEmpty())
            QSKIP("no office to wrap");
        QProcess service;
        const KillOnExit ended{service};
        QProcessEnvironment office;
        office.insert("QUILLMARK_OFFICE_PROGRAM", gated);
        startService(service, office);

        QProcess runProcess;
        start(runProcess, {path("many/*.docx"), "--dest=" + path("out"), "-j", "3"}, home);
        waitForStatus("queued: 3 files of 1 command-line runs");
        ::kill(pid_t(runProcess.processId()), signalNumber);
        // The office waits for the gate the whole time: a run that waited
        // for it would not end before its start gave up (a minute).
        QVERIFY2(runProcess.waitForFinished(45000), "the run waits for the service's office");
        const RunResult result = finish(runProcess);
        QCOMPARE(result.exitCode, files);
        QVERIFY2(result.err.contains("Error, conversion stopped by " + name),
                 qPrintable(result.err));
        QVERIFY2(result.err.contains(QString("%1 files: 0 converted, 0 failed, %1 not converted "
                                             "(stopped) in ")
                                         .arg(files)),
                 qPrintable(result.err));
        waitForStatus("queued: 0 files of 0 command-line runs");

        // Once its office is up the service converts the next run's file, and
        // none of the stopped run's.
        QFile gate(gated + "/open");
        QVERIFY(gate.open(QIODevice::WriteOnly));
        gate.close();
        const RunResult next = run({path("in/good.docx"), "--dest=" + path("out2")}, home);
        QCOMPARE(next.exitCode, 0);
        QVERIFY(QFileInfo(path("out2/good.htm")).size() > 0);
        waitForStatus("since start: 1 converted, 0 failed");
        QCOMPARE(QDir(path("out")).entryList({"*.htm"}), QStringList());
        stopService(service);
    }

    // A service that stops answering (SIGSTOP) once the run's first page is
    // reported: after a conversion's bound and the margin the run says so and
    // converts the rest with offices of its own, every file once.
    void aRunLeavesAServiceThatStopsAnswering() {
        const int files = 10;
        makeManySources(files);
        QDir().mkpath(home);
        TProfileFile settings(home + "/set.ini");
        QVERIFY(settings.writeString(SettingsSection, KeyConversionTimeout, "10"));
        QProcess service;
        const KillOnExit ended{service};
        startService(service);

        QProcess runProcess;
        const QString out = startManyUntilFirstConverted(runProcess);
        QVERIFY2(out.contains("successfully convert"), qPrintable(out));
        // Killed at the end, or by the guard should a check fail.
        ::kill(pid_t(service.processId()), SIGSTOP);

        // A service that holds its socket and says nothing is named by it.
        const RunResult status = run({"--status"}, home);
        QCOMPARE(status.exitCode, 1);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        QVERIFY2(status.err.contains("does not answer: " + ServiceSocketPath(home) + ": "),
                 qPrintable(status.err));

        RunResult result = finish(runProcess);
        result.out.prepend(out);
        QCOMPARE(result.exitCode, 0);
        const QString line = QString("The Quillmark service (pid %1) has not answered for %2 s; "
                                     "the run converts its remaining files itself.")
                                 .arg(service.processId())
                                 .arg(10 + ServiceSilenceMarginSeconds);
        QCOMPARE(result.err.count(line), 1);
        const QHash<QString, int> lines = successLinesByPage(DayLogs(home));
        for (int at = 0; at < files; ++at) {
            const QString source = path(QString("many/doc%1.docx").arg(at));
            const QString page = path(QString("out/doc%1.htm").arg(at));
            QCOMPARE(result.out.count("successfully convert " + source + " to"), 1);
            QVERIFY(QFileInfo(page).size() > 0);
            QCOMPARE(lines.value(page), 1);
        }
        QCOMPARE(lines.size(), files);
        ::kill(pid_t(service.processId()), SIGKILL);
        QVERIFY(service.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(path("tmp")).isEmpty(), 15000);
    }

    // Connections that say nothing, or stop in the middle of a message, are
    // closed after a few seconds, and never keep a run or a question out.
    void idleConnectionsKeepNoRunOut() {
        QProcess service;
        const KillOnExit ended{service};
        startService(service);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int at = 0; at < 100; ++at) {
            idle.push_back(connectRaw(ServiceSocketPath(home)));
            QVERIFY(idle.back());
            // Every other one sends half a hello.
            if (at % 2 == 1) {
                idle.back()->write(helloFrame().left(9));
                QVERIFY(idle.back()->waitForBytesWritten(5000));
            }
        }

        const RunResult served =
            run({path("in/good.docx"), "--dest=" + path("out"), "--verbose"}, home);
        QCOMPARE(served.exitCode, 0);
        QVERIFY2(served.out.contains(QString("Converting through the Quillmark service (pid %1)")
                                         .arg(service.processId())),
                 qPrintable(served.out));
        QCOMPARE(served.err.count("did not take this run"), 0);
        const RunResult status = run({"--status"}, home);
        QCOMPARE(status.exitCode, 0);
        QVERIFY2(status.out.contains(QString("running, pid %1").arg(service.processId())),
                 qPrintable(status.out));
        QVERIFY2(status.out.contains("since start: 1 converted"), qPrintable(status.out));

        // Each is told why, and closed.
        for (const auto &socket : idle) {
            QByteArray said;
            QDeadlineTimer deadline(30000);
            while (socket->state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
                socket->waitForReadyRead(100);
                said += socket->readAll();
            }
            said += socket->readAll();
            QCOMPARE(socket->state(), QLocalSocket::UnconnectedState);
            QVERIFY2(said.contains("no whole message within 5 s"), said.constData());
        }
        QCOMPARE(service.state(), QProcess::Running);
        QCOMPARE(run({"--status"}, home).exitCode, 0);
        stopService(service);
    }

    // Runs beyond the ones the service converts for at once wait for their
    // turn, first come first served, and say so; questions are answered
    // meanwhile.
    void runsBeyondTheCapWaitTheirTurn() {
        QProcess service;
        const KillOnExit ended{service};
        startService(service);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path("run")));
        std::vector<std::unique_ptr<QLocalSocket>> served;
        for (int at = 0; at < MaxServedRuns; ++at) {
            served.push_back(connectRaw(ServiceSocketPath(home)));
            QVERIFY(served.back() && sayHello(*served.back()));
        }

        QProcess first;
        start(first, {path("in/good.docx"), "--dest=" + path("out1"), "--verbose"}, home);
        waitForStatus("waiting for their turn: 1 command-line runs");
        QProcess second;
        start(second, {path("in/notes.rtf"), "--dest=" + path("out2"), "--verbose"}, home);
        waitForStatus("waiting for their turn: 2 command-line runs");

        // One place frees: the first run takes it, and the second the first's.
        served.pop_back();
        const RunResult firstResult = finish(first);
        const RunResult secondResult = finish(second);
        QCOMPARE(firstResult.exitCode, 0);
        QCOMPARE(secondResult.exitCode, 0);
        QVERIFY(QFileInfo(path("out1/good.htm")).size() > 0);
        QVERIFY(QFileInfo(path("out2/notes.htm")).size() > 0);
        const QString logs = DayLogs(home);
        const qsizetype firstLine = logs.indexOf("successfully convert " + path("in/good.docx"));
        const qsizetype secondLine = logs.indexOf("successfully convert " + path("in/notes.rtf"));
        QVERIFY2(firstLine >= 0 && secondLine > firstLine, qPrintable(logs));

        const QString pid = QString::number(service.processId());
        for (const auto &[result, place] :
             {std::pair{firstResult, 1}, std::pair{secondResult, 2}}) {
            QVERIFY2(result.err.contains(QString("waiting for a turn at the Quillmark service (pid "
                                                 "%1, number %2 in line)")
                                             .arg(pid)
                                             .arg(place)),
                     qPrintable(result.err));
            QVERIFY2(result.out.contains("Converting through the Quillmark service (pid " + pid),
                     qPrintable(result.out));
        }
        waitForStatus("since start: 2 converted, 0 failed");
        served.clear();
        stopService(service);
    }

    // A served run killed (SIGKILL) once its first page is reported, long
    // documents in progress at the service: every page the service writes
    // for it, before the kill and after, has its line in the day log, once.
    void everyPageOfAKilledRunHasItsLine() {
        makeSampleSources(6);
        QDir().mkpath(path("long"));
        for (int at = 1; at <= 3; ++at)
            writeLongDocument(path(QString("long/long-%1.rtf").arg(at)), 4000);
        QProcess service;
        const KillOnExit ended{service};
        startService(service);

        // The sample letter first, and the long documents right behind it,
        // handed to the service together.
        QProcess runProcess;
        start(runProcess,
              {path("samples/letter.doc"), path("long/*.rtf"), path("samples/*.docx"),
               path("samples/*.rtf"), path("samples/letter-*.doc"), "--dest=" + path("out"), "-j",
               "3"},
              home);
        QString out;
        while (!out.contains("successfully convert") && runProcess.waitForReadyRead(120000))
            out += QString::fromLocal8Bit(runProcess.readAllStandardOutput());
        QVERIFY2(out.contains("successfully convert"), qPrintable(out));
        ::kill(pid_t(runProcess.processId()), SIGKILL);
        QVERIFY(runProcess.waitForFinished(10000));
        out += QString::fromLocal8Bit(runProcess.readAllStandardOutput());
        waitUntilServiceIdle();

        const QStringList pages = QDir(path("out")).entryList({"*.htm"}, QDir::Files);
        QVERIFY2(pages.size() > out.count("successfully convert"),
                 qPrintable("the service wrote no page after the kill: " + pages.join(' ')));
        const QHash<QString, int> lines = successLinesByPage(DayLogs(home));
        for (const QString &page : pages)
            QCOMPARE(lines.value(path("out/" + page)), 1);
        QCOMPARE(lines.size(), pages.size());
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
