// A folder watch of the program's window converting real documents through
// LibreOffice: the watch comes from "watcher.ini" and starts with the window;
// documents copied into the watched tree become pages once each, with their
// sub-folders repeated; a document still being written waits for its writer.

#include "engine/formatlist.h"
#include "engine/libreoffice.h"
#include "gui/mainwindow.h"
#include "jobs/destination.h"
#include "support/appfolders.h"
#include "support/messagebox.h"
#include "tests/common/serviceprocess.h"
#include "tests/common/watchstatus.h"
#include "watcher/watchlist.h"
#include "watcher/watchruntime.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Ends in a slash, so a fixture name is appended as it stands.
const QString Fixtures = QStringLiteral(QUILLMARK_SOURCE_DIR "/tests/engine/fixtures/");
// The first conversion starts the office.
constexpr int ConversionTimeoutMs = 180000;
// Long enough for the monitor's one-second batches to come and go.
constexpr int SettleMs = 3000;

// A file that cannot be opened reads as empty, so a missing page fails the later text checks
// instead of needing a check of its own.
QByteArray ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The slots share one window and one running watch and run in the order they are declared. State
// is carried along: the log's lines and errors and the files in the watched tree remain from slot
// to slot, so each slot needs document names that no earlier one has used.
class TestWatchFolder : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    std::unique_ptr<TFormMain> form;
    QStringList messages;

    QString in(const QString &name) const { return work.filePath("in/" + name); }
    QString out(const QString &name) const { return work.filePath("out/" + name); }

    // Repeats the source's folder under "out" and swaps the extension for that of format 0, the
    // format writeWatchList() puts in the row. With "sub/second.rtf" the folder part is "sub/" and
    // the base name "second"; for "first.docx" QFileInfo gives the path ".", which is dropped.
    QString page(const QString &relativeSource) const {
        const QFileInfo source(relativeSource);
        const QString folder = source.path() == "." ? QString() : source.path() + "/";
        return out(folder + source.completeBaseName() +
                   FormatExtensionAt(form->Core().FormatList, 0));
    }

    // How many times the log says the file was converted.
    int conversionsOf(const QString &source) const {
        // The closing " to " marks the end of the path, so a longer path that merely begins with
        // this one is not counted.
        const QString marker = "successfully convert " + source + " to ";
        int count = 0;
        for (const QString &line : form->Core().Log.LogLines)
            count += line.contains(marker) ? 1 : 0;
        return count;
    }

    // QFile::copy does not overwrite, so a target name used twice fails here. A failed QVERIFY
    // leaves this helper and marks the test failed, but the calling slot runs on.
    void copyFixture(const QString &fixture, const QString &relativeTarget) {
        QVERIFY(QDir().mkpath(QFileInfo(in(relativeTarget)).path()));
        QVERIFY(QFile::copy(Fixtures + fixture, in(relativeTarget)));
    }

    // Has to run before the window is built, which reads the list at its start. The row is
    // checked, takes in sub-folders and uses the first format; page() depends on that format and
    // on sameTree.
    void writeWatchList() {
        TFormatList formats;
        QString error;
        BuildFormatList(formats, error);
        QVERIFY(!formats.isEmpty());
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.sameTree = true;
        choice.destPath = work.filePath("out");
        TWatchList list;
        list.AddWatchRow(true, work.filePath("in"), ComposeDestinationSpec(choice),
                         "*.doc;*.docx;*.rtf;*.txt", "", "Yes", formats.at(0).DisplayText);
        SaveWatchList(work.filePath("home/watcher.ini"), list);
    }

  private slots:
    void initTestCase() {
        QVERIFY(work.isValid());
        for (const char *folder : {"tmp", "home", "in", "out"})
            QDir(work.path()).mkpath(folder);
        // The variables are set before anything of the program is built, so its data folder,
        // temporary files and settings lie under the test's own folder.
        qputenv("TMPDIR", work.filePath("tmp").toUtf8());
        qputenv("QUILLMARK_HOME", work.filePath("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", work.filePath("config").toUtf8());
        SetResourceFolderOverride(QUILLMARK_BUILD_DIR);
        SetMessageShower([this](const QString &text) { messages << text; });
        QVERIFY2(RegisterLibreOfficeAutomation(), "LibreOffice is not installed");
        writeWatchList();

        form = std::make_unique<TFormMain>(QStringList{"quillmark"});
        QCOMPARE(form->WatchList().count(), 1);
        // Compared right after the constructor with no event loop in between: the watch has to be
        // running by the time the window exists.
        QCOMPARE(form->WatchList().WatchStatus(0), WatchingStatus);
    }

    void cleanupTestCase() {
        form.reset(); // quits the office
        SetMessageShower({});
        SetResourceFolderOverride({});
    }

    void copiedDocumentsAreConvertedOnceIntoTheRepeatedTree() {
        const QStringList sources{"first.docx", "sub/second.rtf", "sub/deeper/third.doc"};
        copyFixture("report.docx", sources[0]);
        copyFixture("report.rtf", sources[1]);
        copyFixture("report.doc", sources[2]);

        // The QTRY macro handles events while it polls, which lets the watch work on this thread.
        // It waits for at least one conversion each; the exact count is checked after the settling
        // time.
        QTRY_VERIFY_WITH_TIMEOUT(conversionsOf(in(sources[0])) > 0 &&
                                     conversionsOf(in(sources[1])) > 0 &&
                                     conversionsOf(in(sources[2])) > 0,
                                 ConversionTimeoutMs);
        // A repeated conversion would show up only after the first, so a few more batches are
        // allowed to pass before the counts are compared with 1.
        QTest::qWait(SettleMs);
        for (const QString &source : sources) {
            QCOMPARE(conversionsOf(in(source)), 1);
            QVERIFY2(ReadAll(page(source)).contains("The quick brown fox"),
                     qPrintable(page(source)));
        }
        QCOMPARE(form->Core().Log.ErrorList, QStringList());
        QCOMPARE(messages, QStringList());
        QCOMPARE(form->WatchList().WatchStatus(0), WatchingStatus);
        QVERIFY(form->WatchRuntime().Queue().isEmpty());
    }

    // The writer is another thread: the main thread waits for the file inside
    // the watch's handling meanwhile.
    void documentStillBeingWrittenWaitsForItsWriter() {
        const QByteArray content = ReadAll(Fixtures + "report.docx");
        // With more than two bytes both halves hold something: 3 bytes split into 1 and 2.
        QVERIFY(content.size() > 2);
        const QString target = in("slow.docx");
        const QString targetPage = page("slow.docx");
        // The flags are atomic because both threads use them while the writer runs. closedAt is a
        // plain value and is read only after the join.
        std::atomic<bool> pageWhileOpen{false};
        std::atomic<bool> written{false};
        QDateTime closedAt;
        std::thread writer([&] {
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly))
                return;
            file.write(content.left(content.size() / 2));
            // Pushes the first half out of QFile's buffer, so the watch meets a partial file on
            // the disk while the handle is open.
            file.flush();
            // Reported within a second or two, then waited for.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * SettleMs));
            // Sampled before the second half is written: a page at this moment would have come
            // from half a document.
            pageWhileOpen = QFileInfo::exists(targetPage);
            file.write(content.mid(content.size() / 2));
            closedAt = QDateTime::currentDateTime();
            file.close();
            written = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(written && conversionsOf(target) > 0, ConversionTimeoutMs);
        writer.join();
        QVERIFY(!pageWhileOpen);
        QCOMPARE(conversionsOf(target), 1);
        // One second of slack allows for coarse file times: closed at 5.4 s, a page stamped 5.0 s
        // still passes, as the limit is 4.4 s.
        QVERIFY(QFileInfo(targetPage).lastModified() >= closedAt.addSecs(-1));
        QVERIFY(ReadAll(targetPage).contains("The quick brown fox"));
        QCOMPARE(form->Core().Log.ErrorList, QStringList());
    }

    // A second window on the data folder runs none of the watches the first
    // runs: a document copied in is converted once, by the first, and the
    // day log says so once; the second's batch list still converts.
    void aSecondWindowLeavesTheWatchesToTheFirst() {
        // Drops what earlier slots left, so the count of 1 below covers the second window's
        // message alone.
        messages.clear();
        TFormMain second({"quillmark"});
        second.OpenUrl = [](const QUrl &) {};
        QCOMPARE(second.WatchList().WatchStatus(0), IdleStatus);
        QVERIFY(!second.WatchList().WatchMonitor(0));
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains("another Quillmark window"),
                 qPrintable(messages.first()));

        const QString source = in("once.docx");
        copyFixture("report.docx", "once.docx");
        QTRY_VERIFY_WITH_TIMEOUT(conversionsOf(source) > 0, ConversionTimeoutMs);
        // The log line can come before the first window has finished its handling, so the idle
        // state is waited for too.
        QTRY_VERIFY(form->WatchRuntime().Queue().isEmpty() && !form->WatchRuntime().IsHandling());
        QVERIFY(second.WatchRuntime().Queue().isEmpty());
        QCOMPARE(conversionsOf(source), 1);
        // Both windows log into this folder, so the count would also reveal a conversion made by
        // the second one.
        QCOMPARE(DayLogs(work.filePath("home")).count("successfully convert " + source + " to "), 1);
        QVERIFY(ReadAll(page("once.docx")).contains("The quick brown fox"));

        const QString manual = work.filePath("manual/by hand.rtf");
        QVERIFY(QDir().mkpath(work.filePath("manual")));
        QVERIFY(QFile::copy(Fixtures + "report.rtf", manual));
        // "Same File Path" puts the page beside its source, hence "manual/by hand.htm" below.
        QVERIFY(second.Core().JobList.AddJob(true, manual, "Same File Path", {}, {}, false));
        second.ToolButtonConvertClick();
        QVERIFY(ReadAll(work.filePath("manual/by hand.htm")).contains("The quick brown fox"));
        QCOMPARE(second.Core().Log.ErrorList, QStringList());
        QCOMPARE(form->Core().Log.ErrorList, QStringList());
        second.Core().Log.OnLine = nullptr;
    }
};

QTEST_MAIN(TestWatchFolder)
#include "test_watchfolder.moc"
