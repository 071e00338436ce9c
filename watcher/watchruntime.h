#pragma once
// TWatchRuntime: turns the checked rows of the watch list into running folder
// monitors and hands each file they report, in the order reported, to the
// batch run: converted at once with one office, or on the first free office
// of its pool. It holds no widgets: the main window owns one, calls its
// commands and binds the tray hooks.

#include "engine/formatlist.h"
#include "support/storedfile.h"
#include "watcher/filesystemwatcher.h"
#include "watcher/watchlist.h"
#include "watcher/watchlock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class TBatchRun;
class TConversionLog;

// One reported file waiting for conversion. It names its watch by id, so that
// rows added, moved or deleted meanwhile never make it address another watch.
struct TWatchResultNode {
    QString ReportedPath;
    TWatchId WatchId = 0;
    // Queued by the catch-up of its watch's start, and probably tried before
    // (IsLikelyRetry): a failure says it was retried.
    bool Retry = false;
};

class TWatchRuntime : public QObject {
    Q_OBJECT

  public:
    TWatchRuntime(TWatchList &list, TBatchRun &batch, TConversionLog &log,
                  const TFormatList &formats, QObject *parent = nullptr);
    // Stops every watch; queued entries are dropped without being converted.
    // Lets go of the watch lock once the conversions in progress have ended.
    ~TWatchRuntime() override;

    // The program was started without command-line arguments: the tray
    // indication follows the statuses.
    bool Interactive = false;
    // The product name and version text that follows the status in the tray hint.
    QString ProductText;
    // Where the list is saved after Check, Uncheck, Delete and Add; empty: not saved.
    QString ListFilePath;
    // How long a reported file that is still held open is waited for.
    int LockWaitLimitMs = 300000;
    // How long a file this runtime wrote is taken for its own output when it is
    // reported.
    int OwnOutputMemoryMs = 60000;
    // Whether a watch that starts first queues every document of its folder
    // that has no current page (the service's documents left over from
    // before it started); the window's watches only follow changes.
    bool CatchUpAtStart = false;
    // When this runtime began: what the catch-up finds that is older may have
    // failed before a restart.
    QDateTime StartedAt = QDateTime::currentDateTime();

    // The tray icon: its hint, its animation, and the watch image list's
    // second image (shown when a watch stops).
    std::function<void(const QString &hint)> OnTrayHint;
    std::function<void(bool animate)> OnTrayAnimation;
    std::function<void()> OnTrayStoppedImage;
    // True while the main thread is busy elsewhere (a batch run, a modal
    // dialog): queued files then wait, and the idle timer looks again later.
    std::function<bool()> Busy;
    // True while a watch service owns the watches of this data folder: while
    // this runtime holds no watch lock, the commands then start none and give
    // the reason.
    std::function<bool()> ServiceOwnsWatches;

    // The runtime takes the data folder's watch lock, as a window or as the
    // service, before it starts its first watch, and holds it until it ends,
    // after the last conversion of its watches. Without this call it takes
    // none.
    void UseWatchLock(const QString &dataFolder, TWatchHolderKind kind);
    // Takes the watch lock unless this runtime holds it already (or has none
    // to take). False, with why (naming the process that runs the watches),
    // when another process holds it or ServiceOwnsWatches says a watch
    // service owns them; then no watch starts.
    bool TakeWatchLock(QString &refusal);
    bool HoldsWatchLock() const { return watchLock && watchLock->Held(); }
    // Why this runtime cannot run the watches now: the process that holds the
    // watch lock, or the watch service that owns them. Empty when it holds
    // the lock or nothing keeps the watches from it.
    QString WatchesHeldElsewhere() const;

    // The commands of the "Folder Watcher" page.
    // Starts every checked idle row; empty, or why none started (the watch
    // lock held elsewhere), for the caller to show.
    QString StartWatch();
    void StopWatch();
    void CheckSelected();
    void UncheckSelected();
    void DeleteSelected();
    // Appends a checked row, saves the list and starts every checked idle row
    // (startRefused, when given, receives StartWatch's reason).
    TWatchId AddWatch(const QString &sourcePath, const QString &destinationSpec,
                      const QString &filterText, const QString &excludeWords,
                      const QString &subFolderText, const QString &destFormat,
                      QString *startRefused = nullptr);
    // False when the row may not be edited: with the reason when it is
    // running, without one when it does not exist.
    bool CanEditWatch(int row, QString &refusal) const;
    // The end of the program: stops every running row, selected, checked or
    // not, and ends a wait for a file still in use without converting it.
    void StopAllWatches();
    // Makes the list hold the rows of fresh (the list file read again): a row
    // whose settings are unchanged keeps running with its queued files; a
    // row that is gone or changed is stopped and removed with its queued
    // files; a new or changed checked row is added and started, if the watch
    // lock can be had. Nothing is saved.
    void ApplyWatchList(const TWatchList &fresh);

    // The monitors' change handler: added and renamed files are queued.
    void QueueWatchedFile(TFileSystemWatcher *sender, TFileOperation operation,
                          const QString &newFileName, const QString &oldFileName);
    // The monitors' handler for lost changes (the system's queue of change
    // notifications overflowed): one information line, then every file found
    // that has no current page (none, or one older than the file) is queued,
    // unless it is queued, handled or converted already.
    void RecoverLostChanges(TFileSystemWatcher *sender, const QStringList &foundFiles);
    // The monitors' handler for the files a watch found when it began (with
    // CatchUpAtStart): each without a current page is queued as a lost change
    // would be, and one information line says how many, when any.
    void CatchUpWithFolder(TFileSystemWatcher *sender, const QStringList &foundFiles);
    // Whether a file the catch-up queues was probably tried before and failed:
    // it is older than this runtime's start, so an earlier run could have
    // seen it. Nothing records the earlier failures themselves; a document
    // copied in while the service was stopped counts as well.
    bool IsLikelyRetry(const QString &filePath) const;
    // The idle step: handles the first queued entry. Returns done: true when
    // the queue was empty, false when an entry was handled and the step should
    // run again at once. Handlings never nest.
    bool ProcessWatchQueue();
    // Drives ProcessWatchQueue from a zero-interval timer while entries are
    // queued, for owners that do not call it on idle themselves.
    void SetIdleTimerEnabled(bool enabled);
    // A queued file is being handled (waited for or converted).
    bool IsHandling() const { return handling; }
    // Writes the list to ListFilePath (nothing when that is empty). A write
    // that fails leaves the file as it was and is shown once, until a save
    // succeeds again.
    void SaveList();
    // Drops the queued entries without converting them.
    void DropQueue() { queue.clear(); }

    void HandleWatchedFile(const QString &filePath, TWatchId watch);
    void ConvertWatchedFile(const QString &filePath, TWatchId watch);

    // Follows a row's status with the tray indication (interactive mode only).
    void ListViewWatcherChange(int row);

    const QList<TWatchResultNode> &Queue() const { return queue; }
    // True when the path is a file that this runtime wrote lately (a page or
    // a file in its supporting folder).
    bool IsOwnOutput(const QString &path) const;
    // True when the file lies in the row's destination folder and that folder
    // lies inside the watched tree.
    bool IsInOwnDestination(const QString &filePath, int row) const;

  private:
    void startRow(int row);
    bool hasRowToStart() const;
    QString watchesElsewhereText(const TWatchHolder &holder) const;
    bool serviceOwnsWatches() const { return ServiceOwnsWatches && ServiceOwnsWatches(); }
    static QString serviceOwnsWatchesText();
    // Stops the row's monitor, then sets the status given, if one is.
    void stopRow(int row, std::optional<TWatchStatus> status);
    void setStatus(int row, const TWatchStatus &status);
    void dropEntriesOf(TWatchId watch);
    int rowOfMonitor(const TFileSystemWatcher *monitor) const;
    // Queues the found files of the row's watch that need a conversion and
    // are not queued or handled yet; returns how many.
    int queueFilesWithoutPage(int row, const QStringList &foundFiles, bool catchingUp);
    QString retryNote(const QString &source) const;
    void logHandlingFailure(const TWatchResultNode &entry, const QString &reason);
    void rememberOutput(const QString &destination);
    bool needsNoConversion(const QString &filePath, int row) const;
    void conversionEnded(TWatchId watch);
    // Watching, with why part of the watch sees nothing, if it does not; or
    // that its folder is gone.
    TWatchStatus watchingStatus(TWatchId watch) const;
    void folderPresenceChanged(TWatchId watch, bool present);
    void forgetOldOutputs();
    void trayHint(const TWatchStatus &status);
    bool waitWhileInUse(const QString &filePath);
    bool passesOverSpecialFile(const QString &filePath);
    void onIdleTimer();
    int formatIndexOf(const QString &displayText) const;

    TWatchList &list;
    TBatchRun &batch;
    TConversionLog &log;
    const TFormatList &formats;

    QList<TWatchResultNode> queue;
    // The entry being handled (waited for or converted).
    TWatchResultNode handlingEntry;
    bool handling = false;
    bool stopping = false;
    QTimer idleTimer;
    bool idleTimerEnabled = false;
    std::unique_ptr<TWatchLock> watchLock;
    QString watchLockFolder;
    TWatchHolderKind watchLockKind = TWatchHolderKind::Window;
    // Why a running watch sees only part of its folders (a system limit).
    QHash<TWatchId, QString> watchProblems;
    // The running watches whose folder is gone.
    QSet<TWatchId> goneFolders;
    // Destination path -> when it was last written.
    QHash<QString, QElapsedTimer> ownOutputs;
    // The sources being converted again after a start (their failures say so).
    QSet<QString> retriedSources;
    // The files reported that are no regular files, each passed over with a
    // line once: its path, and which file on disk it was then.
    QHash<QString, QPair<quint64, quint64>> specialFilesTold;
    TFailureTeller saveFailures;
};
