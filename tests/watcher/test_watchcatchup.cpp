// The watch service across restarts, as systemd runs it: build/quillmark
// --watch on a data folder of its own, stopped, killed and started again,
// converting through a real LibreOffice. What lay in a watched folder without
// a current page when a watch starts is converted once; nothing twice.

#include "engine/formatlist.h"
#include "jobs/destination.h"
#include "tests/common/offices.h"
#include "tests/common/serviceprocess.h"
#include "tests/common/smalltmpfs.h"
#include "watcher/watchlist.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
const QString Program = QStringLiteral(QUILLMARK_BUILD_DIR "/quillmark");
const QString Fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");
const int ConversionWaitMs = 180000;
// Long enough for a watch's look at its folder, far too short for an office.
const int QuietMs = 4000;

int successLines(const QString &text, const QString &source) {
    return int(text.count(QRegularExpression("successfully convert " +
                                             QRegularExpression::escape(source) + " to ")));
}

QStringList linesNaming(const QString &text, const QString &source) {
    QStringList found;
    for (const QString &line : text.split('\n')) {
        if (line.contains(source + "!") || line.contains(source + " to "))
            found << line;
    }
    return found;
}
} // namespace

class TestWatchCatchUp : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work;
    QString home;
    QString out; // what the running service printed so far

    QString path(const QString &name) const { return work->filePath(name); }

    void writeList() {
        TFormatList formats;
        QString errorText;
        BuildFormatList(formats, errorText);
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = path("out");
        TWatchList list;
        QDir().mkpath(path("in/sub"));
        list.AddWatchRow(true, path("in"), ComposeDestinationSpec(choice), "*.doc;*.docx;*.rtf",
                         {}, "Yes", formats.at(0).DisplayText);
        SaveWatchList(home + "/watcher.ini", list);
    }

    void copyIn(const QString &fixture, const QString &name) {
        QVERIFY2(QFile::copy(Fixtures + fixture, path("in/" + name)), qPrintable(name));
    }

    // A failed check leaves the service running: it is killed with its offices.
    struct Ended {
        QProcess &service;
        QString home;
        ~Ended() {
            if (service.state() != QProcess::NotRunning) {
                service.kill();
                service.waitForFinished();
            }
            for (const qint64 office : OfficesUsing(home))
                ::kill(pid_t(office), SIGKILL);
        }
    };

    void start(QProcess &service, const QStringList &options = {}) {
        out.clear();
        const QProcessEnvironment env = ProgramEnvironment(home, work->path());
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::MergedChannels);
        connect(&service, &QProcess::readyReadStandardOutput, this,
                [this, &service] { out += QString::fromLocal8Bit(service.readAllStandardOutput()); });
        QVERIFY(StartServiceProcess(service, Program, QStringList{"--watch"} + options));
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("watch service started"), 30000);
    }

    void stop(QProcess &service) {
        QVERIFY(TerminateService(service));
        QCOMPARE(service.exitCode(), 0);
        out += QString::fromLocal8Bit(service.readAllStandardOutput());
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(home).isEmpty(), 5000);
        service.disconnect(this);
    }

    QString caughtUpLine(int count) const {
        return QString("catching up: %1 document(s) without a current page in %2")
            .arg(count)
            .arg(path("in"));
    }

  private slots:
    void init() {
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        home = path("home");
        QVERIFY(MakeServiceFolders(work->path()));
        out.clear();
    }
    void cleanup() { work.reset(); }

    // Three starts of one service. The first converts what lay there without
    // a current page, leaves a page newer than its document alone, and a
    // broken document copied in meanwhile fails as a plain failure. The second
    // converts only the document copied in while it was stopped, and retries
    // the broken one, saying so. With --no-catch-up the third converts only
    // what changes.
    void restartsConvertWhatWasLeftAndNothingTwice() {
        writeList();
        copyIn("report.docx", "a.docx");
        copyIn("report.rtf", "sub/b.rtf");
        copyIn("report.docx", "c.docx");
        copyIn("report.docx", "~$a.docx");
        QDir().mkpath(path("out"));
        QFile page(path("out/c.htm"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("kept page");
        QVERIFY(page.setFileTime(QFileInfo(path("in/c.docx")).lastModified().addSecs(60),
                                 QFileDevice::FileModificationTime));
        page.close();

        QProcess service;
        const Ended ended{service, home};
        start(service);
        QTRY_VERIFY_WITH_TIMEOUT(out.count("successfully convert") >= 2, ConversionWaitMs);
        QVERIFY2(out.contains(caughtUpLine(2)), qPrintable(out));
        copyIn("broken.docx", "bad.docx");
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("Error, Cann't convert " + path("in/bad.docx")),
                                 ConversionWaitMs);
        QTest::qWait(2000); // time for a second report of any file
        stop(service);
        QCOMPARE(successLines(out, path("in/a.docx")), 1);
        QCOMPARE(successLines(out, path("in/sub/b.rtf")), 1);
        QCOMPARE(linesNaming(out, path("in/c.docx")), QStringList());
        QCOMPARE(out.count("successfully convert"), 2);
        QVERIFY(QFileInfo(path("out/sub/b.htm")).size() > 0);
        QCOMPARE(linesNaming(out, path("in/bad.docx")).size(), 1);
        QVERIFY2(!out.contains("retried at start"), qPrintable(out));
        QFile kept(path("out/c.htm"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept page"));

        copyIn("report.docx", "d.docx");
        start(service);
        QTRY_VERIFY_WITH_TIMEOUT(successLines(out, path("in/d.docx")) == 1 &&
                                     out.contains("Error, Cann't convert"),
                                 ConversionWaitMs);
        QTest::qWait(2000);
        stop(service);
        QVERIFY2(out.contains(caughtUpLine(2)), qPrintable(out));
        QCOMPARE(out.count("successfully convert"), 1);
        const QStringList retried = linesNaming(out, path("in/bad.docx"));
        QCOMPARE(retried.size(), 1);
        QVERIFY2(retried.first().contains("Error, Cann't convert " + path("in/bad.docx") +
                                          "! Error Reason is ") &&
                     retried.first().endsWith(" (retried at start)"),
                 qPrintable(retried.first()));

        copyIn("report.docx", "e.docx");
        start(service, {"--no-catch-up"});
        QTest::qWait(QuietMs);
        copyIn("report.rtf", "f.rtf");
        QTRY_COMPARE_WITH_TIMEOUT(successLines(out, path("in/f.rtf")), 1, ConversionWaitMs);
        QTest::qWait(2000);
        stop(service);
        QVERIFY2(!out.contains("catching up"), qPrintable(out));
        QCOMPARE(out.count("successfully convert"), 1);
        QVERIFY2(!out.contains("Error"), qPrintable(out));
        QVERIFY(!QFileInfo::exists(path("out/e.htm")));
    }

    // A watch whose destination has no room: each document fails with the
    // system's reason and leaves no page. Once there is room, the next start
    // catches up with every one of them, and converts each once.
    void documentsThatFoundNoRoomAreConvertedOnceThereIsRoom() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.MountOn(path("out"), why, "1m"))
            QSKIP(qPrintable(why));
        QVERIFY2(disk.Fill(why), qPrintable(why));
        writeList();
        const QStringList sources = {path("in/a.docx"), path("in/b.rtf"), path("in/sub/c.doc")};
        const QStringList pages = {path("out/a.htm"), path("out/b.htm"), path("out/sub/c.htm")};
        QProcess service;
        const Ended ended{service, home};
        start(service);
        copyIn("report.docx", "a.docx");
        copyIn("report.rtf", "b.rtf");
        copyIn("report.doc", "sub/c.doc");
        QTRY_VERIFY_WITH_TIMEOUT(out.count("Error, Cann't convert") >= 3, ConversionWaitMs);
        QTest::qWait(2000); // time for a second report of any file
        stop(service);
        QCOMPARE(out.count("successfully convert"), 0);
        for (const QString &source : sources) {
            const QStringList lines = linesNaming(out, source);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().endsWith("No space left on device"), qPrintable(lines.first()));
        }
        QDirIterator left(disk.Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QCOMPARE(left.next(), disk.FilePath("fill"));
        QVERIFY2(!left.hasNext(), qPrintable(left.next()));

        QVERIFY(disk.Unfill());
        start(service);
        QTRY_VERIFY_WITH_TIMEOUT(out.count("successfully convert") >= 3, ConversionWaitMs);
        QTest::qWait(2000);
        stop(service);
        QVERIFY2(out.contains(caughtUpLine(3)), qPrintable(out));
        for (const QString &source : sources)
            QCOMPARE(successLines(out, source), 1);
        QCOMPARE(out.count("successfully convert"), 3);
        QVERIFY2(!out.contains("Error"), qPrintable(out));
        for (const QString &page : pages) {
            QFile written(page);
            QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(page));
            QVERIFY2(written.readAll().trimmed().endsWith("</html>"), qPrintable(page));
        }
    }

    // An empty page, as earlier versions left on a full disk and counted as
    // converted, is no current page, however new it is: the start converts its
    // document again; a page with content newer than its document stays.
    void anEmptyPageIsConvertedAgainAtTheStart() {
        writeList();
        copyIn("report.rtf", "empty.rtf");
        copyIn("report.rtf", "whole.rtf");
        QDir().mkpath(path("out"));
        QFile empty(path("out/empty.htm"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFile whole(path("out/whole.htm"));
        QVERIFY(whole.open(QIODevice::WriteOnly));
        whole.write("<html><body>kept</body></html>\n");
        whole.close();
        QProcess service;
        const Ended ended{service, home};
        start(service);
        QTRY_COMPARE_WITH_TIMEOUT(successLines(out, path("in/empty.rtf")), 1, ConversionWaitMs);
        QTest::qWait(2000);
        stop(service);
        QVERIFY2(out.contains(caughtUpLine(1)), qPrintable(out));
        QCOMPARE(out.count("successfully convert"), 1);
        QVERIFY(QFileInfo(path("out/empty.htm")).size() > 0);
        QFile kept(path("out/whole.htm"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("<html><body>kept</body></html>\n"));
    }

    // Killed (SIGKILL, offices and all) with most of its queue left: the next
    // start converts every document the first did not, and none of those it
    // did.
    void documentsLeftInTheQueueByAKillAreConvertedAtTheNextStart() {
        writeList();
        QProcess service;
        const Ended ended{service, home};
        start(service);
        QStringList sources;
        for (int n = 0; n < 8; ++n) {
            const QString name = QString("doc%1.%2").arg(n).arg(n % 2 ? "rtf" : "docx");
            copyIn(n % 2 ? "report.rtf" : "report.docx", name);
            sources << path("in/" + name);
        }
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("successfully convert"), ConversionWaitMs);
        service.kill();
        QVERIFY(service.waitForFinished(10000));
        out += QString::fromLocal8Bit(service.readAllStandardOutput());
        service.disconnect(this);
        for (const qint64 office : OfficesUsing(home))
            ::kill(pid_t(office), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(OfficesUsing(home).isEmpty(), 5000);
        const QString firstRun = out;
        QStringList left;
        for (const QString &source : sources) {
            QString page = source;
            page.replace(path("in"), path("out"));
            if (!QFileInfo::exists(page.section('.', 0, -2) + ".htm"))
                left << source;
        }
        QVERIFY2(!left.isEmpty(), "the first run converted everything before its kill");

        start(service);
        QTRY_VERIFY_WITH_TIMEOUT(out.count("successfully convert") >= left.size(),
                                 ConversionWaitMs);
        QTest::qWait(2000);
        stop(service);
        QVERIFY2(out.contains(caughtUpLine(int(left.size()))), qPrintable(out));
        for (const QString &source : sources) {
            const int expected = left.contains(source) ? 1 : 0;
            QCOMPARE(successLines(out, source), expected);
            QVERIFY(successLines(firstRun, source) + successLines(out, source) <= 1);
            QString page = source;
            page.replace(path("in"), path("out"));
            QVERIFY2(QFileInfo(page.section('.', 0, -2) + ".htm").size() > 0, qPrintable(page));
        }
        QVERIFY2(!out.contains("Error"), qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestWatchCatchUp)
#include "test_watchcatchup.moc"
