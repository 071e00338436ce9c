// The watch service as a server runs it: build/quillmark --watch on a data
// folder of its own, converting through a real LibreOffice, until a signal.

#include "engine/formatlist.h"
#include "jobs/destination.h"
#include "watcher/watchlist.h"
#include "watcher/watchlock.h"
#include "watcher/watchservice.h"
#include "tests/common/offices.h"
#include "tests/common/serviceprocess.h"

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
