// The watch service as a server runs it: build/quillmark --watch on a data
// folder of its own, converting through a real LibreOffice, until a signal.

#include "engine/formatlist.h"
#include "jobs/destination.h"
#include "tests/common/offices.h"
#include "tests/common/serviceprocess.h"
#include "tests/common/smalltmpfs.h"
#include "tests/common/specialfiles.h"
#include "watcher/watchlist.h"
#include "watcher/watchlock.h"
#include "watcher/watchservice.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

namespace {
const QString Program = QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark");
const QString Fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");
const int ConversionWaitMs = 180000;

int successLines(const QString &text, const QString &source) {
    return int(text.count(QRegularExpression("successfully convert " +
                                             QRegularExpression::escape(source) + " to ")));
}
} // namespace

class TestWatchService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work;
    QString home;
    QString out; // what the service printed so far
    QString err;

    QString path(const QString &name) const { return work->filePath(name); }

    QString folderSpec(const QString &folder) const {
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = path(folder);
        return ComposeDestinationSpec(choice);
    }

    // watcher.ini with one checked watch per source folder, sub-folders included.
    void writeList(const QList<QPair<QString, QString>> &watches) {
        TFormatList formats;
        QString errorText;
        BuildFormatList(formats, errorText);
        TWatchList list;
        for (const auto &[source, destination] : watches) {
            QDir().mkpath(path(source));
            list.AddWatchRow(true, path(source), folderSpec(destination), "*.doc;*.docx;*.rtf", {},
                             "Yes", formats.at(0).DisplayText);
        }
        // Written beside and moved in, as an editor saves.
        SaveWatchList(home + "/watcher.ini.new", list);
        QFile::remove(home + "/watcher.ini");
        QVERIFY(QFile::rename(home + "/watcher.ini.new", home + "/watcher.ini"));
    }

    void start(QProcess &service, const QString &startedLine = "watch service started") {
        const QProcessEnvironment env = ProgramEnvironment(home, work->path());
        service.setProcessEnvironment(env);
        connect(&service, &QProcess::readyReadStandardOutput, this,
                [this, &service] { out += QString::fromLocal8Bit(service.readAllStandardOutput()); });
        connect(&service, &QProcess::readyReadStandardError, this,
                [this, &service] { err += QString::fromLocal8Bit(service.readAllStandardError()); });
        QVERIFY(StartServiceProcess(service, Program, {"--watch"}));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains(startedLine), 30000);
    }

    // What "quillmark --status" prints for the data folder.
    QString statusOutput() {
        QProcess status;
        status.setProcessEnvironment(ProgramEnvironment(home, work->path()));
        status.start(Program, {"--status"});
        if (!status.waitForFinished(30000))
            return {};
        return QString::fromLocal8Bit(status.readAllStandardOutput());
    }

    // What "quillmark --watch-list" prints for the data folder.
    QString watchListOutput() {
        QProcess listing;
        listing.setProcessEnvironment(ProgramEnvironment(home, work->path()));
        listing.start(Program, {"--watch-list"});
        if (!listing.waitForFinished(30000))
            return {};
        return QString::fromLocal8Bit(listing.readAllStandardOutput());
    }

    // SIGTERM: the service ends within 10 s with 0, and no office is left.
    void stop(QProcess &service) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(TerminateService(service));
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        out += QString::fromLocal8Bit(service.readAllStandardOutput());
        QVERIFY(out.contains("watch service stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(home).isEmpty(), 5000);
    }

  private slots:
    void init() {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        home = path("home");
        QVERIFY(MakeServiceFolders(work->path()));
        out.clear();
        err.clear();
    }
    void cleanup() { work.reset(); }

    // Twelve documents copied in, a third into a sub-folder: each is converted
    // once, the tree is repeated, a second service is refused, and SIGTERM ends
    // the service.
    void newDocumentsAreConvertedOnceUntilStopped() {
        writeList({{"in", "out"}});
        QFile settings(home + "/set.ini");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Velmora\\Quillmark]\r\nParallel Conversions=2\r\n");
        settings.close();
        QProcess service;
        const KillOnExit ended{service};
        start(service);

        QProcess second;
        second.setProcessEnvironment(service.processEnvironment());
        second.start(Program, {"/watch"});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAllStandardError().contains("a watch service already runs"),
                 qPrintable(err));

        QDir().mkpath(path("in/sub"));
        QStringList sources;
        const QStringList kinds = {"report.docx", "report.doc", "report.rtf"};
        for (int n = 0; n < 12; ++n) {
            const QString kind = kinds.at(n % 3);
            const QString name = QString("doc%1.%2").arg(n).arg(kind.section('.', 1));
            const QString source = path(n % 3 == 2 ? "in/sub/" + name : "in/" + name);
            QVERIFY(QFile::copy(Fixtures + kind, source));
            sources << source;
        }
        QTRY_VERIFY_WITH_TIMEOUT(out.count("successfully convert") >= 12, ConversionWaitMs);
        QTest::qWait(2000); // time for a second report of any file
        for (const QString &source : sources) {
            QCOMPARE(successLines(out, source), 1);
            QString page = source;
            page.replace(path("in"), path("out"));
            page = page.section('.', 0, -2) + ".htm";
            QVERIFY2(QFileInfo(page).size() > 0, qPrintable(page));
        }
        QCOMPARE(out.count("successfully convert"), 12);
        QVERIFY2(err.isEmpty(), qPrintable(err));

        stop(service);
        QCOMPARE(DayLogs(home).count("successfully convert"), 12);
    }

    // A folder made in a watched tree whose name holds line breaks and another
    // file's path: its document gets its own page, the other file stays.
    void folderNamedWithLineBreaksKeepsItsPage() {
        writeList({{"in", "out"}});
        const QString victim = path("victim.txt");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("precious data");
        file.close();
        QProcess service;
        const KillOnExit ended{service};
        start(service);

        const QString crafted = "a.docx\n" + victim + "\n8\n";
        QVERIFY(QFile::copy(Fixtures + "report.docx", path("in/a.docx")));
        QVERIFY(QDir().mkpath(path("in/" + crafted)));
        QVERIFY(QFile::copy(Fixtures + "report.docx", path("in/" + crafted + "/doc.docx")));
        QTRY_VERIFY_WITH_TIMEOUT(out.count("successfully convert") >= 2, ConversionWaitMs);
        stop(service);
        QCOMPARE(out.count("successfully convert"), 2);
        QVERIFY(!out.contains("Error"));
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("precious data"));
        QVERIFY(QFileInfo(path("out/a.htm")).size() > 0);
        QVERIFY(QFileInfo(path("out/" + crafted + "/doc.htm")).size() > 0);
    }

    // A FIFO in a watched folder, there at the start (the catch-up finds it)
    // or made while the service runs, is passed over with one line each, and
    // the documents around it convert; the service still stops at once.
    void aFifoInAWatchedFolderIsSkippedWithOneLine() {
        writeList({{"in", "out"}});
        QVERIFY(MakeFifo(path("in/before.docx")));
        QProcess service;
        const KillOnExit ended{service};
        start(service);

        QVERIFY(MakeFifo(path("in/pipe.docx")));
        QVERIFY(QFile::copy(Fixtures + "report.docx", path("in/a.docx")));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("successfully convert " + path("in/a.docx")),
                                 ConversionWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(out.count("Skipped ") >= 2, 10000);
        QTest::qWait(2000); // time for a second report of any file
        stop(service);
        for (const char *fifo : {"in/before.docx", "in/pipe.docx"})
            QCOMPARE(out.count("Skipped " + path(fifo) + ": it is not a regular file (a FIFO)"), 1);
        QCOMPARE(out.count("Skipped "), 2);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QVERIFY(!QFileInfo::exists(path("out/pipe.htm")));
    }

    // Names that are not UTF-8, as inotify gives them: a document of such a
    // name, and one in a folder of such a name moved in, are converted under
    // their names, the lines show the bytes as "\xff", and the sources deleted
    // after conversion are those files, not the one whose name their names
    // would become as text (U+FFFD twice), which has its page already.
    void namesThatAreNotUtf8AreConverted() {
        writeList({{"in", "out"}});
        QFile settings(home + "/set.ini");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[Velmora\\Quillmark]\r\nDelete Source File After Conversion=1\r\n");
        settings.close();
        namespace fs = std::filesystem;
        const auto raw = [this](const QByteArray &relative) {
            return fs::path((QFile::encodeName(work->path()) + '/' + relative).toStdString());
        };
        const QByteArray decoy = "bad\xEF\xBF\xBD\xEF\xBF\xBD";
        QVERIFY(fs::copy_file(Fixtures.toStdString() + "report.rtf", raw("in/" + decoy + ".docx")));
        QVERIFY(fs::create_directories(raw("out")));
        QVERIFY(fs::copy_file(Fixtures.toStdString() + "report.rtf", raw("out/" + decoy + ".htm")));
        QVERIFY(fs::create_directories(raw("outside/d\xe9")));
        QVERIFY(
            fs::copy_file(Fixtures.toStdString() + "report.docx", raw("outside/bad\xff\xfe.docx")));
        QVERIFY(
            fs::copy_file(Fixtures.toStdString() + "report.docx", raw("outside/d\xe9/r\xff.docx")));
        QProcess service;
        const KillOnExit ended{service};
        start(service);

        fs::rename(raw("outside/bad\xff\xfe.docx"), raw("in/bad\xff\xfe.docx"));
        fs::rename(raw("outside/d\xe9"), raw("in/d\xe9"));
        QTRY_VERIFY_WITH_TIMEOUT(out.count("successfully convert") >= 2, ConversionWaitMs);
        QTest::qWait(2000); // time for a second report of either
        stop(service);
        const QString shown =
            path("in") + "/bad\\xff\\xfe.docx to " + path("out") + "/bad\\xff\\xfe.htm";
        QVERIFY2(out.contains("successfully convert " + shown), qPrintable(out));
        QVERIFY2(out.contains("successfully convert " + path("in") + "/d\\xe9/r\\xff.docx to " +
                              path("out") + "/d\\xe9/r\\xff.htm"),
                 qPrintable(out));
        QCOMPARE(out.count("successfully convert"), 2);
        QVERIFY2(!out.contains("Error"), qPrintable(out));
        QVERIFY(DayLogs(home).contains("successfully convert " + shown));
        for (const QByteArray page :
             {QByteArray("out/bad\xff\xfe.htm"), QByteArray("out/d\xe9/r\xff.htm")})
            QVERIFY2(fs::file_size(raw(page)) > 0, page.constData());
        QVERIFY(fs::is_directory(raw("out/bad\xff\xfe_files")));
        QVERIFY(!fs::exists(raw("in/bad\xff\xfe.docx")));
        QVERIFY(!fs::exists(raw("in/d\xe9/r\xff.docx")));
        QVERIFY(fs::exists(raw("in/" + decoy + ".docx")));
    }

    // A folder with two documents, one in a sub-folder, moved into a watched
    // folder by one rename: both are converted once.
    void aFolderMovedInHasItsDocumentsConvertedOnce() {
        writeList({{"in", "out"}});
        QVERIFY(QDir().mkpath(path("outside/batch/inner")));
        QVERIFY(QFile::copy(Fixtures + "report.docx", path("outside/batch/one.docx")));
        QVERIFY(QFile::copy(Fixtures + "report.docx", path("outside/batch/inner/two.docx")));
        QProcess service;
        const KillOnExit ended{service};
        start(service);

        QVERIFY(QDir().rename(path("outside/batch"), path("in/batch")));
        QTRY_VERIFY_WITH_TIMEOUT(out.count("successfully convert") >= 2, ConversionWaitMs);
        QTest::qWait(2000); // time for a second report of either
        stop(service);
        QCOMPARE(successLines(out, path("in/batch/one.docx")), 1);
        QCOMPARE(successLines(out, path("in/batch/inner/two.docx")), 1);
        QCOMPARE(out.count("successfully convert"), 2);
        QVERIFY(QFileInfo(path("out/batch/one.htm")).size() > 0);
        QVERIFY(QFileInfo(path("out/batch/inner/two.htm")).size() > 0);
    }

    // A window runs the watches when the service starts: the service serves
    // runs but starts no watch while the window has them, then takes them
    // over and converts, once, what came meanwhile.
    void aWindowsWatchesAreTakenOverWhenItEnds() {
        writeList({{"in", "out"}});
        auto window = std::make_unique<TWatchLock>(home);
        QString error;
        QVERIFY2(window->TryTake(TWatchHolderKind::Window, error), qPrintable(error));
        QProcess service;
        const KillOnExit ended{service};
        start(service, "serving command-line runs");
        const QString pid = QString::number(QCoreApplication::applicationPid());
        QVERIFY2(out.contains("run in another Quillmark process (pid " + pid + ")"), qPrintable(out));
        QVERIFY(!out.contains("watch service started"));
        QVERIFY2(statusOutput().contains("watches running: 0"), qPrintable(statusOutput()));

        const QString source = path("in/meanwhile.docx");
        QVERIFY(QFile::copy(Fixtures + "report.docx", source));
        window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watches taken over for"), 10000);
        QVERIFY2(out.contains("watches taken over for " + home + "/watcher.ini: 1 watch(es) running"),
                 qPrintable(out));
        QTRY_COMPARE_WITH_TIMEOUT(successLines(out, source), 1, ConversionWaitMs);
        QVERIFY(QFileInfo(path("out/meanwhile.htm")).size() > 0);
        QCOMPARE(WatchLockHolder(home)->Kind, TWatchHolderKind::Service);
        QCOMPARE(WatchLockHolder(home)->ProcessId, service.processId());
        QVERIFY2(err.isEmpty(), qPrintable(err));
        stop(service);
        QCOMPARE(successLines(DayLogs(home), source), 1);
        QVERIFY(!WatchLockHolder(home));
    }

    // watcher.ini rewritten while the service runs: the new watch starts, the
    // one that is gone stops.
    void aChangedListIsFollowed() {
        writeList({{"first", "out1"}});
        QProcess service;
        const KillOnExit ended{service};
        start(service);

        writeList({{"second", "out2"}});
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch list read again"), 10000);
        QVERIFY(QFile::copy(Fixtures + "report.rtf", path("second/late.rtf")));
        QVERIFY(QFile::copy(Fixtures + "report.rtf", path("first/ignored.rtf")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path("out2/late.htm")).size() > 0, ConversionWaitMs);
        QTest::qWait(1500);
        QVERIFY(!QFileInfo::exists(path("out1/ignored.htm")));
        stop(service);
    }

    // A watched folder that goes away is said once, and --status and
    // --watch-list say so, not "watching"; once it is back it is watched
    // again: a document copied in is converted.
    void aWatchedFolderThatGoesAwayIsSaidSoUntilItIsBack() {
        writeList({{"in", "out"}});
        QProcess service;
        const KillOnExit ended{service};
        start(service);
        const QString gone = "Error, the watched folder " + path("in") +
                             " is gone: it is watched again once it is back";
        const QString goneStatus = "of them, watching a folder that is gone: 1";
        QVERIFY(QDir().rename(path("in"), path("in.old")));
        QTRY_VERIFY_WITH_TIMEOUT(err.contains(gone), 10000);
        QVERIFY2(statusOutput().contains("watches running: 1\n" + goneStatus),
                 qPrintable(statusOutput()));
        QVERIFY2(watchListOutput().endsWith("\tthe folder is gone\n"),
                 qPrintable(watchListOutput()));

        QVERIFY(QDir().mkpath(path("in")));
        QTRY_VERIFY_WITH_TIMEOUT(
            out.contains("the watched folder " + path("in") + " is back: it is watched again"),
            10000);
        QVERIFY(QFile::copy(Fixtures + "report.docx", path("in/back.docx")));
        QTRY_VERIFY_WITH_TIMEOUT(successLines(out, path("in/back.docx")) == 1, ConversionWaitMs);
        QVERIFY(!statusOutput().contains(goneStatus));
        QVERIFY2(watchListOutput().endsWith("\twatching\n"), qPrintable(watchListOutput()));
        stop(service);
        QCOMPARE(err.count(gone), 1);
    }

    // A set.ini far larger than a settings file holds is not read: the
    // service says so once, serves with the defaults, and leaves the file as
    // it was; SIGHUP reads it again, and says so again.
    void anOversizedSettingsFileIsSaidAndLeftAlone() {
        const QString settings = home + "/set.ini";
        {
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Velmora\\Quillmark]\r\nParallel Conversions=3\r\n;");
            QVERIFY(file.resize(qint64(50) * 1024 * 1024));
        }
        const QDateTime modified = QFileInfo(settings).lastModified();
        QProcess service;
        const KillOnExit ended{service};
        start(service);
        const QString told = "Error, " + settings +
                             " cannot be read: it is 50.0 MB, more than a settings file holds "
                             "(1.0 MB); it is left as it was";
        QTRY_COMPARE_WITH_TIMEOUT(err.count(told), 1, 10000);
        ::kill(pid_t(service.processId()), SIGHUP);
        QTRY_COMPARE_WITH_TIMEOUT(err.count(told), 2, 10000);
        stop(service);
        QCOMPARE(QFileInfo(settings).size(), qint64(50) * 1024 * 1024);
        QCOMPARE(QFileInfo(settings).lastModified(), modified);
    }

    // A data folder that cannot be written (a read-only mount) keeps the
    // service from starting, and it says why, naming the lock file and the
    // system's reason: it is no other service, and --status says none runs.
    // A lock file left there from before changes nothing.
    void aDataFolderThatCannotBeWrittenIsSaidSo_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("lockFileThere");
        QTest::addColumn<QString>("expected");
        const QString made = "Error, the data folder {home}/ cannot be written: the service's lock "
                             "file {home}/watch-service.lock cannot be made there: Read-only file "
                             "system";
        const QString opened = "Error, the service's lock file {home}/watch-service.lock cannot be "
                               "opened for writing: Read-only file system";
        QTest::newRow("--watch") << "--watch" << false << made;
        QTest::newRow("--serve") << "--serve" << false << made;
        QTest::newRow("--watch, a lock file there") << "--watch" << true << opened;
        QTest::newRow("--serve, a lock file there") << "--serve" << true << opened;
    }
    void aDataFolderThatCannotBeWrittenIsSaidSo() {
        QFETCH(QString, option);
        QFETCH(bool, lockFileThere);
        QFETCH(QString, expected);
        TSmallTmpfs disk;
        QString why;
        if (!disk.MountOn(home, why, "256k"))
            QSKIP(qPrintable(why));
        if (lockFileThere) {
            QFile lock(home + "/watch-service.lock");
            QVERIFY(lock.open(QIODevice::WriteOnly));
        }
        QVERIFY2(disk.RemountReadOnly(why), qPrintable(why));
        QProcess service;
        const KillOnExit ended{service};
        service.setProcessEnvironment(ProgramEnvironment(home, work->path()));
        service.start(Program, {option});
        QVERIFY(service.waitForFinished(30000));
        const QString printed = QString::fromLocal8Bit(service.readAllStandardOutput() +
                                                       service.readAllStandardError());
        QCOMPARE(service.exitCode(), 1);
        QCOMPARE(printed.trimmed(), expected.replace("{home}", home));

        QProcess status;
        status.setProcessEnvironment(ProgramEnvironment(home, work->path()));
        status.start(Program, {"--status"});
        QVERIFY(status.waitForFinished(30000));
        QCOMPARE(status.exitCode(), 3);
        QVERIFY(QString::fromLocal8Bit(status.readAllStandardOutput())
                    .startsWith("No Quillmark service runs for the data folder " + home));
    }

    // Whoever asks whether a service runs (--status, the window) never keeps
    // one from starting, however often it asks.
    void askingWhetherAServiceRunsNeverKeepsOneFromStarting() {
        std::atomic<bool> asking = true;
        std::atomic<int> answeredRunning = 0;
        std::thread asker([&] {
            while (asking)
                answeredRunning += IsServiceRunning(home) ? 1 : 0;
        });
        const auto stopAsking = qScopeGuard([&] {
            asking = false;
            asker.join();
        });
        for (int round = 0; round < 10; ++round) {
            QProcess service;
            const KillOnExit ended{service};
            service.setProcessEnvironment(ProgramEnvironment(home, work->path()));
            QVERIFY(StartServiceProcess(service, Program, {"--serve"}));
            QByteArray printed;
            while (!printed.contains("service started") && service.state() == QProcess::Running)
                if (service.waitForReadyRead(30000))
                    printed += service.readAllStandardOutput();
            printed += service.readAllStandardOutput();
            QVERIFY2(printed.contains("service started"),
                     qPrintable(printed + service.readAllStandardError()));
            const int answersBefore = answeredRunning;
            QTRY_VERIFY(answeredRunning > answersBefore);
            QVERIFY(TerminateService(service));
            QCOMPARE(service.exitCode(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestWatchService)
#include "test_watchservice.moc"
