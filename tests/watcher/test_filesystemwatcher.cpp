#include "watcher/filesystemwatcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int Patience = 8000; // ms; batches arrive about once a second

struct Report {
    TFileSystemWatcher *sender;
    TFileOperation operation;
    QString newName;
    QString oldName;
};

// A watcher on a fresh temporary folder that records every report.
class Fixture {
  public:
    Fixture() { QVERIFY(dir.isValid()); }

    QString path(const QString &relative) const { return dir.path() + '/' + relative; }

    void makeFile(const QString &relative) const {
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    void makeFolder(const QString &relative) const { QVERIFY(QDir().mkpath(path(relative))); }

    // Set up in the order the watch runtime uses.
    void start(const QString &fileFilters = QString(), bool watchSubTree = true,
               TNotifyFilters notifyFilters = {nfFileNameChange, nfDirNameChange},
               const QString &folder = QString()) {
        watcher.SetWatchedDir(folder.isEmpty() ? dir.path() : folder);
        watcher.SetNotifyFilters(notifyFilters);
        watcher.SetOnChange([this](TFileSystemWatcher *sender, TFileOperation operation,
                                   const QString &newName, const QString &oldName) {
            reports.append({sender, operation, newName, oldName});
        });
        watcher.SetFileFilters(fileFilters);
        watcher.SetWatchSubTree(watchSubTree);
        watcher.SetTag(7);
        watcher.SetActived(true);
        QVERIFY(watcher.Worker());
    }

    int count(TFileOperation operation, const QString &relative) const {
        return int(std::count_if(reports.cbegin(), reports.cend(), [&](const Report &report) {
            return report.operation == operation && report.newName == path(relative);
        }));
    }

    QTemporaryDir dir;
    TFileSystemWatcher watcher;
    QList<Report> reports;
};

// Waits a bounded time for the worker to end; it deletes itself once ended.
bool WorkerEnded(const QPointer<TShellChangeThread> &worker, int withinMs) {
    QElapsedTimer timer;
    timer.start();
    while (worker && !worker->isFinished() && timer.elapsed() < withinMs)
        QTest::qWait(10);
    return !worker || worker->isFinished();
}

} // namespace

class TestFileSystemWatcher : public QObject {
    Q_OBJECT
  private slots:
    void defaults();
    void notifyMask();
    void createdFileIsReportedOnceWithFullPath();
    void renameReportsBothNames();
    void subFolderFiles_data();
    void subFolderFiles();
    void subFolderCreatedWhileWatchingIsWatched();
    void fileFilter_data();
    void fileFilter();
    void folderAppearingLaterIsPickedUp();
    void changingFolderReopensSameWorker();
    void deactivationEndsReportsAndWorker_data();
    void deactivationEndsReportsAndWorker();
    void duplicatesWithinBatchAreSuppressed();
};

void TestFileSystemWatcher::defaults() {
    TFileSystemWatcher watcher;
    QCOMPARE(watcher.Actived(), false);
    QCOMPARE(watcher.WatchedDir(), QString("/"));
    QCOMPARE(watcher.FileFilters(), QString());
    QCOMPARE(watcher.WatchSubTree(), true);
    QCOMPARE(watcher.NotifyFilters().ToByte(), quint8(0x03));
    watcher.SetActived(true); // no handler: the flag is kept, nothing runs
    QCOMPARE(watcher.Actived(), true);
    QVERIFY(!watcher.Worker());
}

void TestFileSystemWatcher::notifyMask() {
    QCOMPARE(NotifyMask({nfFileNameChange, nfDirNameChange}), 0x3u);
    QCOMPARE(NotifyMask({nfCreationDateChange}), 0x40u);
    QCOMPARE(NotifyMask({nfSecurityChange}), 0x100u);
    QCOMPARE(NotifyMask(TNotifyFilters::FromByte(0xFF)), 0x17Fu);
}

void TestFileSystemWatcher::createdFileIsReportedOnceWithFullPath() {
    Fixture f;
    f.start("*.doc;*.docx;*.rtf;*.txt");
    f.makeFile("report.doc");
    f.makeFile("notes.pdf");
    f.makeFile("sentinel.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "sentinel.txt"), 1, Patience);

    QCOMPARE(f.count(foAdded, "report.doc"), 1);
    QCOMPARE(f.reports.size(), 2); // notes.pdf is filtered out
    const Report &report = f.reports.first();
    QCOMPARE(report.newName, f.dir.path() + "/report.doc");
    QCOMPARE(report.sender, &f.watcher);
    QCOMPARE(report.sender->Tag(), 7);
}

void TestFileSystemWatcher::renameReportsBothNames() {
    Fixture f;
    f.makeFile("a.tmp");
    f.start("*.doc");
    QVERIFY(QFile::rename(f.path("a.tmp"), f.path("a.doc")));
    QTRY_COMPARE_WITH_TIMEOUT(f.reports.size(), 1, Patience);

    QCOMPARE(f.reports[0].operation, foRenamed);
    QCOMPARE(f.reports[0].newName, f.path("a.doc"));
    QCOMPARE(f.reports[0].oldName, f.path("a.tmp"));
}

void TestFileSystemWatcher::subFolderFiles_data() {
    QTest::addColumn<bool>("watchSubTree");
    QTest::newRow("sub-folders watched") << true;
    QTest::newRow("top folder only") << false;
}

void TestFileSystemWatcher::subFolderFiles() {
    QFETCH(bool, watchSubTree);
    Fixture f;
    f.makeFolder("sub/deeper");
    f.start("*.txt", watchSubTree);
    f.makeFile("sub/inner.txt");
    f.makeFile("sub/deeper/deep.txt");
    f.makeFile("top.txt"); // written last: once it is reported, the others would have been
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "top.txt"), 1, Patience);

    QCOMPARE(f.count(foAdded, "sub/inner.txt"), watchSubTree ? 1 : 0);
    QCOMPARE(f.count(foAdded, "sub/deeper/deep.txt"), watchSubTree ? 1 : 0);
}

void TestFileSystemWatcher::subFolderCreatedWhileWatchingIsWatched() {
    Fixture f;
    f.start();
    f.makeFolder("new/nested");
    f.makeFile("new/nested/early.txt"); // may precede the folder's own watch
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "new/nested/early.txt"), 1, Patience);
    QCOMPARE(f.count(foAdded, "new"), 1);

    f.makeFile("new/nested/late.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "new/nested/late.txt"), 1, Patience);

    // A folder renamed while watched keeps reporting under its new name.
    QVERIFY(QDir(f.dir.path()).rename("new", "renamed"));
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foRenamed, "renamed"), 1, Patience);
    f.makeFile("renamed/nested/after.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "renamed/nested/after.txt"), 1, Patience);
}

void TestFileSystemWatcher::fileFilter_data() {
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("passes");
    QTest::newRow("listed extension") << "*.doc;*.docx;*.rtf;*.txt"
                                      << "report.doc" << true;
    QTest::newRow("unlisted extension") << "*.doc;*.docx;*.rtf;*.txt"
                                        << "a.pdf" << false;
    QTest::newRow("substring: a.do in *.doc") << "*.doc"
                                              << "a.do" << true;
    QTest::newRow("substring: a.htm in *.html") << "*.html"
                                                << "a.htm" << true;
    QTest::newRow("case ignored") << "*.doc"
                                  << "A.DOC" << true;
    QTest::newRow("filter case ignored") << "*.DOC"
                                         << "a.doc" << true;
    QTest::newRow("no extension, filter") << "*.doc"
                                          << "README" << false;
    QTest::newRow("no extension, empty filter") << ""
                                                << "README" << true;
    QTest::newRow("no extension, *.*") << "*.*"
                                       << "README" << true;
    QTest::newRow("dot only in folder name") << "*.doc"
                                             << "x.doc/README" << false;
    QTest::newRow("extension in sub-folder") << "*.doc"
                                             << "sub/b.doc" << true;
}

void TestFileSystemWatcher::fileFilter() {
    QFETCH(QString, filters);
    QFETCH(QString, name);
    QFETCH(bool, passes);
    QCOMPARE(PassesFileFilter(name, filters), passes);
}

void TestFileSystemWatcher::folderAppearingLaterIsPickedUp() {
    Fixture f;
    f.start("", true, {nfFileNameChange}, f.path("later"));
    QTest::qWait(1200); // at least one pass without the folder
    f.makeFolder("later");
    // Files written before the watch takes hold are not reported; keep writing
    // until one is.
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; f.reports.isEmpty() && timer.elapsed() < Patience; ++n) {
        f.makeFile(QString("later/%1.txt").arg(n));
        QTest::qWait(250);
    }
    QVERIFY(!f.reports.isEmpty());
    QCOMPARE(f.reports.first().operation, foAdded);
    QVERIFY(f.reports.first().newName.startsWith(f.path("later/")));
}

void TestFileSystemWatcher::changingFolderReopensSameWorker() {
    Fixture f;
    f.makeFolder("one");
    f.makeFolder("two");
    f.start("", true, {nfFileNameChange}, f.path("one"));
    const QPointer<TShellChangeThread> worker = f.watcher.Worker();
    f.watcher.SetWatchedDir(f.path("two"));
    QCOMPARE(f.watcher.Worker(), worker.data());
    f.makeFile("one/old.txt");
    f.makeFile("two/new.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "two/new.txt"), 1, Patience);
    QCOMPARE(f.count(foAdded, "one/old.txt"), 0);
}

void TestFileSystemWatcher::deactivationEndsReportsAndWorker_data() {
    QTest::addColumn<bool>("batchWaiting");
    QTest::newRow("idle worker") << false;
    QTest::newRow("worker blocked handing over a batch") << true;
}

void TestFileSystemWatcher::deactivationEndsReportsAndWorker() {
    QFETCH(bool, batchWaiting);
    Fixture f;
    f.start();
    const QPointer<TShellChangeThread> worker = f.watcher.Worker();
    if (batchWaiting) {
        f.makeFile("waiting.txt");
        // Without an event loop here the worker reads the change and then
        // waits for this thread to take the batch.
        QThread::msleep(1500);
    } else {
        QTest::qWait(1200);
    }

    f.watcher.SetActived(false);
    QVERIFY(!f.watcher.Worker());
    QVERIFY2(WorkerEnded(worker, 1000), "the worker did not end within a second");

    f.makeFile("after.txt");
    QTest::qWait(1500);
    QCOMPARE(f.reports.size(), 0);
}

void TestFileSystemWatcher::duplicatesWithinBatchAreSuppressed() {
    Fixture f;
    f.start("", true, {nfWriteChange});
    f.makeFile("wake.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foModified, "wake.txt"), 1, Patience);

    // The worker now sleeps a second: these writes gather into one batch.
    f.makeFile("twice.txt");
    f.makeFile("twice.txt");
    f.makeFile("sentinel.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foModified, "sentinel.txt"), 1, Patience);
    QCOMPARE(f.count(foModified, "twice.txt"), 1);

    // The same change in a later batch is reported again.
    f.makeFile("twice.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foModified, "twice.txt"), 2, Patience);
}

QTEST_GUILESS_MAIN(TestFileSystemWatcher)
#include "test_filesystemwatcher.moc"
