#include "watcher/watchruntime.h"

#include "app/batchrun.h"
#include "app/conversionlog.h"
#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "jobs/findfile.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/filekind.h"
#include "support/filenames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

namespace {

QString ErrorMessage(const std::exception &error) {
    if (const auto *quillError = dynamic_cast<const QuillError *>(&error))
        return quillError->message();
    return QString::fromLocal8Bit(error.what());
}

QString CannotConvertText(const QString &source, const QString &reason) {
    return MsgF("Error, Cann't convert %s! Error Reason is %s", {source, reason});
}

QString ChangeExtension(const QString &path, const QString &extension) {
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + extension);
}

} // namespace

TWatchRuntime::TWatchRuntime(TWatchList &list, TBatchRun &batch, TConversionLog &log,
                             const TFormatList &formats, QObject *parent)
    : QObject(parent), ListFilePath(WatchListFilePath()), list(list), batch(batch), log(log),
      formats(formats) {
    idleTimer.setInterval(0);
    connect(&idleTimer, &QTimer::timeout, this, &TWatchRuntime::onIdleTimer);
    log.FailureNote = [this](const TConversionRecord &record) { return retryNote(record.source); };
}

TWatchRuntime::~TWatchRuntime() {
    StopAllWatches();
    queue.clear();
    // What follows a conversion still in progress needs this runtime.
    batch.WaitForConversions();
    log.FailureNote = nullptr;
    // Only now may another process take the watches: its catch-up would
    // convert again a file whose conversion had not ended.
    watchLock.reset();
}

// ---------------------------------------------------------------- commands

QString TWatchRuntime::StartWatch() {
    if (!hasRowToStart())
        return {};
    QString refusal;
    if (!TakeWatchLock(refusal))
        return refusal;
    for (int row = 0; row < list.count(); ++row) {
        if (list.WatchChecked(row) && !list.WatchMonitor(row))
            startRow(row);
    }
    return {};
}

bool TWatchRuntime::hasRowToStart() const {
    for (int row = 0; row < list.count(); ++row) {
        if (list.WatchChecked(row) && !list.WatchMonitor(row))
            return true;
    }
    return false;
}

void TWatchRuntime::UseWatchLock(const QString &dataFolder, TWatchHolderKind kind) {
    watchLock = std::make_unique<TWatchLock>(dataFolder);
    watchLockFolder = dataFolder;
    watchLockKind = kind;
}

// Once held, the lock is kept until the runtime ends: watches stopped and
// started again in the same process never find it taken meanwhile.
bool TWatchRuntime::TakeWatchLock(QString &refusal) {
    refusal.clear();
    if (HoldsWatchLock())
        return true;
    QString error;
    if (watchLock && !watchLock->TryTake(watchLockKind, error)) {
        refusal = error.isEmpty()
                      ? watchesElsewhereText(WatchLockHolder(watchLockFolder).value_or(TWatchHolder{}))
                      : MsgF("Error, the watches cannot start: the lock file %s cannot be opened: %s",
                             {WatchLockPath(watchLockFolder), error});
        return false;
    }
    // A watch service that waits for the lock comes before a window.
    if (serviceOwnsWatches()) {
        if (watchLock)
            watchLock->Release();
        refusal = serviceOwnsWatchesText();
        return false;
    }
    return true;
}

QString TWatchRuntime::WatchesHeldElsewhere() const {
    if (HoldsWatchLock())
        return {};
    if (const std::optional<TWatchHolder> holder =
            watchLock ? WatchLockHolder(watchLockFolder) : std::nullopt)
        return watchesElsewhereText(*holder);
    return serviceOwnsWatches() ? serviceOwnsWatchesText() : QString();
}

QString TWatchRuntime::serviceOwnsWatchesText() {
    return Msg("The watch service runs for this data folder and owns its watches: the window "
               "starts none. Stop the service to watch from the window.");
}

QString TWatchRuntime::watchesElsewhereText(const TWatchHolder &holder) const {
    const QString id = QString::number(holder.ProcessId);
    if (watchLockKind == TWatchHolderKind::Service)
        return MsgF("The watches of this data folder run in another Quillmark process (pid %s): "
                    "the service starts them once that process lets them go.",
                    {id});
    switch (holder.Kind) {
    case TWatchHolderKind::Window:
        return MsgF("The watches of this data folder run in another Quillmark window (pid %s): "
                    "this window runs none. Once that window has closed, Start Watch runs them "
                    "here.",
                    {id});
    case TWatchHolderKind::Service:
        return MsgF("The watch service (pid %s) runs the watches of this data folder: this "
                    "window runs none. Stop the service to watch from the window.",
                    {id});
    case TWatchHolderKind::Unknown:
        break;
    }
    return MsgF("Another Quillmark process (pid %s) runs the watches of this data folder: this "
                "window runs none.",
                {id});
}

void TWatchRuntime::startRow(int row) {
    auto *monitor = new TFileSystemWatcher();
    monitor->SetWatchedDir(list.WatchSourcePath(row));
    monitor->SetNotifyFilters({nfFileNameChange});
    monitor->SetOnChange(
        [this](TFileSystemWatcher *sender, TFileOperation operation, const QString &newName,
               const QString &oldName) { QueueWatchedFile(sender, operation, newName, oldName); });
    monitor->SetOnOverflow([this](TFileSystemWatcher *sender, const QStringList &found) {
        RecoverLostChanges(sender, found);
    });
    monitor->SetCatchUp(CatchUpAtStart);
    monitor->SetOnCatchUp([this](TFileSystemWatcher *sender, const QStringList &found) {
        CatchUpWithFolder(sender, found);
    });
    monitor->SetFileFilters(list.WatchFilterText(row));
    monitor->SetWatchSubTree(list.WatchesSubFolders(row));
    monitor->SetTag(row);
    const TWatchId id = list.rows.at(row).id;
    watchProblems.remove(id);
    goneFolders.remove(id);
    monitor->SetOnFolderPresence(
        [this, id](TFileSystemWatcher *, bool present) { folderPresenceChanged(id, present); });
    // A folder the system will not watch (a limit reached) is one error line,
    // and the row says so while it runs.
    monitor->SetOnError([this, id](TFileSystemWatcher *, const QString &message) {
        // One line per start: once a limit is reached, every further folder
        // of the tree would say the same.
        if (watchProblems.contains(id))
            return;
        log.AddErrorLog(message);
        watchProblems.insert(id, message);
        const int current = list.IndexOfWatch(id);
        if (current >= 0 && list.WatchMonitor(current))
            setStatus(current, watchingStatus(id));
    });
    list.SetWatchMonitor(row, monitor);
    monitor->SetActived(true);
    setStatus(row, watchingStatus(id));
}

// Deactivating wakes the monitor's worker at once, so this never waits.
void TWatchRuntime::stopRow(int row, std::optional<TWatchStatus> status) {
    goneFolders.remove(list.rows.at(row).id);
    if (QObject *monitor = list.WatchMonitor(row)) {
        if (auto *watcher = qobject_cast<TFileSystemWatcher *>(monitor))
            watcher->SetActived(false);
        list.SetWatchMonitor(row, nullptr);
        delete monitor;
    }
    if (status)
        setStatus(row, *status);
}

void TWatchRuntime::StopWatch() {
    for (int row = 0; row < list.count(); ++row) {
        if (!list.rows.at(row).selected || !list.WatchChecked(row) || !list.IsWatchRunning(row))
            continue;
        stopRow(row, TWatchStatus{});
        if (Interactive && OnTrayStoppedImage)
            OnTrayStoppedImage();
    }
}

void TWatchRuntime::CheckSelected() {
    for (int row = 0; row < list.count(); ++row) {
        if (list.rows.at(row).selected)
            list.SetWatchChecked(row, true);
    }
    SaveList();
}

void TWatchRuntime::UncheckSelected() {
    for (int row = 0; row < list.count(); ++row) {
        if (list.rows.at(row).selected)
            list.SetWatchChecked(row, false);
    }
    SaveList();
}

// The queued entries of a deleted watch go with it.
void TWatchRuntime::DeleteSelected() {
    for (int row = list.count() - 1; row >= 0; --row) {
        if (!list.rows.at(row).selected)
            continue;
        stopRow(row, std::nullopt);
        dropEntriesOf(list.rows.at(row).id);
        list.DeleteWatchRow(row);
    }
    SaveList();
}

TWatchId TWatchRuntime::AddWatch(const QString &sourcePath, const QString &destinationSpec,
                                 const QString &filterText, const QString &excludeWords,
                                 const QString &subFolderText, const QString &destFormat,
                                 QString *startRefused) {
    const TWatchId id = list.AddWatchRow(true, sourcePath, destinationSpec, filterText,
                                         excludeWords, subFolderText, destFormat);
    SaveList();
    const QString refused = StartWatch();
    if (startRefused)
        *startRefused = refused;
    return id;
}

bool TWatchRuntime::CanEditWatch(int row, QString &refusal) const {
    if (row < 0 || row >= list.count())
        return false;
    if (list.IsWatchRunning(row)) {
        refusal = Msg("Error, Before you edit this folder watcher, you must stop this folder "
                      "watcher");
        return false;
    }
    return true;
}

namespace {
bool SameWatchSettings(const TWatchRow &a, const TWatchRow &b) {
    return a.checked == b.checked && a.sourcePath == b.sourcePath &&
           a.destinationSpec == b.destinationSpec && a.filterField == b.filterField &&
           a.subFolder == b.subFolder && a.destFormat == b.destFormat;
}
} // namespace

void TWatchRuntime::ApplyWatchList(const TWatchList &fresh) {
    QList<bool> taken(fresh.count(), false);
    list.BeginUpdate();
    for (int row = list.count() - 1; row >= 0; --row) {
        int match = -1;
        for (int index = 0; index < fresh.count() && match < 0; ++index) {
            if (!taken[index] && SameWatchSettings(list.rows.at(row), fresh.rows.at(index)))
                match = index;
        }
        if (match >= 0) {
            taken[match] = true;
            continue;
        }
        stopRow(row, std::nullopt);
        dropEntriesOf(list.rows.at(row).id);
        list.DeleteWatchRow(row);
    }
    for (int index = 0; index < fresh.count(); ++index) {
        if (taken[index])
            continue;
        const TWatchRow &row = fresh.rows.at(index);
        list.AddWatchRow(row.checked, row.sourcePath, row.destinationSpec,
                         FilterFieldFilterText(row.filterField),
                         FilterFieldExcludeWords(row.filterField), row.subFolder, row.destFormat);
    }
    list.EndUpdate();
    QString refusal;
    if (!hasRowToStart() || !TakeWatchLock(refusal))
        return;
    for (int row = 0; row < list.count(); ++row) {
        if (list.WatchChecked(row) && !list.WatchMonitor(row))
            startRow(row);
    }
}

void TWatchRuntime::StopAllWatches() {
    stopping = true;
    for (int row = 0; row < list.count(); ++row) {
        if (list.IsWatchRunning(row) || list.WatchMonitor(row))
            stopRow(row, TWatchStatus{});
    }
}

// ------------------------------------------------------------------- queue

void TWatchRuntime::QueueWatchedFile(TFileSystemWatcher *sender, TFileOperation operation,
                                     const QString &newFileName, const QString &oldFileName) {
    // A name made again may be another file: it is told of once more.
    if (operation == foRemoved)
        specialFilesTold.remove(newFileName);
    else if (operation == foRenamed)
        specialFilesTold.remove(oldFileName);
    if (operation != foAdded && operation != foRenamed)
        return;
    if (IsOwnOutput(newFileName))
        return;
    for (const TWatchRow &row : std::as_const(list.rows)) {
        if (row.monitor == sender) {
            queue.append({newFileName, row.id});
            if (idleTimerEnabled && !idleTimer.isActive())
                idleTimer.start();
            return;
        }
    }
}

int TWatchRuntime::rowOfMonitor(const TFileSystemWatcher *monitor) const {
    for (int row = 0; row < list.count(); ++row) {
        if (list.rows.at(row).monitor == monitor)
            return row;
    }
    return -1;
}

void TWatchRuntime::RecoverLostChanges(TFileSystemWatcher *sender,
                                       const QStringList &foundFiles) {
    const int row = rowOfMonitor(sender);
    if (row < 0)
        return;
    const int queued = queueFilesWithoutPage(row, foundFiles, false);
    log.AddInfoLine(MsgF("The watch of %s lost changes when the system's queue of inotify events "
                         "overflowed (fs.inotify.max_queued_events); its folder was searched: %d "
                         "document(s) without a current page queued",
                         {list.WatchSourcePath(row), QString::number(queued)}));
}

void TWatchRuntime::CatchUpWithFolder(TFileSystemWatcher *sender, const QStringList &foundFiles) {
    const int row = rowOfMonitor(sender);
    if (row < 0)
        return;
    const int queued = queueFilesWithoutPage(row, foundFiles, true);
    if (queued > 0)
        log.AddInfoLine(MsgF("catching up: %d document(s) without a current page in %s",
                             {QString::number(queued), list.WatchSourcePath(row)}));
}

bool TWatchRuntime::IsLikelyRetry(const QString &filePath) const {
    const QDateTime modified = TFileStatus(filePath).lastModified();
    return modified.isValid() && modified < StartedAt;
}

int TWatchRuntime::queueFilesWithoutPage(int row, const QStringList &foundFiles,
                                         bool catchingUp) {
    const TWatchId watch = list.rows.at(row).id;
    const QStringList inProgress = batch.SourcesInProgress();
    QSet<QString> known(inProgress.cbegin(), inProgress.cend());
    if (handling && handlingEntry.WatchId == watch)
        known.insert(handlingEntry.ReportedPath);
    for (const TWatchResultNode &entry : std::as_const(queue)) {
        if (entry.WatchId == watch)
            known.insert(entry.ReportedPath);
    }
    int queued = 0;
    for (const QString &file : foundFiles) {
        if (known.contains(file) || needsNoConversion(file, row))
            continue;
        known.insert(file);
        queue.append({file, watch, catchingUp && IsLikelyRetry(file)});
        ++queued;
    }
    if (queued > 0 && idleTimerEnabled && !idleTimer.isActive())
        idleTimer.start();
    return queued;
}

QString TWatchRuntime::retryNote(const QString &source) const {
    return retriedSources.contains(source) ? Msg("retried at start") : QString();
}

// Whether the file needs no conversion: one the watch passes over, or one
// whose page is there, not empty, and not older than the file. (An empty page
// is what earlier versions left on a full disk.) One that cannot be told
// (an exclude word that is no mask, a destination that cannot be made) is
// converted, and its handling says what is wrong.
bool TWatchRuntime::needsNoConversion(const QString &filePath, int row) const {
    try {
        const QString excludeWords = list.WatchExcludeWords(row);
        if (IsOfficeOwnerFile(filePath) || IsOwnOutput(filePath) ||
            IsInOwnDestination(filePath, row) ||
            (!excludeWords.isEmpty() && MatchesAnyWord(filePath.toLower(), excludeWords.toLower())))
            return true;
        const int formatIndex = formatIndexOf(list.WatchDestFormat(row));
        if (formatIndex < 0 || list.WatchDestination(row).isEmpty())
            return false;
        const QString page = BuildDestinationFileName(filePath, list.WatchDestination(row),
                                                      FormatExtensionAt(formats, formatIndex),
                                                      list.WatchSourcePath(row));
        const TFileStatus written(page);
        return written.exists() && written.size() > 0 &&
               written.lastModified() >= TFileStatus(filePath).lastModified();
    } catch (const std::exception &) {
        return false;
    }
}

// The entry leaves the queue before it is handled, so a failure that escapes
// its handling cannot keep it at the head; the failure becomes an error line.
bool TWatchRuntime::ProcessWatchQueue() {
    if (handling || stopping)
        return true;
    handling = true; // the events processed here never start a second step
    QCoreApplication::processEvents();
    if (queue.isEmpty() || stopping) {
        handling = false;
        return true;
    }
    const TWatchResultNode entry = queue.takeFirst();
    handlingEntry = entry;
    try {
        HandleWatchedFile(entry.ReportedPath, entry.WatchId);
    } catch (const std::exception &error) {
        logHandlingFailure(entry, ErrorMessage(error));
    } catch (...) {
        logHandlingFailure(entry, Msg("unknown error"));
    }
    handling = false;
    return false;
}

void TWatchRuntime::logHandlingFailure(const TWatchResultNode &entry, const QString &reason) {
    retriedSources.remove(entry.ReportedPath);
    const QString line = CannotConvertText(entry.ReportedPath, reason);
    log.AddErrorLog(entry.Retry ? WithFailureNote(line, Msg("retried at start")) : line);
}

void TWatchRuntime::SetIdleTimerEnabled(bool enabled) {
    idleTimerEnabled = enabled;
    if (enabled && !queue.isEmpty())
        idleTimer.start();
    else if (!enabled)
        idleTimer.stop();
}

// While the main thread is busy (with a file of the queue, too: its handling
// processes events) the timer looks again now and then instead of spinning.
void TWatchRuntime::onIdleTimer() {
    constexpr int BusyRetryMs = 100;
    const int interval = handling || (Busy && Busy()) ? BusyRetryMs : 0;
    // Setting the interval restarts the timer: only when it changes.
    if (idleTimer.interval() != interval)
        idleTimer.setInterval(interval);
    if (interval != 0)
        return;
    if (ProcessWatchQueue() && (queue.isEmpty() || stopping))
        idleTimer.stop();
}

void TWatchRuntime::dropEntriesOf(TWatchId watch) {
    queue.removeIf([watch](const TWatchResultNode &entry) { return entry.WatchId == watch; });
}

// ---------------------------------------------------------------- handling

void TWatchRuntime::HandleWatchedFile(const QString &filePath, TWatchId watch) {
    if (IsOfficeOwnerFile(filePath))
        return;
    int row = list.IndexOfWatch(watch);
    if (row < 0)
        return;
    const QString excludeWords = list.WatchExcludeWords(row);
    if (!excludeWords.isEmpty() && MatchesAnyWord(filePath.toLower(), excludeWords.toLower()))
        return;
    if (IsInOwnDestination(filePath, row) || passesOverSpecialFile(filePath))
        return;
    if (!waitWhileInUse(filePath))
        return;
    // The wait processed events: the watch may have been deleted, the file
    // moved away again (a temporary file), or this runtime's own output named.
    if (list.IndexOfWatch(watch) < 0 || !TFileStatus(filePath).isFile() || IsOwnOutput(filePath))
        return;
    ConvertWatchedFile(filePath, watch);
}

// A FIFO, socket or device is never waited for nor converted (opening it
// could wait for ever): true for one, with a line the first time that file is
// reported, however many reports of it come. A folder (a link to one) is
// passed over without a word, as before.
bool TWatchRuntime::passesOverSpecialFile(const QString &filePath) {
    struct stat info {};
    if (::stat(EncodeFileName(filePath).constData(), &info) != 0 || S_ISREG(info.st_mode) ||
        S_ISDIR(info.st_mode))
        return false;
    const QPair<quint64, quint64> file{quint64(info.st_dev), quint64(info.st_ino)};
    const auto told = specialFilesTold.constFind(filePath);
    if (told == specialFilesTold.cend() || *told != file) {
        specialFilesTold.insert(filePath, file);
        log.AddNoticeLine(MsgF("Skipped %s: %s", {filePath, NotRegularFileReason(info.st_mode)}));
    }
    return true;
}

// False when the wait was cut short by the end of the program.
bool TWatchRuntime::waitWhileInUse(const QString &filePath) {
    const QDeadlineTimer deadline(LockWaitLimitMs);
    while (IsFileInUse(filePath)) {
        if (deadline.hasExpired())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (stopping)
            return false;
        QThread::msleep(20);
    }
    return !stopping;
}

void TWatchRuntime::ConvertWatchedFile(const QString &filePath, TWatchId watch) {
    const int row = list.IndexOfWatch(watch);
    if (row < 0)
        return;
    const QString destinationSpec = list.WatchDestination(row);
    if (destinationSpec.isEmpty()) {
        log.AddErrorLog(Msg("Error, destination file path is empty!"));
        return;
    }
    const QString sourceRoot = list.WatchSourcePath(row);
    const QString destFormat = list.WatchDestFormat(row);
    setStatus(row, {TWatchState::Converting, filePath});
    QString destination;
    QString formatCode;
    try {
        batch.PrepareConverter();
        const int formatIndex = formatIndexOf(destFormat);
        formatCode = FormatCodeAt(formats, formatIndex);
        QString problem;
        destination = BuildDestinationFileName(
            filePath, destinationSpec, FormatExtensionAt(formats, formatIndex), sourceRoot, &problem);
        if (!problem.isEmpty())
            throw QuillError(problem);
    } catch (...) {
        // The handling failed before the conversion: the row is watching again.
        conversionEnded(watch);
        throw;
    }
    // Remembered before and after: the monitor may report the page while the
    // conversion still runs.
    rememberOutput(destination);
    if (handling && handlingEntry.Retry && handlingEntry.ReportedPath == filePath)
        retriedSources.insert(filePath);
    // With several offices the next file of the queue is taken while this
    // one converts; what follows its conversion runs when it is logged.
    batch.SubmitFile(batch.Request(filePath, destination, formatCode),
                     [this, watch, destination, filePath](bool) {
                         retriedSources.remove(filePath);
                         rememberOutput(destination);
                         conversionEnded(watch);
                         log.SaveLogFiles();
                     });
}

// The row may have been stopped or deleted while its file was converted.
void TWatchRuntime::conversionEnded(TWatchId watch) {
    const int row = list.IndexOfWatch(watch);
    if (row >= 0)
        setStatus(row, list.WatchMonitor(row) ? watchingStatus(watch) : TWatchStatus{});
}

int TWatchRuntime::formatIndexOf(const QString &displayText) const {
    for (int index = 0; index < formats.size(); ++index) {
        if (formats.at(index).DisplayText == displayText)
            return index;
    }
    return -1;
}

// --------------------------------------------------------------- own output

// A destination folder inside the watched tree holds pages (this watch's, or
// an earlier one's), never new documents: nothing that appears there is
// converted. A destination that is the watched folder itself, or lies
// outside it, excludes nothing.
bool TWatchRuntime::IsInOwnDestination(const QString &filePath, int row) const {
    const QString pagesFolder = DestinationFolderOf(list.WatchDestination(row));
    return !pagesFolder.isEmpty() && IsBelowFolder(pagesFolder, list.WatchSourcePath(row)) &&
           IsBelowFolder(filePath, pagesFolder);
}

// A watch must not convert what it wrote: with "*.*" and "Same File Path" the
// page of a new document lands in the watched folder and would be converted
// over itself again and again. The page and the files of its supporting
// folder are known by path for a while after each conversion.
void TWatchRuntime::rememberOutput(const QString &destination) {
    forgetOldOutputs();
    QElapsedTimer written;
    written.start();
    ownOutputs.insert(QDir::cleanPath(destination), written);
}

void TWatchRuntime::forgetOldOutputs() {
    ownOutputs.removeIf(
        [this](const auto &item) { return item.value().hasExpired(OwnOutputMemoryMs); });
}

bool TWatchRuntime::IsOwnOutput(const QString &path) const {
    const QString cleaned = QDir::cleanPath(path);
    for (auto it = ownOutputs.cbegin(); it != ownOutputs.cend(); ++it) {
        if (it.value().hasExpired(OwnOutputMemoryMs))
            continue;
        if (cleaned == it.key())
            return true;
        for (const char *suffix : {".files", "_files"}) {
            const QString folder = ChangeExtension(it.key(), QString::fromLatin1(suffix)) + u'/';
            if (cleaned.startsWith(folder))
                return true;
        }
    }
    return false;
}

// ------------------------------------------------------------ status, tray

void TWatchRuntime::setStatus(int row, const TWatchStatus &status) {
    list.SetWatchStatus(row, status);
    ListViewWatcherChange(row);
}

TWatchStatus TWatchRuntime::watchingStatus(TWatchId watch) const {
    if (goneFolders.contains(watch))
        return {TWatchState::FolderGone, {}};
    return {TWatchState::Watching, watchProblems.value(watch)};
}

// The watch goes on: its monitor watches the folder again once it is back. A
// file being converted keeps its status until its conversion ends.
void TWatchRuntime::folderPresenceChanged(TWatchId watch, bool present) {
    const int row = list.IndexOfWatch(watch);
    if (row < 0 || !list.WatchMonitor(row) || goneFolders.contains(watch) != present)
        return;
    const QString folder = list.WatchSourcePath(row);
    if (present) {
        goneFolders.remove(watch);
        log.AddLogLine(MsgF("%s        the watched folder %s is back: it is watched again",
                            {log.TimeText(), folder}));
    } else {
        goneFolders.insert(watch);
        log.AddErrorLog(MsgF("Error, the watched folder %s is gone: it is watched again once it "
                             "is back",
                             {folder}));
    }
    if (list.WatchStatus(row).state != TWatchState::Converting)
        setStatus(row, watchingStatus(watch));
}

// A watch that sees only part of its folders leaves the tray as it was.
void TWatchRuntime::ListViewWatcherChange(int row) {
    if (!Interactive || row < 0 || row >= list.count())
        return;
    const TWatchStatus status = list.WatchStatus(row);
    if ((status.state == TWatchState::Watching && status.detail.isEmpty()) ||
        status.state == TWatchState::FolderGone) {
        if (OnTrayAnimation)
            OnTrayAnimation(false);
        trayHint(status);
    } else if (status.state == TWatchState::Converting) {
        trayHint(status);
        if (OnTrayAnimation)
            OnTrayAnimation(true);
    }
}

void TWatchRuntime::trayHint(const TWatchStatus &status) {
    if (OnTrayHint)
        OnTrayHint(ShownWatchStatus(status) + QStringLiteral(", ") + ProductText);
}

void TWatchRuntime::SaveList() {
    if (ListFilePath.isEmpty())
        return;
    const TWatchListLock lock(ListFilePath);
    QString errorText;
    saveFailures.Take(SaveWatchList(ListFilePath, list, errorText), errorText);
}
