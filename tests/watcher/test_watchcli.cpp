// A running service (build/quillmark --watch on a data folder of its own,
// through a real LibreOffice) and the watch list changed beside it: watches
// added and removed from the command line, and rows written by hand that
// cannot run.

#include "app/profilefile.h"
#include "app/settings.h"
#include "tests/common/offices.h"
#include "tests/common/serviceprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
const QString Program = QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark");
const QString Fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");
const int ConversionWaitMs = 180000;

QString ReadText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

class TestWatchCli : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work;
    QString home;
    QString out; // what the service printed so far
    QString err;

    QString path(const QString &name) const { return work->filePath(name); }

    QProcessEnvironment environment() const {
        return ProgramEnvironment(home, work->path());
    }

    // A watch-list command run to its end from the work folder: its output.
    QString command(const QStringList &arguments, int exitCode = 0) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(work->path());
        process.start(Program, arguments);
        if (!process.waitForFinished(30000))
            return "(did not end)";
        const QString printed = QString::fromUtf8(process.readAllStandardOutput());
        if (process.exitCode() != exitCode)
            return "(exit code " + QString::number(process.exitCode()) + ") " +
                   QString::fromUtf8(process.readAllStandardError());
        return printed;
    }

    void start(QProcess &service) {
        service.setProcessEnvironment(environment());
        connect(&service, &QProcess::readyReadStandardOutput, this, [this, &service] {
            out += QString::fromLocal8Bit(service.readAllStandardOutput());
        });
        connect(&service, &QProcess::readyReadStandardError, this, [this, &service] {
            err += QString::fromLocal8Bit(service.readAllStandardError());
        });
        QVERIFY(StartServiceProcess(service, Program, {"--watch"}));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch service started"), 30000);
    }

    void stop(QProcess &service) {
        QVERIFY(TerminateService(service));
        QCOMPARE(service.exitCode(), 0);
        out += QString::fromLocal8Bit(service.readAllStandardOutput());
        err += QString::fromLocal8Bit(service.readAllStandardError());
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(home).isEmpty(), 5000);
    }

    QString dayLogs() const { return DayLogs(home); }

  private slots:
    void init() {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        home = path("home");
        QVERIFY(MakeServiceFolders(work->path()));
        for (const char *folder : {"in", "broken"})
            QVERIFY(QDir().mkpath(path(folder)));
        out.clear();
        err.clear();
    }
    void cleanup() { work.reset(); }

    // A service that runs no watch takes up the one added beside it within a
    // second, converts what is dropped into its folder, and drops it again
    // when it is removed.
    void watchAddedFromTheCommandLineIsFollowed() {
        QProcess service;
        const KillOnExit ended{service};
        start(service);
        QVERIFY(out.contains("0 watch(es) running"));

        const QString added = command({"--watch-add", "in", "--dest=out", "--mask=*.rtf"});
        QVERIFY2(added.startsWith("1\tchecked\t" + path("in") + "\t" + path("out") + "\t*.rtf\t"),
                 qPrintable(added));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch list read again: 1 watch(es) running"), 5000);
        QVERIFY(command({"--watch-list"}).trimmed().endsWith("\twatching"));

        QVERIFY(QFile::copy(Fixtures + "report.rtf", path("in/report.rtf")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path("out/report.htm")).size() > 0, ConversionWaitMs);

        QVERIFY(command({"--watch-remove", "1"}).startsWith("1\tchecked\t"));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch list read again: 0 watch(es) running"), 5000);
        stop(service);
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }

    // A watch that deletes its sources converts r(1).docx and r[1].docx to a
    // page each: the second never writes over the first one's page, whose
    // source is gone and could not give it again.
    void bracketedNameGetsAPageOfItsOwn() {
        TProfileFile(home + "/set.ini")
            .writeString(SettingsSection, KeyDeleteSourceAfterConversion, "1");
        QProcess service;
        const KillOnExit ended{service};
        start(service);
        QVERIFY(command({"--watch-add", "in", "--dest=out", "--mask=*.docx"}).startsWith("1\t"));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch list read again: 1 watch(es) running"), 5000);

        QVERIFY(QFile::copy(Fixtures + "commented.docx", path("in/r(1).docx")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path("in/r(1).docx")), ConversionWaitMs);
        const QString firstPage = ReadText(path("out/r(1).htm"));
        QVERIFY(firstPage.contains("Reviewed paragraph"));

        QVERIFY(QFile::copy(Fixtures + "report.docx", path("in/r[1].docx")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path("in/r[1].docx")), ConversionWaitMs);
        QVERIFY(ReadText(path("out/r[1].htm")).contains("Quarterly"));
        QCOMPARE(ReadText(path("out/r(1).htm")), firstPage);
        stop(service);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QCOMPARE(dayLogs().count("successfully convert"), 2);
    }

    // A row written by hand with a format that is none of the formats is
    // reported once, on the console and in the log, when the list is read;
    // the other row runs.
    void rowThatCannotRunIsReportedAndTheOthersRun() {
        QFile list(home + "/watcher.ini");
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("record count2=2\r\n");
        list.write("1\r\n" + path("in").toUtf8() + "\r\n" + path("out").toUtf8() +
                   "\r\n*.rtf\r\nNo\r\n8=Html Files(*.htm;*.html)\r\n");
        list.write("1\r\n" + path("broken").toUtf8() + "\r\n" + path("out2").toUtf8() +
                   "\r\n*.rtf\r\nNo\r\nHTML\r\n");
        list.close();
        QProcess service;
        const KillOnExit ended{service};
        start(service);
        QVERIFY(out.contains("1 watch(es) running"));
        const QString expected = "Error, " + home +
                                 "/watcher.ini row 2: the destination format "
                                 "\"HTML\" is not one of the formats (8=Html Files(*.htm;*.html)); "
                                 "the row is skipped";
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.contains(expected), qPrintable(err));

        QVERIFY(QFile::copy(Fixtures + "report.rtf", path("in/a.rtf")));
        QVERIFY(QFile::copy(Fixtures + "report.rtf", path("broken/b.rtf")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path("out/a.htm")).size() > 0, ConversionWaitMs);
        QTest::qWait(1500);
        stop(service);
        QVERIFY(!out.contains("List index out of bounds"));
        QVERIFY(!err.contains("List index out of bounds"));
        QCOMPARE(err.count('\n'), 1);
        QVERIFY(!QFileInfo::exists(path("out2")));
        QVERIFY2(dayLogs().contains(expected), qPrintable(dayLogs()));
    }

    // A list file that cannot be read (here a folder has taken its name) is
    // no empty list: the service says why, its watch goes on converting, and
    // a reload (SIGHUP) keeps it too.
    void unreadableListKeepsTheWatchesRunning() {
        QVERIFY(command({"--watch-add", "in", "--dest=out", "--mask=*.rtf"}).startsWith("1\t"));
        QProcess service;
        const KillOnExit ended{service};
        start(service);
        QVERIFY(out.contains("1 watch(es) running"));

        QVERIFY(QFile::remove(home + "/watcher.ini"));
        QVERIFY(QDir().mkdir(home + "/watcher.ini"));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("the watch list cannot be read: the 1 watch(es) "
                                              "running go on"),
                                 5000);
        QVERIFY2(err.contains("Error, " + home + "/watcher.ini cannot be read: "), qPrintable(err));
        QVERIFY(!out.contains("0 watch(es) running"));
        ::kill(pid_t(service.processId()), SIGHUP);
        QTRY_COMPARE_WITH_TIMEOUT(out.count("running go on"), 2, 5000);

        QVERIFY(QFile::copy(Fixtures + "report.rtf", path("in/report.rtf")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path("out/report.htm")).size() > 0, ConversionWaitMs);
        stop(service);
        QVERIFY(!out.contains("0 watch(es) running"));
    }
};

QTEST_GUILESS_MAIN(TestWatchCli)
#include "test_watchcli.moc"
