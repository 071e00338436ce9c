// The watch runtime on real folders, converting through a scripted stand-in
// of the word processor registered under the word-processor ProgIDs: what a
// started watch converts, how often, when, and what happens to queued files
// when watches stop or go away.

#include "app/batchrun.h"
#include "app/conversionlog.h"
#include "engine/automation.h"
#include "engine/formatlist.h"
#include "engine/wordlib.h"
#include "jobs/destination.h"
#include "jobs/joblist.h"
#include "watcher/watchlist.h"
#include "watcher/watchruntime.h"

#include "support/appfolders.h"
#include "support/messagebox.h"
#include "tests/common/smalltmpfs.h"
#include "tests/common/specialfiles.h"
#include "tests/common/standinword.h"
#include "tests/common/watchstack.h"
#include "tests/common/watchstatus.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace standin;

// Long enough for the monitor's one-second batches to come and go.
constexpr int settleMs = 3000;
constexpr int reportTimeoutMs = 8000;

// The monitor's read of events, standing in for a system whose queue of
// events overflows: while droppingEvents is set, what is read is dropped;
// once overflowPending is set (by a drop, or by the test), the next read
// ends with the mark that the queue overflowed.
std::atomic<bool> droppingEvents{false};
std::atomic<bool> overflowPending{false};

ssize_t OverflowingRead(int fd, void *buffer, size_t size) {
    const ssize_t count = read(fd, buffer, size);
    if (count <= 0)
        return count;
    if (droppingEvents) {
        overflowPending = true;
        errno = EAGAIN;
        return -1;
    }
    if (!overflowPending.exchange(false))
        return count;
    inotify_event overflow{};
    overflow.wd = -1;
    overflow.mask = IN_Q_OVERFLOW;
    std::memcpy(static_cast<char *>(buffer) + count, &overflow, sizeof overflow);
    return count + ssize_t(sizeof overflow);
}

} // namespace

class TestWatchRuntime : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    QByteArray originalTmpdir;
    QByteArray originalHome;
    std::shared_ptr<Office> script;
    QStringList shownMessages;

    TFormatList formats;
    std::unique_ptr<WatchStack> stack;
    TConversionLog *log = nullptr;
    TWatchList *list = nullptr;
    TWatchRuntime *runtime = nullptr;

    QString pathOf(const QString &name) const { return root->filePath(name); }
    QString htmlFormat() const { return formats.at(0).DisplayText; }
    QString folderSpec(const QString &folder) const {
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = pathOf(folder);
        return ComposeDestinationSpec(choice);
    }
    QString sameFilePathSpec() const {
        TDestinationChoice choice;
        choice.sameFilePath = true;
        return ComposeDestinationSpec(choice);
    }
    int addWatch(const QString &folder, const QString &spec, const QString &filter = "*.doc",
                 const QString &subFolders = "No", const QString &format = {}) {
        QDir().mkpath(pathOf(folder));
        list->AddWatchRow(true, pathOf(folder), spec, filter, {}, subFolders,
                          format.isNull() ? htmlFormat() : format);
        return list->count() - 1;
    }
    QStringList convertedNames() const {
        QStringList names;
        const std::lock_guard lock(script->mutex);
        for (const QString &source : script->converted)
            names << QDir(root->path()).relativeFilePath(source);
        return names;
    }
    // Waits while the idle step runs, then a while longer for any late report.
    void settle() { QTest::qWait(settleMs); }

  private slots:
    void initTestCase() {
        originalTmpdir = qgetenv("TMPDIR");
        originalHome = qgetenv("QUILLMARK_HOME");
        QString errorText;
        BuildFormatList(formats, errorText);
    }
    void cleanupTestCase() {
        qputenv("TMPDIR", originalTmpdir);
        qputenv("QUILLMARK_HOME", originalHome);
    }

    void init() {
        droppingEvents = false;
        overflowPending = false;
        // The last test pointed the temporary folder into its own root, now gone.
        qputenv("TMPDIR", originalTmpdir);
        root = std::make_unique<QTemporaryDir>();
        QVERIFY(root->isValid());
        PrepareStandInWord(root->path(), script);
        shownMessages.clear();
        SetMessageShower([this](const QString &text) { shownMessages << text; });

        stack = std::make_unique<WatchStack>(pathOf("home/"), formats, pathOf("home/watcher.ini"));
        log = &stack->log;
        list = &stack->list;
        runtime = &stack->runtime;
        runtime->SetIdleTimerEnabled(true);
    }
    void cleanup() {
        stack.reset();
        for (const QString &progId : progIds)
            UnregisterAutomationClass(progId);
        SetMessageShower({});
        SetResourceFolderOverride({});
        root.reset();
    }

    // ------------------------------------------------------------ converting

    void createdFileIsConvertedOnce_data() {
        QTest::addColumn<QString>("subFolders");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("destination");
        QTest::newRow("in the folder") << "No"
                                       << "a.doc"
                                       << "out/a.htm";
        QTest::newRow("in a sub-folder") << "Yes"
                                         << "sub/deeper/b.doc"
                                         << "out/sub/deeper/b.htm";
    }
    void createdFileIsConvertedOnce() {
        QFETCH(QString, subFolders);
        QFETCH(QString, file);
        QFETCH(QString, destination);
        QDir().mkpath(QFileInfo(pathOf("in/" + file)).absolutePath());
        const int row = addWatch("in", folderSpec("out"), "*.doc", subFolders);
        runtime->StartWatch();
        QCOMPARE(list->WatchStatus(row), WatchingStatus);

        WriteFile(pathOf("in/" + file), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/" + file}), reportTimeoutMs);
        settle();
        QCOMPARE(convertedNames(), QStringList({"in/" + file}));
        QVERIFY(QFile::exists(pathOf(destination)));
        QCOMPARE(log->ErrorList, QStringList());
        QCOMPARE(list->WatchStatus(row), WatchingStatus);
        QVERIFY(runtime->Queue().isEmpty());
    }

    // Several offices take the files of the queue as they come; each is one
    // log line, the row goes back to watching, and the pages written into the
    // watched folder are not taken for new documents.
    void filesConvertOnSeveralOffices() {
        stack->batch.ParallelConversions = 3;
        script->macroMs = 200;
        const int row = addWatch("in", sameFilePathSpec(), "*.*");
        runtime->StartWatch();
        QStringList expected;
        for (const char *name : {"a.doc", "b.doc", "c.doc", "d.doc", "e.doc", "f.doc"}) {
            WriteFile(pathOf("in/") + name, "document");
            expected << QString("in/") + name;
        }
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames().size(), 6, 5 * reportTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack->batch.ConversionsInProgress(), 0, reportTimeoutMs);
        QTest::qWait(2 * settleMs);
        QStringList converted = convertedNames();
        converted.sort();
        QCOMPARE(converted, expected);
        QVERIFY(script->mostRunning >= 2);
        QCOMPARE(log->ErrorList, QStringList());
        QCOMPARE(log->LogLines.filter("successfully convert").size(), 6);
        QCOMPARE(list->WatchStatus(row), WatchingStatus);
        QVERIFY(runtime->Queue().isEmpty());
    }

    void ownOutputInWatchedFolderIsNotConvertedAgain_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("page");
        QTest::newRow("plain name") << "c.doc"
                                    << "c.htm";
        QTest::newRow("brackets") << "[c].doc"
                                  << "[c].htm";
    }
    void ownOutputInWatchedFolderIsNotConvertedAgain() {
        QFETCH(QString, name);
        QFETCH(QString, page);
        addWatch("in", sameFilePathSpec(), "*.*");
        runtime->StartWatch();
        WriteFile(pathOf("in/" + name), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/" + name}), reportTimeoutMs);
        QTest::qWait(2 * settleMs);
        QVERIFY(QFile::exists(pathOf("in/" + page)));
        QCOMPARE(convertedNames(), QStringList({"in/" + name}));
        QCOMPARE(log->ErrorList, QStringList());
        QVERIFY(runtime->Queue().isEmpty());
    }

    void heldOpenFileIsConvertedAfterItIsClosed() {
        addWatch("in", folderSpec("out"));
        runtime->StartWatch();
        QFile writer(pathOf("in/held.doc"));
        QVERIFY(writer.open(QIODevice::WriteOnly));
        writer.write("first half");
        writer.flush();

        bool openAtConversion = true;
        script->during = [&](const QString &) { openAtConversion = writer.isOpen(); };
        QStringList convertedBeforeClose{"not checked"};
        QTimer::singleShot(settleMs, this, [&] {
            convertedBeforeClose = script->converted;
            writer.write(" and the rest");
            writer.close();
        });
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/held.doc"}),
                                  settleMs + reportTimeoutMs);
        QCOMPARE(convertedBeforeClose, QStringList());
        QVERIFY(!openAtConversion);
    }

    // Each case writes its file, then a control document; once the control
    // is converted the dropped file has long been handled.
    void droppedFilesLeaveNoTrace_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("excludeWords");
        QTest::newRow("owner file") << "~$report.doc"
                                    << "*.doc"
                                    << "";
        QTest::newRow("office lock file") << ".~lock.report.doc#"
                                          << "*.*"
                                          << "";
        QTest::newRow("excluded folder, other case") << "Backup/a.doc"
                                                     << "*.doc"
                                                     << "backup";
        QTest::newRow("excluded name") << "old-a.doc"
                                       << "*.doc"
                                       << "old*";
    }
    void droppedFilesLeaveNoTrace() {
        QFETCH(QString, file);
        QFETCH(QString, filter);
        QFETCH(QString, excludeWords);
        QDir().mkpath(QFileInfo(pathOf("in/" + file)).path());
        list->AddWatchRow(true, pathOf("in"), folderSpec("out"), filter, excludeWords, "Yes",
                          htmlFormat());
        runtime->StartWatch();
        WriteFile(pathOf("in/" + file), "document");
        QTest::qWait(200);
        WriteFile(pathOf("in/control.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/control.doc"}),
                                  reportTimeoutMs);
        QTest::qWait(settleMs);
        QCOMPARE(convertedNames(), QStringList({"in/control.doc"}));
        QCOMPARE(log->LogLines.size(), 1);
        QVERIFY(runtime->Queue().isEmpty());
    }

    // A FIFO or socket made in a watched folder is never waited for nor
    // converted (opening a FIFO waits for a writer): one line says it was
    // skipped, once per file however often it is reported (here again by the
    // search after lost changes), and the documents still convert.
    void filesThatAreNoRegularFilesAreSkippedWithOneLine() {
        const auto resetCalls = qScopeGuard([] { SetInotifyCallsForTests(nullptr, nullptr); });
        SetInotifyCallsForTests(nullptr, nullptr, OverflowingRead);
        addWatch("in", folderSpec("out"), "*.doc");
        runtime->StartWatch();
        QVERIFY(MakeFifo(pathOf("in/pipe.doc")));
        const BoundSocket socket(pathOf("in/socket.doc"));
        QVERIFY(socket.isValid());
        WriteFile(pathOf("in/a.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/a.doc"}), reportTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(log->LogLines.filter("Skipped").size(), 2, reportTimeoutMs);

        overflowPending = true; // the folder is searched: both are found again
        WriteFile(pathOf("in/b.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames().size(), 2, reportTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!log->LogLines.filter("overflowed").isEmpty(), reportTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(runtime->Queue().isEmpty() && !runtime->IsHandling(),
                                 reportTimeoutMs);
        settle();

        const QStringList skipped = log->LogLines.filter("Skipped");
        QCOMPARE(skipped.size(), 2);
        QVERIFY2(skipped.filter(QString("Skipped %1: it is not a regular file (a FIFO)")
                                    .arg(pathOf("in/pipe.doc")))
                         .size() == 1,
                 qPrintable(skipped.join('\n')));
        QVERIFY2(skipped.filter(QString("Skipped %1: it is not a regular file (a socket)")
                                    .arg(pathOf("in/socket.doc")))
                         .size() == 1,
                 qPrintable(skipped.join('\n')));
        QCOMPARE(log->ErrorList, QStringList());
        QStringList names = convertedNames();
        names.sort();
        QCOMPARE(names, QStringList({"in/a.doc", "in/b.doc"}));
    }

    // A folder moved into the watched tree with documents in it: each that
    // the watch's masks, exclude words and owner-file rule pass is converted
    // once; a watch of its top folder only leaves a moved-in sub-folder alone.
    // A control document written afterwards marks when all was handled.
    void movedInFolderDocumentsAreConvertedOnce_data() {
        QTest::addColumn<QString>("subFolders");
        QTest::addColumn<QString>("into");
        QTest::addColumn<QStringList>("converted");
        QTest::newRow("with sub-folders")
            << "Yes"
            << "in/" << QStringList{"in/control.doc", "in/moved/a.doc", "in/moved/deep/b.doc"};
        QTest::newRow("into a sub-folder")
            << "Yes"
            << "in/sub/"
            << QStringList{"in/control.doc", "in/sub/moved/a.doc", "in/sub/moved/deep/b.doc"};
        QTest::newRow("without sub-folders") << "No"
                                             << "in/" << QStringList{"in/control.doc"};
    }
    void movedInFolderDocumentsAreConvertedOnce() {
        QFETCH(QString, subFolders);
        QFETCH(QString, into);
        QFETCH(QStringList, converted);
        for (const char *name : {"a.doc", "deep/b.doc", "skipped.rtf", "~$a.doc", "obsolete-c.doc",
                                 "deep/obsolete/d.doc"}) {
            QDir().mkpath(QFileInfo(pathOf(QString("outside/moved/") + name)).path());
            WriteFile(pathOf(QString("outside/moved/") + name), "document");
        }
        QDir().mkpath(pathOf("in/sub"));
        list->AddWatchRow(true, pathOf("in"), folderSpec("out"), "*.doc", "obsolete", subFolders,
                          htmlFormat());
        runtime->StartWatch();
        QTest::qWait(1200); // the monitor now waits for the first change

        QVERIFY(QDir().rename(pathOf("outside/moved"), pathOf(into + "moved")));
        QTest::qWait(200);
        WriteFile(pathOf("in/control.doc"), "document");
        QTRY_VERIFY_WITH_TIMEOUT(convertedNames().contains("in/control.doc"), reportTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack->batch.ConversionsInProgress(), 0, reportTimeoutMs);
        settle();
        QStringList names = convertedNames();
        names.sort();
        QCOMPARE(names, converted);
        QCOMPARE(log->ErrorList, QStringList());
        QVERIFY(runtime->Queue().isEmpty());
    }

    // A destination folder inside the watched tree holds pages, never new
    // documents: what appears there is not converted, even long after this
    // runtime wrote there. A destination that is the watched folder itself
    // excludes nothing.
    void filesInADestinationInsideTheTreeAreNotConverted_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("sameTree");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("converted");
        QTest::newRow("in the destination") << "in/out" << false << "out/copied.doc" << false;
        QTest::newRow("below it, same tree") << "in/out" << true << "out/sub/copied.doc" << false;
        QTest::newRow("in a folder named alike") << "in/out" << false << "outer/a.doc" << true;
        QTest::newRow("destination is the watched folder") << "in" << false << "a.doc" << true;
    }
    void filesInADestinationInsideTheTreeAreNotConverted() {
        QFETCH(QString, destination);
        QFETCH(bool, sameTree);
        QFETCH(QString, file);
        QFETCH(bool, converted);
        runtime->OwnOutputMemoryMs = 0;
        QVERIFY(QDir().mkpath(QFileInfo(pathOf("in/" + file)).path()));
        TDestinationChoice choice;
        choice.appointedFilePath = true;
        choice.destPath = pathOf(destination);
        choice.sameTree = sameTree;
        list->AddWatchRow(true, pathOf("in"), ComposeDestinationSpec(choice), "*.doc", {}, "Yes",
                          htmlFormat());
        runtime->StartWatch();
        WriteFile(pathOf("in/" + file), "document");
        QTest::qWait(200);
        WriteFile(pathOf("in/control.doc"), "document");
        QTRY_VERIFY_WITH_TIMEOUT(convertedNames().contains("in/control.doc"), reportTimeoutMs);
        settle();
        QStringList expected{"in/control.doc"};
        if (converted)
            expected.prepend("in/" + file);
        QCOMPARE(convertedNames(), expected);
        QCOMPARE(log->ErrorList, QStringList());
        QVERIFY(runtime->Queue().isEmpty());
    }

    void changedAndDeletedFilesConvertNothingRenamedOnesConvert() {
        WriteFile(pathOf("in/kept.doc"), "document");
        WriteFile(pathOf("in/draft.tmp"), "document");
        addWatch("in", folderSpec("out"));
        runtime->StartWatch();
        {
            QFile changed(pathOf("in/kept.doc"));
            QVERIFY(changed.open(QIODevice::Append));
            changed.write(" and more");
        }
        QVERIFY(QFile::remove(pathOf("in/kept.doc")));
        QTest::qWait(settleMs);
        QCOMPARE(convertedNames(), QStringList());

        QVERIFY(QFile::rename(pathOf("in/draft.tmp"), pathOf("in/final.doc")));
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/final.doc"}), reportTimeoutMs);
        QVERIFY(QFile::exists(pathOf("out/final.htm")));
    }

    void startWatchWithoutCheckedRowsDoesNothing() {
        runtime->StartWatch();
        addWatch("a", folderSpec("out"));
        list->SetWatchChecked(0, false);
        runtime->StartWatch();
        QCOMPARE(list->WatchStatus(0), IdleStatus);
        QVERIFY(!list->WatchMonitor(0));
    }

    // ---------------------------------------------------------- the queue

    void queuedEntriesKeepTheirWatchAndGoWithIt() {
        runtime->SetIdleTimerEnabled(false);
        const int first = addWatch("a", folderSpec("out-a"));
        addWatch("b", folderSpec("out-b"));
        runtime->StartWatch();
        WriteFile(pathOf("a/one.doc"), "document");
        WriteFile(pathOf("b/two.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(runtime->Queue().size(), 2, reportTimeoutMs);

        // Deleting the first row moves the second up to its number.
        for (TWatchRow &row : list->rows)
            row.selected = false;
        list->rows[first].selected = true;
        runtime->DeleteSelected();
        QCOMPARE(list->count(), 1);
        QCOMPARE(runtime->Queue().size(), 1);
        QCOMPARE(runtime->Queue().at(0).ReportedPath, pathOf("b/two.doc"));

        while (!runtime->ProcessWatchQueue()) {
        }
        QCOMPARE(convertedNames(), QStringList({"b/two.doc"}));
        QVERIFY(QFile::exists(pathOf("out-b/two.htm")));
        QVERIFY(!QFile::exists(pathOf("out-a/one.htm")));
    }

    void failedHandlingIsOneErrorLineAndNotRetried_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("destination");
        QTest::newRow("conversion refused")
            << "bad.doc" << QString() << "The document is damaged" << "out";
        QTest::newRow("format not in the list") << "a.doc"
                                                << "9=Unknown Files(*.xyz)"
                                                << "List index out of bounds (-1)"
                                                << "out";
        // A name pattern without a folder: no destination folder can be made.
        QTest::newRow("destination folder cannot be made")
            << "a.doc" << QString() << "Unable to create directory"
            << SpecifiedFileMarker() + "mmddyy*";
    }
    void failedHandlingIsOneErrorLineAndNotRetried() {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(QString, reason);
        QFETCH(QString, destination);
        const bool isFolder = !destination.startsWith(SpecifiedFileMarker());
        const int row = addWatch("in", isFolder ? folderSpec(destination) : destination, "*.doc",
                                 "No", format);
        runtime->StartWatch();
        WriteFile(pathOf("in/" + file), "document");
        QTRY_COMPARE_WITH_TIMEOUT(log->ErrorList.size(), 1, reportTimeoutMs);
        settle();
        QCOMPARE(log->ErrorList.size(), 1);
        QVERIFY2(log->ErrorList.at(0).contains(pathOf("in/" + file)),
                 qPrintable(log->ErrorList.at(0)));
        QVERIFY2(log->ErrorList.at(0).contains(reason), qPrintable(log->ErrorList.at(0)));
        QCOMPARE(convertedNames(), QStringList());
        QVERIFY(runtime->Queue().isEmpty());
        QCOMPARE(list->WatchStatus(row), WatchingStatus);
    }

    // The list read again: unchanged rows keep their running monitor, changed
    // and new checked rows start, rows that are gone stop; nothing is saved.
    void applyingAReadListStartsAndStopsToMatch() {
        addWatch("a", folderSpec("out"));
        addWatch("b", folderSpec("out"));
        addWatch("c", folderSpec("out"));
        list->SetWatchChecked(2, false);
        runtime->StartWatch();
        QObject *monitorA = list->WatchMonitor(0);
        QVERIFY(monitorA);

        TWatchList fresh;
        QDir().mkpath(pathOf("d"));
        fresh.AddWatchRow(true, pathOf("a"), folderSpec("out"), "*.doc", {}, "No", htmlFormat());
        fresh.AddWatchRow(true, pathOf("b"), folderSpec("elsewhere"), "*.doc", {}, "No",
                          htmlFormat());
        fresh.AddWatchRow(true, pathOf("d"), folderSpec("out"), "*.doc", {}, "No", htmlFormat());
        runtime->ApplyWatchList(fresh);

        QCOMPARE(list->count(), 3);
        QStringList running;
        for (int row = 0; row < list->count(); ++row) {
            QCOMPARE(list->WatchStatus(row), WatchingStatus);
            running << QDir(root->path()).relativeFilePath(list->WatchSourcePath(row)) + " -> " +
                           list->WatchDestination(row);
        }
        running.sort();
        QCOMPARE(running, QStringList({"a -> " + folderSpec("out"),
                                       "b -> " + folderSpec("elsewhere"),
                                       "d -> " + folderSpec("out")}));
        QCOMPARE(list->WatchMonitor(list->IndexOfWatch(list->rows.at(0).id)), monitorA);
        QVERIFY(!QFile::exists(pathOf("home/watcher.ini")));

        WriteFile(pathOf("d/new.doc"), "document");
        WriteFile(pathOf("b/new.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames().size(), 2, reportTimeoutMs);
        QVERIFY(QFile::exists(pathOf("elsewhere/new.htm")));
    }

    // The system's watch limit reached inside the tree: one error line naming
    // the folder and the limit, the row says so, the rest is still watched.
    void aReachedWatchLimitIsOneErrorAndShown() {
        QDir().mkpath(pathOf("in/full/deeper"));
        QDir().mkpath(pathOf("in/full2"));
        static QByteArray failing;
        failing = QFile::encodeName(pathOf("in/full")) + '/';
        SetInotifyCallsForTests(nullptr, [](int fd, const char *path, uint32_t mask) {
            QByteArray folder(path);
            if (!folder.endsWith('/'))
                folder += '/';
            if (folder.startsWith(failing)) {
                errno = ENOSPC;
                return -1;
            }
            return inotify_add_watch(fd, path, mask);
        });
        const int row = addWatch("in", folderSpec("out"), "*.doc", "Yes");
        runtime->StartWatch();
        QTRY_COMPARE_WITH_TIMEOUT(log->ErrorList.size(), 1, reportTimeoutMs);
        settle();
        SetInotifyCallsForTests(nullptr, nullptr);
        QCOMPARE(log->ErrorList.size(), 1);
        QVERIFY2(log->ErrorList.first().contains(pathOf("in/full")) &&
                     log->ErrorList.first().contains("fs.inotify.max_user_watches"),
                 qPrintable(log->ErrorList.first()));
        QCOMPARE(list->WatchStatus(row).state, TWatchState::Watching);
        QVERIFY2(list->WatchStatus(row).detail.startsWith("Cannot watch"),
                 qPrintable(list->WatchStatus(row).detail));
        WriteFile(pathOf("in/full2/seen.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/full2/seen.doc"}),
                                  reportTimeoutMs);
        QCOMPARE(list->WatchStatus(row).state, TWatchState::Watching);
        QVERIFY(list->WatchStatus(row).detail.startsWith("Cannot watch"));
    }

    // A watched folder that goes away: the row says so (not "watching") with
    // one error line, and the tray hint follows; once it is back, the row
    // watches again, with one line, and a new document there is converted.
    void aGoneFolderIsItsStatusUntilItIsBack() {
        runtime->Interactive = true;
        runtime->ProductText = "Quillmark 1.0";
        QStringList hints;
        runtime->OnTrayHint = [&](const QString &hint) { hints << hint; };
        const int row = addWatch("in", folderSpec("out"));
        runtime->StartWatch();
        QCOMPARE(list->WatchStatus(row), WatchingStatus);
        QVERIFY(QDir(pathOf("in")).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(list->WatchStatus(row), FolderGoneStatus, reportTimeoutMs);
        QCOMPARE(ShownWatchStatus(list->WatchStatus(row)), QString("the folder is gone"));
        QCOMPARE(log->ErrorList, QStringList{"Error, the watched folder " + pathOf("in") +
                                             " is gone: it is watched again once it is back"});
        QCOMPARE(hints.last(), QString("the folder is gone, Quillmark 1.0"));
        QVERIFY(list->IsWatchRunning(row));

        QVERIFY(QDir().mkpath(pathOf("in")));
        QTRY_COMPARE_WITH_TIMEOUT(list->WatchStatus(row), WatchingStatus, reportTimeoutMs);
        QCOMPARE(log->LogLines.filter(" is back: it is watched again").size(), 1);
        QCOMPARE(log->ErrorList.size(), 1);
        WriteFile(pathOf("in/back.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/back.doc"}), reportTimeoutMs);
        QCOMPARE(list->WatchStatus(row), WatchingStatus);
        QCOMPARE(hints.last(), QString("watching, Quillmark 1.0"));
    }

    // Changes lost when the system's queue of events overflowed: one
    // information line, and every document that arrived since the watch
    // began and has no current page is converted once, whether its own event
    // was lost or came; one converted already is not, unless it was written
    // again since, nor is one that lay there before the watch.
    void lostChangesAreFoundInTheFolder_data() {
        QTest::addColumn<bool>("eventsLost");
        QTest::addColumn<QStringList>("converted");
        QTest::addColumn<int>("queuedBySearch"); // the others were queued by their events
        QTest::newRow("events lost")
            << true
            << QStringList{"in/a.doc", "in/done.doc", "in/rewritten.doc", "in/rewritten.doc",
                           "in/sub/b.doc", "in/trigger.doc"}
            << 3;
        QTest::newRow("events read with the overflow")
            << false
            << QStringList{"in/a.doc", "in/done.doc", "in/rewritten.doc", "in/rewritten.doc",
                           "in/sub/b.doc"}
            << 1;
    }
    void lostChangesAreFoundInTheFolder() {
        QFETCH(bool, eventsLost);
        QFETCH(QStringList, converted);
        QFETCH(int, queuedBySearch);
        const auto resetCalls = qScopeGuard([] { SetInotifyCallsForTests(nullptr, nullptr); });
        SetInotifyCallsForTests(nullptr, nullptr, OverflowingRead);
        WriteFile(pathOf("in/before.doc"), "document");
        QTest::qWait(50); // older than the start by more than a clock tick
        addWatch("in", folderSpec("out"), "*.doc", "Yes");
        runtime->StartWatch();
        WriteFile(pathOf("in/done.doc"), "document");
        WriteFile(pathOf("in/rewritten.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames().size(), 2, reportTimeoutMs);
        QTest::qWait(50); // the pages are older than what is written next

        if (eventsLost)
            droppingEvents = true;
        else
            overflowPending = true;
        QDir().mkpath(pathOf("in/sub"));
        WriteFile(pathOf("in/sub/b.doc"), "document");
        WriteFile(pathOf("in/a.doc"), "document");
        WriteFile(pathOf("in/a.txt"), "document");
        WriteFile(pathOf("in/rewritten.doc"), "written again");
        if (eventsLost) {
            QTRY_VERIFY_WITH_TIMEOUT(overflowPending, reportTimeoutMs);
            QTest::qWait(1500); // every event of those files is read and dropped
            droppingEvents = false;
            WriteFile(pathOf("in/trigger.doc"), "document");
        }
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames().size(), converted.size(), reportTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack->batch.ConversionsInProgress(), 0, reportTimeoutMs);
        settle();

        QStringList names = convertedNames();
        names.sort();
        QCOMPARE(names, converted);
        QCOMPARE(log->ErrorList, QStringList());
        const QStringList lost = log->LogLines.filter("overflowed");
        QCOMPARE(lost.size(), 1);
        QVERIFY2(lost.first().contains(pathOf("in")) &&
                     lost.first().endsWith(
                         QString(": %1 document(s) without a current page queued")
                             .arg(queuedBySearch)),
                 qPrintable(lost.first()));
        QVERIFY(runtime->Queue().isEmpty());
        QVERIFY(QFile::exists(pathOf("out/sub/b.htm")));
    }

    // A watch that starts with the catch-up queues, as a change would, every
    // document already there without a current page: not one passed over by
    // its masks, sub-folder setting or exclude words, an office owner file,
    // a page in its destination inside the tree, nor one whose page is newer.
    // One information line names how many, only when there are any.
    void catchUpQueuesDocumentsWithoutACurrentPage_data() {
        QTest::addColumn<bool>("catchUp");
        QTest::addColumn<QString>("subFolders");
        QTest::addColumn<QStringList>("converted");
        QTest::newRow("with sub-folders")
            << true << "Yes" << QStringList{"in/new.doc", "in/stale.doc", "in/sub/deep.doc"};
        QTest::newRow("without sub-folders")
            << true << "No" << QStringList{"in/new.doc", "in/stale.doc"};
        QTest::newRow("turned off") << false << "Yes" << QStringList{};
    }
    void catchUpQueuesDocumentsWithoutACurrentPage() {
        QFETCH(bool, catchUp);
        QFETCH(QString, subFolders);
        QFETCH(QStringList, converted);
        QDir().mkpath(pathOf("in/sub"));
        QDir().mkpath(pathOf("in/pages"));
        for (const char *name : {"new.doc", "stale.doc", "current.doc", "sub/deep.doc",
                                 "~$owner.doc", "notes.txt", "draft-plan.doc", "pages/old.doc"})
            WriteFile(pathOf("in/") + name, "document");
        const QDateTime written = QFileInfo(pathOf("in/current.doc")).lastModified();
        for (const auto &[page, age] : {std::pair{"stale.htm", -60}, std::pair{"current.htm", 60}}) {
            WriteFile(pathOf("in/pages/") + page, "page");
            QFile file(pathOf("in/pages/") + page);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(written.addSecs(age), QFileDevice::FileModificationTime));
        }
        QTest::qWait(50); // older than the start by more than a clock tick
        runtime->CatchUpAtStart = catchUp;
        list->AddWatchRow(true, pathOf("in"), folderSpec("in/pages"), "*.doc", "draft",
                          subFolders, htmlFormat());
        runtime->StartWatch();

        QTRY_COMPARE_WITH_TIMEOUT(convertedNames().size(), converted.size(), reportTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack->batch.ConversionsInProgress(), 0, reportTimeoutMs);
        settle();
        QStringList names = convertedNames();
        names.sort();
        QCOMPARE(names, converted);
        QCOMPARE(log->ErrorList, QStringList());
        const QStringList caughtUp = log->LogLines.filter("catching up");
        if (converted.isEmpty()) {
            QCOMPARE(caughtUp, QStringList());
        } else {
            QCOMPARE(caughtUp.size(), 1);
            QVERIFY2(caughtUp.first().endsWith(
                         QString("catching up: %1 document(s) without a current page in %2")
                             .arg(converted.size())
                             .arg(pathOf("in"))),
                     qPrintable(caughtUp.first()));
        }
        QVERIFY(runtime->Queue().isEmpty());
    }

    // The failure of a document the catch-up queued says it was a retry when
    // the document is older than the runtime's start (an earlier run could
    // have tried it); a reported change is never a retry.
    void onlyCaughtUpDocumentsOlderThanTheStartAreRetries_data() {
        QTest::addColumn<bool>("beforeTheWatch");
        QTest::addColumn<int>("startedAfterWriteSecs");
        QTest::addColumn<bool>("retried");
        QTest::newRow("there before the runtime started") << true << 60 << true;
        QTest::newRow("came after the runtime started") << true << -60 << false;
        QTest::newRow("a change while watching") << false << 60 << false;
    }
    void onlyCaughtUpDocumentsOlderThanTheStartAreRetries() {
        QFETCH(bool, beforeTheWatch);
        QFETCH(int, startedAfterWriteSecs);
        QFETCH(bool, retried);
        runtime->CatchUpAtStart = true;
        runtime->StartedAt = QDateTime::currentDateTime().addSecs(startedAfterWriteSecs);
        QDir().mkpath(pathOf("in"));
        if (beforeTheWatch)
            WriteFile(pathOf("in/bad.doc"), "document");
        addWatch("in", folderSpec("out"));
        runtime->StartWatch();
        if (!beforeTheWatch) {
            QTest::qWait(1000); // after the catch-up's look at the folder
            WriteFile(pathOf("in/bad.doc"), "document");
        }

        QTRY_COMPARE_WITH_TIMEOUT(log->ErrorList.size(), 1, reportTimeoutMs);
        settle();
        const QString usual =
            QString("Error, Cann't convert %1! Error Reason is ").arg(pathOf("in/bad.doc"));
        QCOMPARE(log->ErrorList.size(), 1);
        const QString line = log->ErrorList.first();
        QVERIFY2(line.startsWith(usual), qPrintable(line));
        QCOMPARE(line.endsWith(" (retried at start)"), retried);
        QCOMPARE(log->LogLines.filter("catching up").size(), beforeTheWatch ? 1 : 0);
    }

    // A list read again: a row that keeps running does not look again; a new
    // row catches up with its folder.
    void onlyRowsThatStartCatchUp() {
        runtime->CatchUpAtStart = true;
        addWatch("a", folderSpec("out-a"));
        WriteFile(pathOf("a/one.doc"), "document");
        runtime->StartWatch();
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList{"a/one.doc"}, reportTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(stack->batch.ConversionsInProgress(), 0, reportTimeoutMs);
        QVERIFY(QFile::remove(pathOf("out-a/one.htm"))); // outside the watch: no report

        QDir().mkpath(pathOf("b"));
        WriteFile(pathOf("b/two.doc"), "document");
        TWatchList fresh;
        fresh.AddWatchRow(true, pathOf("a"), folderSpec("out-a"), "*.doc", {}, "No", htmlFormat());
        fresh.AddWatchRow(true, pathOf("b"), folderSpec("out-b"), "*.doc", {}, "No",
                          htmlFormat());
        runtime->ApplyWatchList(fresh);
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames().size(), 2, reportTimeoutMs);
        settle();
        QCOMPARE(convertedNames(), QStringList({"a/one.doc", "b/two.doc"}));
        QVERIFY(!QFile::exists(pathOf("out-a/one.htm")));
        QCOMPARE(log->LogLines.filter("catching up").size(), 2);
    }

    // A watch service owns the watches: no row starts, and the reason comes
    // back to the caller, who shows it; nothing is shown here.
    void aServiceOwningTheWatchesStartsNone() {
        runtime->ServiceOwnsWatches = [] { return true; };
        addWatch("a", folderSpec("out"));
        const QString reason = runtime->StartWatch();
        QVERIFY2(reason.contains("watch service"), qPrintable(reason));
        QString refused;
        runtime->AddWatch(pathOf("b"), folderSpec("out"), "*.doc", {}, "No", htmlFormat(),
                          &refused);
        QCOMPARE(refused, reason);
        for (int row = 0; row < list->count(); ++row)
            QCOMPARE(list->WatchStatus(row), IdleStatus);
        QCOMPARE(shownMessages, QStringList());

        runtime->ServiceOwnsWatches = [] { return false; };
        QCOMPARE(runtime->StartWatch(), QString());
        QCOMPARE(list->WatchStatus(0), WatchingStatus);
    }

    // Two runtimes on one data folder, as two windows or a window and the
    // service: the one that started a watch first keeps the watches, also
    // once they are stopped, until its end; the other starts none, by its
    // commands or from a list read again, and says who runs them.
    void oneRuntimeOfADataFolderRunsTheWatches_data() {
        QTest::addColumn<TWatchHolderKind>("first");
        QTest::addColumn<TWatchHolderKind>("second");
        QTest::addColumn<QString>("named");
        const QString pid = QString::number(QCoreApplication::applicationPid());
        QTest::newRow("window, window")
            << TWatchHolderKind::Window << TWatchHolderKind::Window
            << "run in another Quillmark window (pid " + pid + "): this window runs none";
        QTest::newRow("service, window") << TWatchHolderKind::Service << TWatchHolderKind::Window
                                         << "The watch service (pid " + pid + ")";
        QTest::newRow("window, service")
            << TWatchHolderKind::Window << TWatchHolderKind::Service
            << "run in another Quillmark process (pid " + pid +
                   "): the service starts them once that process lets them go";
    }

    void oneRuntimeOfADataFolderRunsTheWatches() {
        QFETCH(TWatchHolderKind, first);
        QFETCH(TWatchHolderKind, second);
        QFETCH(QString, named);
        const QString dataFolder = pathOf("home");
        auto other = std::make_unique<WatchStack>(pathOf("home/"), formats, pathOf("other.ini"));
        other->runtime.UseWatchLock(dataFolder, first);
        runtime->UseWatchLock(dataFolder, second);
        // Nothing to start takes no lock.
        QCOMPARE(runtime->StartWatch(), QString());
        QVERIFY(!runtime->HoldsWatchLock());
        QDir().mkpath(pathOf("a"));
        other->list.AddWatchRow(true, pathOf("a"), folderSpec("out"), "*.doc", {}, "No",
                                htmlFormat());
        QCOMPARE(other->runtime.StartWatch(), QString());
        QVERIFY(other->runtime.HoldsWatchLock());
        QCOMPARE(WatchLockHolder(dataFolder)->Kind, first);
        QCOMPARE(WatchLockHolder(dataFolder)->ProcessId, QCoreApplication::applicationPid());

        addWatch("b", folderSpec("out"));
        const QString reason = runtime->StartWatch();
        QVERIFY2(reason.contains(named), qPrintable(reason));
        QCOMPARE(runtime->WatchesHeldElsewhere(), reason);
        QCOMPARE(list->WatchStatus(0), IdleStatus);
        TWatchList fresh;
        fresh.AddWatchRow(true, pathOf("b"), folderSpec("out"), "*.doc", {}, "No", htmlFormat());
        fresh.AddWatchRow(true, pathOf("a"), folderSpec("out"), "*.doc", {}, "No", htmlFormat());
        runtime->ApplyWatchList(fresh);
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->WatchStatus(1), IdleStatus);

        other->list.rows[0].selected = true;
        other->runtime.StopWatch();
        QCOMPARE(other->list.WatchStatus(0), IdleStatus);
        QCOMPARE(runtime->StartWatch(), reason);

        other.reset();
        QVERIFY(!WatchLockHolder(dataFolder));
        QCOMPARE(runtime->WatchesHeldElsewhere(), QString());
        QCOMPARE(runtime->StartWatch(), QString());
        QVERIFY(runtime->HoldsWatchLock());
        QCOMPARE(list->WatchStatus(0), WatchingStatus);
        QCOMPARE(list->WatchStatus(1), WatchingStatus);
        QCOMPARE(WatchLockHolder(dataFolder)->Kind, second);
        QCOMPARE(shownMessages, QStringList());

        // Kept while conversions may still run, let go at the end.
        runtime->StopAllWatches();
        QVERIFY(runtime->HoldsWatchLock());
        stack.reset();
        QVERIFY(!WatchLockHolder(dataFolder));
    }

    // ---------------------------------------------------------- stopping

    void stopAllWatchesStopsEveryMonitor() {
        addWatch("a", folderSpec("out"));
        addWatch("b", folderSpec("out"));
        list->SetWatchChecked(1, false);
        runtime->StartWatch();
        list->SetWatchChecked(1, true);
        runtime->StartWatch(); // a checked idle row starts; a running one stays as it is
        QList<QPointer<QObject>> monitors;
        for (int row = 0; row < list->count(); ++row) {
            QCOMPARE(list->WatchStatus(row), WatchingStatus);
            monitors << list->WatchMonitor(row);
            QVERIFY(monitors.last());
        }

        runtime->StopAllWatches();
        for (int row = 0; row < list->count(); ++row) {
            QCOMPARE(list->WatchStatus(row), IdleStatus);
            QVERIFY(!list->WatchMonitor(row));
            QVERIFY(monitors.at(row).isNull());
        }
        WriteFile(pathOf("a/late.doc"), "document");
        WriteFile(pathOf("b/late.doc"), "document");
        settle();
        QVERIFY(runtime->Queue().isEmpty());
        QCOMPARE(convertedNames(), QStringList());
    }

    void stopWatchStopsSelectedCheckedRowsOnly() {
        addWatch("a", folderSpec("out"));
        addWatch("b", folderSpec("out"));
        addWatch("c", folderSpec("out"));
        runtime->StartWatch();
        for (TWatchRow &row : list->rows)
            row.selected = true;
        list->rows[2].selected = false;
        list->SetWatchChecked(1, false);
        int stoppedImages = 0;
        runtime->Interactive = true;
        runtime->OnTrayStoppedImage = [&] { ++stoppedImages; };

        runtime->StopWatch();
        QCOMPARE(list->WatchStatus(0), IdleStatus);
        QCOMPARE(list->WatchStatus(1), WatchingStatus);
        QCOMPARE(list->WatchStatus(2), WatchingStatus);
        QCOMPARE(stoppedImages, 1);

        runtime->StartWatch(); // runs again after a stop
        QCOMPARE(list->WatchStatus(0), WatchingStatus);
        WriteFile(pathOf("a/again.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"a/again.doc"}), reportTimeoutMs);
    }

    void trayFollowsTheStatuses() {
        runtime->Interactive = true;
        runtime->ProductText = "Quillmark 1.0";
        QStringList hints;
        QList<bool> animation;
        runtime->OnTrayHint = [&](const QString &hint) { hints << hint; };
        runtime->OnTrayAnimation = [&](bool animate) { animation << animate; };
        addWatch("in", folderSpec("out"));
        runtime->StartWatch();
        WriteFile(pathOf("in/t.doc"), "document");
        QTRY_COMPARE_WITH_TIMEOUT(convertedNames(), QStringList({"in/t.doc"}), reportTimeoutMs);
        QCOMPARE(hints, QStringList({"watching, Quillmark 1.0",
                                     "converting " + pathOf("in/t.doc") + ", Quillmark 1.0",
                                     "watching, Quillmark 1.0"}));
        QCOMPARE(animation, QList<bool>({false, true, false}));
    }

    // ---------------------------------------------------------- saving

    // The list's saves on a full disk (Check, Uncheck, Delete, the end): the
    // file stays as it was, and the failure is shown once for them all, until
    // a save writes the file again.
    void savesOnAFullFolderAreShownOnce() {
        TSmallTmpfs disk;
        QString why;
        if (!disk.Mount(why))
            QSKIP(qPrintable(why));
        runtime->ListFilePath = disk.FilePath("watcher.ini");
        addWatch("a", folderSpec("out"));
        addWatch("b", folderSpec("out"));
        runtime->SaveList();
        QFile file(runtime->ListFilePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        file.close();
        QVERIFY2(disk.Fill(why), qPrintable(why));

        list->rows[0].selected = true;
        list->rows[1].selected = false;
        runtime->UncheckSelected();
        runtime->CheckSelected(); // what the file holds: nothing to write
        runtime->UncheckSelected();
        runtime->DeleteSelected();
        runtime->SaveList();
        QCOMPARE(list->count(), 1);
        QCOMPARE(shownMessages.size(), 1);
        QVERIFY2(shownMessages.first().contains(runtime->ListFilePath + " cannot be written"),
                 qPrintable(shownMessages.first()));
        QVERIFY2(shownMessages.first().contains("No space left on device"),
                 qPrintable(shownMessages.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
        file.close();

        disk.Unfill();
        runtime->SaveList();
        QCOMPARE(shownMessages.size(), 1);
        QVERIFY2(disk.Fill(why), qPrintable(why));
        list->rows[0].selected = true;
        runtime->UncheckSelected();
        QCOMPARE(shownMessages.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestWatchRuntime)
#include "test_watchruntime.moc"
