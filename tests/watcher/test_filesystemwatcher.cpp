#include "watcher/filesystemwatcher.h"

#include "support/filenames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

    // Makes `top` and, `levels` deep, `folders` sub-folders in each folder,
    // each folder with `files` files, a folder before what it holds. Returns
    // every path made, relative to base.
    static QStringList makeTree(const QString &base, const QString &top, int levels, int folders,
                                int files) {
        QStringList made{top};
        QDir().mkpath(base + '/' + top);
        for (int n = 0; n < files; ++n) {
            const QString name = top + QString("/file%1.txt").arg(n);
            QFile file(base + '/' + name);
            if (file.open(QIODevice::WriteOnly) && file.write("x") == 1)
                made << name;
        }
        for (int n = 0; levels > 0 && n < folders; ++n)
            made << makeTree(base, top + QString("/sub%1").arg(n), levels - 1, folders, files);
        return made;
    }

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
        watcher.SetOnError([this](TFileSystemWatcher *sender, const QString &message) {
            errors.append(message);
            errorsOffMainThread = errorsOffMainThread ||
                                  QThread::currentThread() != watcher.thread() ||
                                  sender != &watcher;
        });
        watcher.SetOnFolderPresence(
            [this](TFileSystemWatcher *, bool present) { presence.append(present); });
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

    int count(const QString &relative) const {
        return int(std::count_if(reports.cbegin(), reports.cend(), [&](const Report &report) {
            return report.newName == path(relative);
        }));
    }

    QTemporaryDir dir;
    TFileSystemWatcher watcher;
    QList<Report> reports;
    QStringList errors;
    bool errorsOffMainThread = false; // or from another sender
    QList<bool> presence;             // the folder told gone (false) and back (true)
};

// Stand-ins for the inotify calls, in force while this lives: a watch on
// failingPath, or the inotify instance when initFails, fails with
// failingError; a watch on fillPath is followed at once by a file in it. Every
// watch is counted, and returns addDelayMs after it took hold.
struct InotifyStandIns {
    static inline QMutex lock;
    static inline QByteArray failingPath;
    static inline bool initFails = false;
    static inline int failingError = 0;
    static inline QByteArray fillPath; // right after its watch, a file appears in it
    static inline QByteArray rootPath;
    static inline std::atomic<int> addDelayMs{0};
    static inline std::atomic<int> adds{0};
    static inline std::atomic<int> subFolderAddsOnMainThread{0};
    static inline QThread *mainThread = nullptr;
    // The next read of events ends with the mark that the queue overflowed;
    // without keepEvents, the events it read are dropped, as the system
    // drops those that find the queue full.
    static inline std::atomic<bool> overflowArmed{false};
    static inline std::atomic<bool> keepEvents{false};

    explicit InotifyStandIns(const QString &root) {
        const QMutexLocker locker(&lock);
        failingPath.clear();
        initFails = false;
        failingError = 0;
        fillPath.clear();
        rootPath = QFile::encodeName(root + '/');
        addDelayMs = 0;
        adds = 0;
        subFolderAddsOnMainThread = 0;
        mainThread = QThread::currentThread();
        overflowArmed = false;
        SetInotifyCallsForTests(Init, AddWatch, Read);
    }
    ~InotifyStandIns() { SetInotifyCallsForTests(nullptr, nullptr); }

    static void failFolder(const QString &folder, int error) {
        const QMutexLocker locker(&lock);
        failingPath = QFile::encodeName(folder + '/');
        failingError = error;
    }
    static void failInit(int error) {
        const QMutexLocker locker(&lock);
        initFails = true;
        failingError = error;
    }
    static void fillFolderOnWatch(const QString &folder) {
        const QMutexLocker locker(&lock);
        fillPath = QFile::encodeName(folder + '/');
    }

    static int Init(int flags) {
        const QMutexLocker locker(&lock);
        if (initFails) {
            errno = failingError;
            return -1;
        }
        return inotify_init1(flags);
    }

    static void overflowNextRead(bool keep) {
        keepEvents = keep;
        overflowArmed = true;
    }

    static ssize_t Read(int fd, void *buffer, size_t size) {
        ssize_t count = read(fd, buffer, size);
        if (count <= 0 || !overflowArmed.exchange(false))
            return count;
        if (!keepEvents)
            count = 0;
        inotify_event overflow{};
        overflow.wd = -1;
        overflow.mask = IN_Q_OVERFLOW;
        std::memcpy(static_cast<char *>(buffer) + count, &overflow, sizeof overflow);
        return count + ssize_t(sizeof overflow);
    }

    static int AddWatch(int fd, const char *path, uint32_t mask) {
        const auto delay = qScopeGuard([] { QThread::msleep(addDelayMs); });
        const QMutexLocker locker(&lock);
        ++adds;
        if (QThread::currentThread() == mainThread && rootPath != path)
            ++subFolderAddsOnMainThread;
        if (!initFails && failingPath == path) {
            errno = failingError;
            return -1;
        }
        const int wd = inotify_add_watch(fd, path, mask);
        if (wd >= 0 && fillPath == path) {
            QFile file(QFile::decodeName(path) + "arrived.txt");
            if (file.open(QIODevice::WriteOnly))
                file.write("x");
        }
        return wd;
    }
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
    void goneFolderIsToldAndWatchedAgainWhenBack_data();
    void goneFolderIsToldAndWatchedAgainWhenBack();
    void changingFolderReopensSameWorker();
    void deactivationEndsReportsAndWorker_data();
    void deactivationEndsReportsAndWorker();
    void duplicatesWithinBatchAreSuppressed();
    void newTreeIsReportedOnce_data();
    void newTreeIsReportedOnce();
    void fileArrivingBeforeFolderListingIsReportedOnce();
    void movedInTreeIsReportedOnce_data();
    void movedInTreeIsReportedOnce();
    void movedInFolderWithLostEventIsFound();
    void watchFailuresAreReported_data();
    void watchFailuresAreReported();
    void treeIsWalkedOffTheCallersThread_data();
    void treeIsWalkedOffTheCallersThread();
    void filesMadeDuringTheWalkAreReportedOnce();
    void overflowHandsOverWhatArrived_data();
    void overflowHandsOverWhatArrived();
    void catchUpHandsOverWhatIsThere_data();
    void catchUpHandsOverWhatIsThere();
    void namesThatAreNotUtf8AreReported();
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

// The watched folder deleted, moved away, or missing when the watch begins:
// it is told gone once; a folder made again under its name is told back once
// and watched.
void TestFileSystemWatcher::goneFolderIsToldAndWatchedAgainWhenBack_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("moved away") << "moved";
    QTest::newRow("missing at the start") << "missing";
}

void TestFileSystemWatcher::goneFolderIsToldAndWatchedAgainWhenBack() {
    QFETCH(QString, how);
    Fixture f;
    if (how != "missing") {
        f.makeFolder("w");
        f.start("", true, {nfFileNameChange}, f.path("w"));
        f.makeFile("w/before.txt");
        QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "w/before.txt"), 1, Patience);
        if (how == "deleted")
            QVERIFY(QDir(f.path("w")).removeRecursively());
        else
            QVERIFY(QDir().rename(f.path("w"), f.path("w.old")));
    } else {
        f.start("", true, {nfFileNameChange}, f.path("w"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.presence, QList<bool>{false}, Patience);
    QTest::qWait(1500); // passes without the folder tell nothing more
    QCOMPARE(f.presence, QList<bool>{false});
    f.makeFolder("w");
    QTRY_COMPARE_WITH_TIMEOUT(f.presence, (QList<bool>{false, true}), Patience);
    f.makeFile("w/after.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "w/after.txt"), 1, Patience);
    QCOMPARE(f.presence, (QList<bool>{false, true}));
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

void TestFileSystemWatcher::newTreeIsReportedOnce_data() {
    QTest::addColumn<bool>("copied");
    QTest::newRow("copied in by cp -r") << true;
    QTest::newRow("made folder by folder") << false;
}

// Files land in new folders while their watches are added and their contents
// listed: each must be reported once, by a listing or by its own event.
void TestFileSystemWatcher::newTreeIsReportedOnce() {
    QFETCH(bool, copied);
    Fixture f;
    QTemporaryDir source;
    InotifyStandIns standIns(f.dir.path());
    InotifyStandIns::addDelayMs = 2; // between a folder's watch and its listing
    f.start();
    QTest::qWait(1200); // the worker now waits for the first change
    QStringList made;
    if (copied) {
        made = Fixture::makeTree(source.path(), "copy", 3, 4, 5);
        QCOMPARE(QProcess::execute("cp", {"-r", source.filePath("copy"), f.dir.path()}), 0);
    } else {
        made = Fixture::makeTree(f.dir.path(), "copy", 3, 4, 5);
    }
    QCOMPARE(made.size(), 85 * (1 + 5));
    const auto reportsPerName = [&] {
        QHash<QString, int> counts;
        for (const Report &report : std::as_const(f.reports))
            ++counts[QDir(f.dir.path()).relativeFilePath(report.newName)];
        return counts;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reportsPerName().size() == made.size(), Patience);
    QTest::qWait(2500); // the batches that would repeat them

    const QHash<QString, int> counts = reportsPerName();
    for (const QString &name : std::as_const(made))
        QVERIFY2(counts.value(name) == 1,
                 qPrintable(QString("%1 reported %2 times").arg(name).arg(counts.value(name))));
    QCOMPARE(f.reports.size(), made.size());
    QVERIFY(std::all_of(f.reports.cbegin(), f.reports.cend(),
                        [](const Report &report) { return report.operation == foAdded; }));
}

// A file that appears in a new folder after its watch is added and before it
// is listed is both listed and seen by the watch.
void TestFileSystemWatcher::fileArrivingBeforeFolderListingIsReportedOnce() {
    Fixture f;
    InotifyStandIns standIns(f.dir.path());
    InotifyStandIns::fillFolderOnWatch(f.path("fresh/inner"));
    f.start();
    f.makeFolder("fresh/inner");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "fresh/inner/arrived.txt"), 1, Patience);
    QTest::qWait(2500);
    QCOMPARE(f.count("fresh/inner/arrived.txt"), 1);
    QCOMPARE(f.count("fresh/inner"), 1);
    QCOMPARE(f.count("fresh"), 1);
}

void TestFileSystemWatcher::watchFailuresAreReported_data() {
    QTest::addColumn<bool>("instance");   // the inotify instance fails, not a watch
    QTest::addColumn<QString>("failing"); // the folder that fails; "": the watched one
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message"); // %1: the folder; empty: none
    QTest::addColumn<bool>("othersWatched");
    const QString watchLimit = "Cannot watch %1: the system's limit of inotify watches is "
                               "reached (fs.inotify.max_user_watches)";
    QTest::newRow("watch limit on a sub-folder") << false << "b" << ENOSPC << watchLimit << true;
    QTest::newRow("watch limit on the folder itself")
        << false << "" << ENOSPC << watchLimit << false;
    QTest::newRow("instance limit") << true << "" << EMFILE
                                    << "Cannot watch %1: the system's limit of inotify "
                                       "instances is reached (fs.inotify.max_user_instances)"
                                    << false;
    QTest::newRow("sub-folder not readable")
        << false << "b" << EACCES << QString("Cannot watch %1: ") + std::strerror(EACCES) << true;
    QTest::newRow("sub-folder gone meanwhile") << false << "b" << ENOENT << QString() << true;
}

// Reported once per folder although the worker keeps trying to open a folder
// it cannot watch; the other folders are watched all the same.
void TestFileSystemWatcher::watchFailuresAreReported() {
    QFETCH(bool, instance);
    QFETCH(QString, failing);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(bool, othersWatched);
    Fixture f;
    for (const char *folder : {"a", "b/deep", "c"})
        f.makeFolder(folder);
    InotifyStandIns standIns(f.dir.path());
    const QString folder = failing.isEmpty() ? f.dir.path() : f.path(failing);
    if (instance)
        InotifyStandIns::failInit(error);
    else
        InotifyStandIns::failFolder(folder, error);
    f.start("*.txt");
    QTest::qWait(2500); // a few passes of the worker

    const QStringList expected =
        message.isEmpty() ? QStringList() : QStringList{message.arg(folder)};
    QCOMPARE(f.errors, expected);
    QVERIFY(!f.errorsOffMainThread);
    if (othersWatched) {
        f.makeFile("a/in-a.txt");
        f.makeFile("c/in-c.txt");
        QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "c/in-c.txt"), 1, Patience);
        QCOMPARE(f.count(foAdded, "a/in-a.txt"), 1);
    }
}

void TestFileSystemWatcher::treeIsWalkedOffTheCallersThread_data() {
    QTest::addColumn<bool>("destroy");
    QTest::newRow("deactivated during the walk") << false;
    QTest::newRow("destroyed during the walk") << true;
}

// The folder itself is watched at once; its sub-folders are walked by the
// worker, which ends at once when asked, walk or not.
void TestFileSystemWatcher::treeIsWalkedOffTheCallersThread() {
    QFETCH(bool, destroy);
    QTemporaryDir dir;
    for (int top = 0; top < 20; ++top) {
        for (int below = 0; below < 15; ++below)
            QVERIFY(QDir().mkpath(dir.filePath(QString("%1/%2").arg(top).arg(below))));
    }
    const int folders = 1 + 20 + 20 * 15;
    InotifyStandIns standIns(dir.path());
    InotifyStandIns::addDelayMs = 3; // a walk of about a second

    auto *watcher = new TFileSystemWatcher;
    watcher->SetWatchedDir(dir.path());
    watcher->SetOnChange(
        [](TFileSystemWatcher *, TFileOperation, const QString &, const QString &) {});
    watcher->SetActived(true);
    QCOMPARE(InotifyStandIns::subFolderAddsOnMainThread.load(), 0);
    const QPointer<TShellChangeThread> worker = watcher->Worker();
    QTRY_VERIFY_WITH_TIMEOUT(InotifyStandIns::adds >= 20, Patience);

    if (destroy) {
        delete watcher;
    } else {
        watcher->SetActived(false);
        QVERIFY(!watcher->Worker());
    }
    QVERIFY2(WorkerEnded(worker, 1000), "the worker did not end within a second");
    QVERIFY(InotifyStandIns::adds < folders);
    if (!destroy)
        delete watcher;
}

// Files made in every folder right after the start, whether the walk has
// reached their folder yet or not, are reported once; those that were there
// before the start are not.
void TestFileSystemWatcher::filesMadeDuringTheWalkAreReportedOnce() {
    Fixture f;
    QStringList folders;
    for (int top = 0; top < 6; ++top) {
        for (int below = 0; below < 10; ++below) {
            const QString folder = QString("%1/%2").arg(top).arg(below);
            f.makeFolder(folder);
            f.makeFile(folder + "/old.txt");
            folders << folder;
        }
    }
    InotifyStandIns standIns(f.dir.path());
    InotifyStandIns::addDelayMs = 3;
    QTest::qWait(50); // the old files are older than the start by more than a clock tick
    f.start("", true, {nfFileNameChange});
    for (const QString &folder : std::as_const(folders))
        f.makeFile(folder + "/new.txt");
    const auto allReported = [&] {
        return std::all_of(folders.cbegin(), folders.cend(),
                           [&](const QString &folder) { return f.count(folder + "/new.txt") > 0; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allReported(), Patience);
    QTest::qWait(2500);

    for (const QString &folder : std::as_const(folders))
        QCOMPARE(f.count(foAdded, folder + "/new.txt"), 1);
    QCOMPARE(f.reports.size(), folders.size());
}

void TestFileSystemWatcher::movedInTreeIsReportedOnce_data() {
    QTest::addColumn<bool>("watchSubTree");
    QTest::addColumn<QString>("into");
    QTest::newRow("into the folder") << true << "";
    QTest::newRow("into a sub-folder") << true << "inner/";
    QTest::newRow("top folder only") << false << "";
    QTest::newRow("top folder only, into a sub-folder") << false << "inner/";
}

// A tree made elsewhere and moved in by one rename: its files never come with
// events of their own, yet each is reported once, as added, when sub-folders
// are watched; a watch of the top folder only reports none of them.
void TestFileSystemWatcher::movedInTreeIsReportedOnce() {
    QFETCH(bool, watchSubTree);
    QFETCH(QString, into);
    Fixture f;
    f.makeFolder("inner");
    QTest::qWait(50); // older than the start by more than a clock tick
    QTemporaryDir outside(f.dir.path() + "/../movedin-XXXXXX");
    QVERIFY(outside.isValid());
    const QStringList made = Fixture::makeTree(outside.path(), "moved", 2, 2, 3);
    QCOMPARE(made.size(), 7 * (1 + 3));
    f.start(QString(), watchSubTree);
    QTest::qWait(1200); // the worker now waits for the first change
    QVERIFY(QDir().rename(outside.filePath("moved"), f.path(into + "moved")));
    f.makeFile("marker.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "marker.txt"), 1, Patience);
    QTest::qWait(2500); // the batches that would repeat them

    for (const QString &name : std::as_const(made)) {
        const bool topEntry = name == "moved" && into.isEmpty();
        const int expected = watchSubTree || topEntry ? 1 : 0;
        QVERIFY2(f.count(into + name) == expected,
                 qPrintable(QString("%1 reported %2 times").arg(name).arg(f.count(into + name))));
        QCOMPARE(f.count(foAdded, into + name), expected);
    }
    QCOMPARE(f.reports.size(), 1 + (watchSubTree ? made.size() : into.isEmpty() ? 1 : 0));
}

// A folder moved in while the system's queue overflowed: its own event is
// lost, so the search after the overflow finds its files, old as they are.
void TestFileSystemWatcher::movedInFolderWithLostEventIsFound() {
    Fixture f;
    InotifyStandIns standIns(f.dir.path());
    QTemporaryDir outside(f.dir.path() + "/../movedin-XXXXXX");
    QVERIFY(outside.isValid());
    Fixture::makeTree(outside.path(), "moved", 1, 1, 2);
    QList<QStringList> overflows;
    f.watcher.SetOnOverflow(
        [&](TFileSystemWatcher *, const QStringList &found) { overflows << found; });
    f.start("*.txt", true, {nfFileNameChange});
    QTest::qWait(1200);
    InotifyStandIns::overflowNextRead(false);
    QVERIFY(QDir().rename(outside.filePath("moved"), f.path("moved")));
    QTRY_COMPARE_WITH_TIMEOUT(overflows.size(), 1, Patience);
    QStringList names;
    for (const QString &file : std::as_const(overflows.first()))
        names << QDir(f.dir.path()).relativeFilePath(file);
    names.sort();
    QCOMPARE(names, QStringList({"moved/file0.txt", "moved/file1.txt", "moved/sub0/file0.txt",
                                 "moved/sub0/file1.txt"}));

    // Its folders are watched from then on.
    f.makeFile("moved/sub0/later.txt");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "moved/sub0/later.txt"), 1, Patience);
    QTest::qWait(1500);
    QCOMPARE(f.count("moved/file0.txt"), 0);
    QCOMPARE(overflows.size(), 1);
}

// When the system's queue overflowed, the files that arrived since the watch
// began and pass the filter are handed over at once, whether their own events
// were lost or came; a folder made meanwhile is watched from then on, though
// its own event was lost. Files of the folder from before the watch are not.
void TestFileSystemWatcher::overflowHandsOverWhatArrived_data() {
    QTest::addColumn<bool>("keepEvents");
    QTest::newRow("events lost") << false;
    QTest::newRow("events read before the overflow") << true;
}

void TestFileSystemWatcher::overflowHandsOverWhatArrived() {
    QFETCH(bool, keepEvents);
    Fixture f;
    InotifyStandIns standIns(f.dir.path());
    f.makeFile("before.doc");
    QTest::qWait(50); // older than the start by more than a clock tick
    QList<QStringList> overflows;
    f.watcher.SetOnOverflow([&](TFileSystemWatcher *sender, const QStringList &found) {
        QCOMPARE(sender, &f.watcher);
        overflows << found;
    });
    f.start("*.doc", true, {nfFileNameChange});
    f.makeFile("seen.doc");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "seen.doc"), 1, Patience);

    // The worker gathers for a second after each batch: these come in one read.
    InotifyStandIns::overflowNextRead(keepEvents);
    f.makeFolder("sub");
    f.makeFile("sub/b.doc");
    f.makeFile("a.doc");
    f.makeFile("a.txt");
    QTRY_COMPARE_WITH_TIMEOUT(overflows.size(), 1, Patience);
    QCOMPARE(overflows.first(),
             QStringList({f.path("a.doc"), f.path("seen.doc"), f.path("sub/b.doc")}));
    const int addedBefore = keepEvents ? 1 : 0;
    QCOMPARE(f.count(foAdded, "a.doc"), addedBefore);
    QCOMPARE(f.count(foAdded, "sub/b.doc"), addedBefore);

    f.makeFile("sub/c.doc");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "sub/c.doc"), 1, Patience);
    QTest::qWait(1500);
    QCOMPARE(f.count(foAdded, "a.doc"), addedBefore);
    QCOMPARE(f.count(foAdded, "sub/b.doc"), addedBefore);
    QCOMPARE(f.count("before.doc"), 0);
    QCOMPARE(overflows.size(), 1);
}

void TestFileSystemWatcher::catchUpHandsOverWhatIsThere_data() {
    QTest::addColumn<bool>("watchSubTree");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("with sub-folders") << true
                                      << QStringList{"arrived.txt", "before.doc", "sub/deep.doc"};
    QTest::newRow("without sub-folders") << false << QStringList{"arrived.txt", "before.doc"};
}

// Every file that passes the filter is handed over once the folder is
// watched, whenever it came: one that arrives between the folder's watch and
// its listing too, and then not again by its own event.
void TestFileSystemWatcher::catchUpHandsOverWhatIsThere() {
    QFETCH(bool, watchSubTree);
    QFETCH(QStringList, found);
    Fixture f;
    InotifyStandIns standIns(f.dir.path());
    InotifyStandIns::fillFolderOnWatch(f.dir.path());
    f.makeFile("before.doc");
    f.makeFile("skipped.rtf");
    f.makeFolder("sub");
    f.makeFile("sub/deep.doc");
    QTest::qWait(50); // older than the start by more than a clock tick
    QList<QStringList> caughtUp;
    f.watcher.SetCatchUp(true);
    f.watcher.SetOnCatchUp([&](TFileSystemWatcher *sender, const QStringList &files) {
        QCOMPARE(sender, &f.watcher);
        caughtUp << files;
    });
    f.start("*.doc;*.txt", watchSubTree, {nfFileNameChange});
    QTRY_COMPARE_WITH_TIMEOUT(caughtUp.size(), 1, Patience);
    QStringList names;
    for (const QString &file : std::as_const(caughtUp.first()))
        names << QDir(f.dir.path()).relativeFilePath(file);
    names.sort();
    QCOMPARE(names, found);

    f.makeFile("after.doc");
    QTRY_COMPARE_WITH_TIMEOUT(f.count(foAdded, "after.doc"), 1, Patience);
    QTest::qWait(1500);
    QCOMPARE(f.count("arrived.txt"), 0);
    QCOMPARE(f.count("before.doc"), 0);
    QCOMPARE(caughtUp.size(), 1);
}

// Names that are not UTF-8 are reported as they are on disk: what the catch-up
// finds, a file made, a file renamed, and a folder of such a name made with a
// file in it, whose watch is added by its name.
void TestFileSystemWatcher::namesThatAreNotUtf8AreReported() {
    Fixture f;
    const QByteArray root = QFile::encodeName(f.dir.path()) + '/';
    const auto makeRaw = [&](const QByteArray &name) {
        const int fd = ::open(root + name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    };
    const auto path = [&](const QByteArray &name) { return DecodeFileName(root + name); };
    makeRaw("old\xe9.doc");
    QStringList caughtUp;
    f.watcher.SetCatchUp(true);
    f.watcher.SetOnCatchUp(
        [&](TFileSystemWatcher *, const QStringList &files) { caughtUp << files; });
    f.start("*.doc", true, {nfFileNameChange});
    QTRY_COMPARE_WITH_TIMEOUT(caughtUp, QStringList{path("old\xe9.doc")}, Patience);

    makeRaw("bad\xff\xfe.doc");
    makeRaw("tmp\xff.tmp");
    QVERIFY(::rename(root + "tmp\xff.tmp", root + "ren\xff.doc") == 0);
    QVERIFY(::mkdir(root + "d\xe9", 0700) == 0);
    makeRaw("d\xe9/in\xe9.doc");
    const auto reported = [&](TFileOperation operation, const QByteArray &name) {
        return std::count_if(f.reports.cbegin(), f.reports.cend(), [&](const Report &report) {
            return report.operation == operation && report.newName == path(name);
        });
    };
    QTRY_COMPARE_WITH_TIMEOUT(reported(foAdded, "d\xe9/in\xe9.doc"), 1, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(reported(foAdded, "bad\xff\xfe.doc"), 1, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(reported(foRenamed, "ren\xff.doc"), 1, Patience);
    // The folder is watched by its own name: what comes into it later is reported too.
    makeRaw("d\xe9/later\xe9.doc");
    QTRY_COMPARE_WITH_TIMEOUT(reported(foAdded, "d\xe9/later\xe9.doc"), 1, Patience);
    QVERIFY2(f.errors.isEmpty(), qPrintable(f.errors.join('\n')));
}

QTEST_GUILESS_MAIN(TestFileSystemWatcher)
#include "test_filesystemwatcher.moc"
