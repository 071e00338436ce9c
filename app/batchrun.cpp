#include "app/batchrun.h"

#include "app/conversionlog.h"
#include "app/settings.h"
#include "engine/enginefiles.h"
#include "engine/officepool.h"
#include "jobs/destination.h"
#include "jobs/filelib.h"
#include "jobs/findfile.h"
#include "jobs/joblist.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/filenames.h"
#include "support/messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

QString CannotConvertText(const QString &source, const QString &reason) {
    return MsgF("Error, Cann't convert %s! Error Reason is %s", {source, reason});
}

QString RestartText(int conversions) {
    return MsgF("LibreOffice restarted after %d conversions", {QString::number(conversions)});
}

// Lives on the batch's thread; an office's thread has it take the outcomes.
// The call is queued by member function, so that only Qt's own call object
// crosses the threads.
class OutcomeNotifier : public QObject {
  public:
    explicit OutcomeNotifier(std::function<void()> take) : take(std::move(take)) {}
    void takeOutcomes() { take(); }

  private:
    std::function<void()> take;
};

// The page a conversion writes, by one spelling of its path.
QString WrittenPage(const QString &destination) {
    return QDir::cleanPath(destination);
}

TConversionRecord OutcomeRecord(const QString &source, const QString &destination, bool converted,
                                const QString &reason, const QString &note) {
    return {converted, source, destination, converted ? QString() : reason,
            converted ? note : QString()};
}

} // namespace

TBatchRun::TBatchRun(TJobList &jobs, TConversionLog &log, const TFormatList &formats)
    : outcomeNotifier(std::make_unique<OutcomeNotifier>([this] { takeOutcomes(); })), jobs(jobs),
      log(log), formats(formats) {}

TBatchRun::~TBatchRun() {
    EndConverters();
}

void TBatchRun::RequestStop(bool ask) {
    StopRequested = true;
    if (!ask)
        StopWithoutAsking = true;
}

bool TBatchRun::usesPool() const {
    return ParallelConversions > 1 || PoolForOneOffice || bool(PoolFactory);
}

bool TBatchRun::PrepareConverter(int wanted) {
    struct Preparing {
        bool &flag;
        explicit Preparing(bool &flag) : flag(flag) { flag = true; }
        ~Preparing() { flag = false; }
    } preparingNow(preparing);
    QCoreApplication::processEvents();
    // Without a work folder no office can start: the reason is the
    // temporary folder's, not the office's.
    if (WorkFolder().isEmpty()) {
        log.AddErrorLog(WorkFolderProblem());
        return false;
    }
    QString errorText;
    if (!usesPool() && pool && inProgress.empty())
        EndConverters();
    // An office start takes seconds: the user sees what the wait is for.
    const bool starting =
        usesPool() ? !pool || pool->runningOffices() == 0 : session.WordApp().isEmpty();
    if (starting) {
        showStatus(Msg("Starting LibreOffice…"));
        if (LogOfficeStarts)
            log.AddInfoLine(Msg("Starting LibreOffice…"));
    }
    QElapsedTimer startTime;
    startTime.start();
    bool ready = false;
    if (usesPool()) {
        ready = preparePool(wanted);
    } else {
        session.setBounds(officeBounds());
        ready = session.StartWord(false, errorText);
        showNotices(session.takeNotices());
    }
    if (ready && starting && LogOfficeStarts)
        log.AddInfoLine(MsgF("LibreOffice started in %s s",
                             {QString::number(startTime.elapsed() / 1000.0, 'f', 1)}));
    if (!ready) {
        if (!errorText.isEmpty())
            log.AddErrorLog(errorText);
        return false;
    }
    if (OnConverterReady)
        OnConverterReady();
    return true;
}

// The pool is made for the size asked; a pool of another size, or one whose
// offices all failed to start, is replaced once no conversion is in progress.
bool TBatchRun::preparePool(int wanted) {
    QString reason;
    if (pool && inProgress.empty() && (pool->size() != ParallelConversions || !pool->usable()))
        EndConverters();
    if (!pool)
        makePool();
    pool->setBounds(officeBounds());
    const bool started = pool->startFirst(
        reason, [] { QCoreApplication::processEvents(); },
        wanted > 0 ? wanted : ParallelConversions);
    showNotices(pool->takeNotices());
    if (started)
        return true;
    log.AddErrorLog(reason);
    return false;
}

void TBatchRun::makePool() {
    pool = PoolFactory ? PoolFactory(ParallelConversions)
                       : std::make_unique<OfficePool>(ParallelConversions);
    auto *notifier = static_cast<OutcomeNotifier *>(outcomeNotifier.get());
    pool->outcomeReady = [notifier] {
        QMetaObject::invokeMethod(notifier, &OutcomeNotifier::takeOutcomes, Qt::QueuedConnection);
    };
}

OfficeBounds TBatchRun::officeBounds() const {
    return {ConversionTimeout, OfficeCallTimeout, OfficeRestartAfter};
}

// What the engine says the user should be told: a message each.
void TBatchRun::showNotices(const QStringList &notices) {
    for (const QString &notice : notices)
        ShowMessage(notice);
}

void TBatchRun::EndConverters() {
    WaitForConversions();
    pool.reset();
}

void TBatchRun::EndWord() {
    session.EndWord();
}

ConversionRequest TBatchRun::Request(const QString &source, const QString &destination,
                                     const QString &formatCode) const {
    ConversionRequest request;
    request.source = source;
    request.destination = destination;
    request.formatCode = formatCode;
    request.createFilesDir = CreateFilesDir;
    request.keepScriptLinks = KeepScriptLinks;
    request.loadRemoteContent = LoadRemoteContent;
    request.openPassword = OpenPassword;
    request.conversionTimeout = ConversionTimeout;
    request.officeCallTimeout = OfficeCallTimeout;
    return request;
}

bool TBatchRun::ConvertOneFile(const ConversionRequest &request) {
    session.setBounds(officeBounds());
    if (const std::optional<int> made = session.QuitWordWhenDue())
        log.AddInfoLine(RestartText(*made));
    const ConversionOutcome outcome = session.convert(request);
    showNotices(outcome.notices);
    return finishConversion(request.source, request.destination, outcome.converted, outcome.reason,
                            outcome.note);
}

bool TBatchRun::finishConversion(const QString &source, const QString &destination, bool result,
                                 QString error, const QString &note, bool logged) {
    if (result && batchRunning)
        writtenPages.insert(WrittenPage(destination), source);
    if (logged) {
        log.AddLoggedOutcome(OutcomeRecord(source, destination, result, error, note));
        return result;
    }
    if (result && DeleteSourceAfterConversion)
        result = deleteSource(source, error);

    log.AddOutcome(OutcomeRecord(source, destination, result, error, note));
    return result;
}

ConversionOutcome TBatchRun::SettleServed(const ConversionRequest &request,
                                          ConversionOutcome outcome, bool deleteConverted,
                                          TConversionLog &runLog) {
    if (outcome.converted && deleteConverted)
        outcome.converted = deleteSource(request.source, outcome.reason);
    runLog.AddOutcome(OutcomeRecord(request.source, request.destination, outcome.converted,
                                    outcome.reason, outcome.note));
    return outcome;
}

void TBatchRun::SubmitFile(const ConversionRequest &request, std::function<void(bool)> done) {
    const QString &source = request.source;
    const QString &destination = request.destination;
    const QString status = std::exchange(nextStatus, {});
    // Only a batch's scan asks for its pages: a watched file is not kept, or
    // a service would hold every page it ever wrote.
    if (batchRunning)
        rememberPage(destination);
    if (!pool) {
        if (refuseWrittenPage(source, destination, done))
            return;
        if (!status.isEmpty())
            showStatus(status);
        const bool converted = ConvertOneFile(request);
        // Done: the status names it no longer.
        if (!status.isEmpty())
            showStatus(QString());
        if (done)
            done(converted);
        return;
    }
    const PooledConversion conversion{++lastTicket, request};
    const bool outerWaiting = std::exchange(ownFileWaiting, true);
    struct OwnFileWait {
        bool &waiting;
        bool outer;
        ~OwnFileWait() { waiting = outer; }
    } ownFileWait{ownFileWaiting, outerWaiting};
    for (;;) {
        // A stop asked for while the file waits for an office comes before it,
        // as it comes before the next file with one office.
        if (batchRunning && StopRequested) {
            if (askToStop()) {
                stopAccepted = true;
                acceptStop();
                fileNotReached(source);
                return;
            }
            StopRequested = false;
        }
        // Conversions served for others take their turn first when it is due.
        dispatchServed();
        if (!sharesFileWithConversion(source, destination)) {
            // Known only now: a conversion of the same page has ended.
            if (refuseWrittenPage(source, destination, done))
                return;
            if (pool->submit(conversion)) {
                servedSinceOwnFile = 0;
                break;
            }
        }
        QString reason;
        if (!pool->usable(&reason) && inProgress.empty()) {
            const bool converted = finishConversion(source, destination, false, reason);
            if (done)
                done(converted);
            return;
        }
        waitForPool();
    }
    inProgress.emplace(conversion.ticket,
                       Handed{source, destination, std::move(done), 0, {}, status});
    if (!status.isEmpty())
        showFilesInProgress();
}

// A file of the run: its outcome counts on the bar, and its status text is
// shown while it converts.
void TBatchRun::submitRunFile(const ConversionRequest &request, const QString &status) {
    nextStatus = status;
    SubmitFile(request, [this](bool) { fileDone(); });
}

// The file started last names the status; with several under way, the
// text says how many.
void TBatchRun::showFilesInProgress() {
    QStringList texts;
    for (const auto &[ticket, handed] : inProgress) {
        if (!handed.status.isEmpty())
            texts << handed.status;
    }
    if (texts.size() <= 1)
        showStatus(texts.isEmpty() ? QString() : texts.first());
    else
        showStatus(MsgF("%d in progress: %s", {QString::number(texts.size()), texts.last()}));
}

// A source converted twice at once could be deleted under the second
// conversion, and two conversions writing one page (or one pictures' folder)
// would mix their files.
bool TBatchRun::sharesFileWithConversion(const QString &source,
                                         const QString &destination) const {
    const auto pageStem = [](const QString &page) {
        const QFileInfo info(page);
        return info.path() + u'/' + info.completeBaseName();
    };
    const QString stem = pageStem(destination);
    for (const auto &[ticket, handed] : inProgress) {
        if (IsSameFile(handed.source, source) || IsSameFile(pageStem(handed.destination), stem))
            return true;
    }
    return false;
}

// A later file of the run never overwrites a page the run wrote from another
// source: it fails instead, and its source is kept.
bool TBatchRun::refuseWrittenPage(const QString &source, const QString &destination,
                                  const std::function<void(bool)> &done) {
    if (!batchRunning)
        return false;
    const QString page = WrittenPage(destination);
    const auto writer = writtenPages.constFind(page);
    if (writer == writtenPages.cend() || IsSameFile(*writer, source))
        return false;
    finishConversion(source, destination, false,
                     MsgF("the page %s was already written by this run from %s", {page, *writer}));
    if (done)
        done(false);
    return true;
}

void TBatchRun::takeOutcomes() {
    if (!pool)
        return;
    while (const std::optional<int> made = pool->takeRestart())
        log.AddInfoLine(RestartText(*made));
    showNotices(pool->takeNotices());
    while (const std::optional<PooledOutcome> pooled = pool->takeOutcome()) {
        const auto it = inProgress.find(pooled->ticket);
        if (it == inProgress.end())
            continue;
        const Handed handed = std::move(it->second);
        inProgress.erase(it);
        // Walked before every file the stop left, and named before them.
        if (pooled->dropped) {
            if (CountFilesNotReached && handed.client == 0)
                filesNotReached.insert(droppedNotReached++, handed.source);
            if (!handed.status.isEmpty())
                showFilesInProgress();
            continue;
        }
        const ConversionOutcome &outcome = pooled->outcome;
        if (handed.client != 0) {
            if (handed.served)
                handed.served(outcome);
            continue;
        }
        showNotices(outcome.notices);
        const bool converted =
            finishConversion(handed.source, handed.destination, outcome.converted,
                             outcome.reason, outcome.note, pooled->logged);
        if (!handed.status.isEmpty())
            showFilesInProgress();
        if (handed.done)
            handed.done(converted);
    }
    dispatchServed();
}

void TBatchRun::waitForPool() {
    QCoreApplication::processEvents();
    takeOutcomes();
    pool->waitForChange(20);
    takeOutcomes();
}

QStringList TBatchRun::SourcesInProgress() const {
    QStringList sources;
    for (const auto &[ticket, handed] : inProgress)
        sources << handed.source;
    return sources;
}

void TBatchRun::WaitForConversions() {
    while (pool && !inProgress.empty())
        waitForPool();
}

bool TBatchRun::deleteSource(const QString &source, QString &error) {
    waitWhileInUse(source);
    QString reason;
    if (RemoveFile(source, &reason))
        return true;
    if (!error.isEmpty())
        error += u';';
    error += MsgF("Cann't delete %s, error reason is %s", {source, reason});
    return false;
}

void TBatchRun::waitWhileInUse(const QString &path) {
    const QDeadlineTimer deadline(InUseWaitLimitMs);
    while (IsFileInUse(path)) {
        QCoreApplication::processEvents();
        if (deadline.hasExpired() || StopWithoutAsking)
            return;
        QThread::msleep(50);
    }
}

bool TBatchRun::RunBatch() {
    log.StartBatch();
    statusShown.reset();
    converterReady = true;
    converterPrepared = false;
    startFailureLines = 0;
    // Offices start only for files there are: one file, one office; a run
    // stopped before it began starts none.
    if (const int wanted = countFilesUpTo(usesPool() ? ParallelConversions : 1);
        wanted > 0 && !StopWithoutAsking)
        ensureConverter(wanted);

    // A later start tries the offices again, also after an error ended the run.
    struct Running {
        TBatchRun &run;
        explicit Running(TBatchRun &run) : run(run) { run.batchRunning = true; }
        ~Running() {
            run.batchRunning = false;
            run.converterReady = true;
            run.converterPrepared = true;
        }
    } running(*this);
    stopAccepted = false;
    stopped = false;
    poolStopped = false;
    filesNotReached.clear();
    droppedNotReached = 0;
    pagesThisRun.clear();
    pageStemsThisRun.clear();
    writtenPages.clear();
    filesExpected = countFilesUpTo(std::numeric_limits<int>::max());
    filesFound = 0;
    filesDone = 0;
    allFilesFound = false;
    progressShown = {-1, -1};
    showProgress();
    const int rows = jobs.count();
    for (int index = 0; index < rows; ++index) {
        // After a stop, a run that counts the files it did not reach walks on.
        if (!walkingAfterStop()) {
            if (stopAccepted)
                break;
            if (StopRequested) {
                if (askToStop()) {
                    acceptStop();
                    if (!CountFilesNotReached)
                        break;
                } else {
                    StopRequested = false;
                }
            }
        }
        ConvertListItem(index);
    }
    stopped = stopped || stopAccepted;
    // Every file there is to convert is known now: the bar's maximum. A
    // stopped run keeps the count of the files it did not reach.
    allFilesFound = true;
    if (!stopped)
        filesExpected = filesFound;
    showProgress();
    if (OnScanEnded)
        OnScanEnded();
    waitForRunConversions();
    if (OnFileNotReached) {
        for (const QString &source : std::as_const(filesNotReached))
            OnFileNotReached(source);
    }

    if (stopped && LogStopLine)
        log.AddInfoLine(StopLine());
    if (OnProgress)
        OnProgress(FilesFound(), 0);
    showStatus(QString());
    log.SaveLogFiles();
    return converterReady;
}

// The run stops: the files it handed over and no office has begun are
// dropped where they wait (a service's queue), and count as not reached.
void TBatchRun::acceptStop() {
    stopped = true;
    if (pool && !std::exchange(poolStopped, true))
        pool->dropWaiting();
}

// The run's last files end. A stop that asks nothing (a signal) that comes
// meanwhile drops those still waiting for an office.
void TBatchRun::waitForRunConversions() {
    while (pool && !inProgress.empty()) {
        if (StopRequested && StopWithoutAsking)
            acceptStop();
        waitForPool();
    }
}

QString TBatchRun::StopLine() const {
    if (!stopped)
        return {};
    return MsgF("Stopped by the user after %d of %d files",
                {QString::number(filesDone), QString::number(FilesFound())});
}

void TBatchRun::fileNotReached(const QString &source) {
    if (CountFilesNotReached)
        filesNotReached << source;
}

int TBatchRun::FailureCount() const {
    return std::max(0, int(log.ErrorList.size()) - startFailureLines);
}

// A file the run walks but does not convert. After a stop, a run that counts
// them notes it as not reached. Without an office the run still walks its
// list: every file it would have converted fails with a short line, the cause
// having been said once.
bool TBatchRun::skipUnconverted(const QString &source) {
    if (walkingAfterStop()) {
        fileNotReached(source);
        return true;
    }
    if (ensureConverter(1))
        return false;
    finishConversion(source, {}, false, Msg("no office could be started"));
    fileDone();
    return true;
}

// Makes the offices ready once per run, when the run first has a file. What a
// failed start logged says why nothing is converted: the files are then
// counted one by one instead.
bool TBatchRun::ensureConverter(int wanted) {
    if (converterPrepared)
        return converterReady;
    converterPrepared = true;
    const int errorsBefore = int(log.ErrorList.size());
    converterReady = PrepareConverter(wanted);
    if (!converterReady)
        startFailureLines += int(log.ErrorList.size()) - errorsBefore;
    return converterReady;
}

// The files the checked jobs hold, counted up to limit: a folder's scan ends
// once it has found enough.
int TBatchRun::countFilesUpTo(int limit) const {
    int found = 0;
    for (const TJob &job : jobs.entries) {
        if (found >= limit)
            break;
        if (!job.checked)
            continue;
        const TFileStatus info(job.source);
        if (info.isFile()) {
            found += IsOfficeOwnerFile(job.source) ? 0 : 1;
            continue;
        }
        if (!info.isDir())
            continue;
        ThhFindFile finder;
        finder.Directory = job.source;
        finder.Filter = job.mask;
        finder.Recurse = job.includeSubFolders;
        finder.ExcludeWords = job.excludeWords;
        if (const QString pagesFolder = DestinationFolderOf(job.destinationSpec);
            !pagesFolder.isEmpty())
            finder.SkippedFolders = {pagesFolder};
        finder.Finding = [&](ThhFindFile *, const QString &file, bool &abort) {
            if (IsOfficeOwnerFile(file) ||
                (!job.excludeWords.isEmpty() &&
                 MatchesAnyWord(file.toLower(), job.excludeWords.toLower())))
                return;
            abort = ++found >= limit;
        };
        try {
            finder.Execute();
        } catch (const QuillError &) {
            // A mask the scan itself refuses: it says so when it runs.
            found = std::max(found, 1);
        }
    }
    return std::min(found, limit);
}

void TBatchRun::QueueServed(quint64 client, quint64 tag, const ConversionRequest &request,
                            std::function<void(const ConversionOutcome &)> done) {
    servedQueue.push_back({client, tag, request, std::move(done)});
    // Files queued while the offices start are handed over once they are up.
    if (preparing || !startServedOffices())
        return;
    dispatchServed();
}

// Starts offices for the queue unless some are up, and returns at once; the
// queue goes to them as they come up (takeOutcomes). False when none can
// start: the queue has failed.
bool TBatchRun::startServedOffices() {
    if (pool && pool->runningOffices() > 0)
        return true;
    // Without a work folder no office can start: the reason is the
    // temporary folder's, not the office's.
    if (WorkFolder().isEmpty()) {
        log.AddErrorLog(WorkFolderProblem());
        failServed(WorkFolderProblem());
        return false;
    }
    if (pool && inProgress.empty() && (pool->size() != ParallelConversions || !pool->usable()))
        EndConverters();
    if (!pool)
        makePool();
    pool->setBounds(officeBounds());
    servedStartPending = true;
    pool->startOffices(int(servedQueue.size()));
    return true;
}

QList<quint64> TBatchRun::DropServed(quint64 client) {
    QList<quint64> tags;
    for (const Served &served : servedQueue) {
        if (served.client == client)
            tags << served.tag;
    }
    std::erase_if(servedQueue, [client](const Served &served) { return served.client == client; });
    return tags;
}

int TBatchRun::ServedQueueLength() const {
    return int(servedQueue.size());
}

int TBatchRun::BusyOffices() const {
    return pool ? int(inProgress.size()) : 0;
}

int TBatchRun::IdleOffices() const {
    return pool ? std::max(0, pool->runningOffices() - int(inProgress.size())) : 0;
}

void TBatchRun::failServed(const QString &reason) {
    ConversionOutcome outcome;
    outcome.reason = reason;
    std::deque<Served> failed;
    failed.swap(servedQueue);
    for (const Served &served : failed)
        served.done(outcome);
}

// Hands queued served conversions to free offices: the clients in turn, one
// conversion each, and while this batch has a file of its own waiting, one
// round of the clients before it. A client whose next conversion shares a
// file with one in progress waits, its later ones behind it.
void TBatchRun::dispatchServed() {
    if (dispatching || preparing || servedQueue.empty() || !pool)
        return;
    struct Dispatching {
        bool &flag;
        explicit Dispatching(bool &flag) : flag(flag) { flag = true; }
        ~Dispatching() { flag = false; }
    } dispatchingNow(dispatching);
    QString reason;
    if (!pool->usable(&reason) && inProgress.empty()) {
        // The start this queue began has failed: said once.
        if (std::exchange(servedStartPending, false))
            log.AddErrorLog(reason.isEmpty() ? Msg("no office could be started") : reason);
        failServed(reason.isEmpty() ? Msg("no office could be started") : reason);
        return;
    }
    if (pool->runningOffices() > 0)
        servedStartPending = false;
    for (;;) {
        std::vector<quint64> clients;
        for (const Served &served : servedQueue) {
            if (std::find(clients.begin(), clients.end(), served.client) == clients.end())
                clients.push_back(served.client);
        }
        if (ownFileWaiting && servedSinceOwnFile >= int(clients.size()))
            return;
        std::sort(clients.begin(), clients.end());
        // The first client after the one served last, round the list.
        std::rotate(clients.begin(),
                    std::upper_bound(clients.begin(), clients.end(), lastServedClient),
                    clients.end());
        auto next = servedQueue.end();
        for (const quint64 client : clients) {
            const auto first = std::find_if(servedQueue.begin(), servedQueue.end(),
                                            [client](const Served &s) { return s.client == client; });
            if (!sharesFileWithConversion(first->request.source, first->request.destination)) {
                next = first;
                break;
            }
        }
        if (next == servedQueue.end())
            return;
        const PooledConversion conversion{++lastTicket, next->request};
        if (!pool->submit(conversion))
            return;
        inProgress.emplace(conversion.ticket,
                           Handed{next->request.source, next->request.destination, {},
                                  next->client, std::move(next->done)});
        lastServedClient = next->client;
        ++servedSinceOwnFile;
        servedQueue.erase(next);
    }
}

void TBatchRun::ConvertListItem(int index) {
    // The list may have changed under the run: a row that is gone is skipped.
    if (index < 0 || index >= jobs.count() || !jobs.entries.at(index).checked)
        return;
    const TJob &job = jobs.entries.at(index);
    const QString path = job.source;
    const QString destinationSpec = job.destinationSpec;
    const QString extension = extensionAt(FormatIndex);

    // A path that no longer exists is scanned as a folder, which finds nothing.
    const TFileStatus info(path);
    if (info.isDir() || !info.exists()) {
        convertFolderJob(index, path, destinationSpec, extension);
    } else {
        convertFileJob(index, path, destinationSpec, extension);
    }
}

void TBatchRun::convertFolderJob(int index, const QString &path, const QString &destinationSpec,
                                 const QString &extension) {
    // A copy: the list may change while the folder is scanned.
    const TJob job = jobs.entries.at(index);
    FoundCount = 0;

    ThhFindFile finder;
    finder.Directory = path;
    finder.Filter = job.mask;
    finder.Recurse = job.includeSubFolders;
    finder.ExcludeWords = job.excludeWords;
    finder.Tag = index;
    finder.Finding = [this](ThhFindFile *sender, const QString &file, bool &abort) {
        ConvertFoundFile(sender, file, abort);
    };
    // Pages of this run or an earlier one, when the destination lies inside
    // the scanned tree, are never sources.
    const QString pagesFolder = DestinationFolderOf(destinationSpec);
    if (!pagesFolder.isEmpty())
        finder.SkippedFolders = {pagesFolder};
    finder.OnNotRegularFile = [this, &job](ThhFindFile *, const QString &file,
                                           const QString &reason) {
        if (!IsOfficeOwnerFile(file) && !IsPageOfThisRun(file) &&
            (job.excludeWords.isEmpty() ||
             !MatchesAnyWord(file.toLower(), job.excludeWords.toLower())))
            log.AddNoticeLine(MsgF("Skipped %s: %s", {file, reason}));
    };
    bool rootUnreadable = false;
    finder.OnFolderError = [&](ThhFindFile *, const QString &folder, const QString &reason) {
        log.AddErrorLog(MsgF("Error, the folder %s cannot be read: %s", {folder, reason}));
        rootUnreadable = rootUnreadable || folder == WithTrailingSlash(path);
    };

    const ScanJob outerScan = scanJob;
    scanJob = {&finder, destinationSpec, job.excludeWords, extension};
    struct ScanEnd {
        ScanJob &current;
        ScanJob outer;
        ~ScanEnd() { current = outer; }
    } scanEnd{scanJob, outerScan};
    finder.Execute();

    // A root that cannot be read has said why already.
    if (finder.FileCount() == 0 && !rootUnreadable) {
        // The folder and the filter, joined so that they read as one path.
        const QString folder = job.mask.isEmpty() ? path : WithTrailingSlash(path);
        const QString reason = Msg("Cann't find files");
        log.AddOutcome({false, folder + job.mask, {}, reason, {}},
                       CannotConvertText(folder + job.mask, u'"' + reason + u'"'));
    }
}

void TBatchRun::convertFileJob(int index, const QString &path, const QString &destinationSpec,
                               const QString &extension) {
    if (IsOfficeOwnerFile(path))
        return;
    fileFound();
    if (OnFileFound)
        OnFileFound(path);
    if (skipUnconverted(path))
        return;
    const QString destination = BuildDestinationFileName(path, destinationSpec, extension, {});
    submitRunFile(
        Request(path, destination, FormatCodeAt(formats, FormatIndex)),
        MsgF("(%d/%d) Converting %s to %s",
             {QString::number(index + 1), QString::number(jobs.count()), path, destination}));
}

void TBatchRun::ConvertFoundFile(ThhFindFile *sender, const QString &sFindFileName, bool &Abort) {
    // A page this run wrote into a folder it scans is no new source.
    if (IsOfficeOwnerFile(sFindFileName) || IsPageOfThisRun(sFindFileName))
        return;

    ScanJob job = scanJob;
    if (sender != job.finder) {
        // A finder of someone else's: the job is its row.
        if (sender->Tag < 0 || sender->Tag >= jobs.count())
            return;
        const TJob &listed = jobs.entries.at(sender->Tag);
        job = {sender, listed.destinationSpec, listed.excludeWords, extensionAt(FormatIndex)};
    }
    if (!job.excludeWords.isEmpty() &&
        MatchesAnyWord(sFindFileName.toLower(), job.excludeWords.toLower()))
        return;
    ++FoundCount;
    fileFound();
    if (OnFileFound)
        OnFileFound(sFindFileName);

    if (StopRequested && !walkingAfterStop()) {
        if (askToStop()) {
            acceptStop();
            // The scan ends here, unless the files it did not reach are counted.
            if (!CountFilesNotReached) {
                Abort = true;
                return;
            }
        } else {
            StopRequested = false;
        }
    }
    if (skipUnconverted(sFindFileName))
        return;

    const QString sourceRoot = sender->Directory;
    QString problem;
    const QString destination = BuildDestinationFileName(sFindFileName, job.destinationSpec,
                                                         job.extension, sourceRoot, &problem);
    if (!problem.isEmpty()) {
        finishConversion(sFindFileName, {}, false, problem);
        return;
    }
    submitRunFile(Request(sFindFileName, destination, FormatCodeAt(formats, FormatIndex)),
                  MsgF("Converting Folder \"%s\" (No.%d File: %s to %s)",
                       {sourceRoot, QString::number(FoundCount), sFindFileName, destination}));
    if (stopAccepted && !CountFilesNotReached)
        Abort = true;
}

// The page, and the stem its pictures' folders are named after.
void TBatchRun::rememberPage(const QString &destination) {
    const QString page = WrittenPage(destination);
    pagesThisRun.insert(page);
    const QFileInfo info(page);
    pageStemsThisRun.insert(info.path() + u'/' + info.completeBaseName());
}

bool TBatchRun::IsPageOfThisRun(const QString &path) const {
    const QString cleaned = QDir::cleanPath(path);
    if (pagesThisRun.contains(cleaned))
        return true;
    for (QString folder = QFileInfo(cleaned).path(); folder.size() > 1;
         folder = QFileInfo(folder).path()) {
        for (const QString suffix : {QStringLiteral("_files"), QStringLiteral(".files")}) {
            if (folder.endsWith(suffix) && pageStemsThisRun.contains(folder.chopped(suffix.size())))
                return true;
        }
    }
    return false;
}

// A format that does not exist is said in a message; its extension is empty.
QString TBatchRun::extensionAt(int formatIndex) {
    QString problem;
    const QString extension = FormatExtensionAt(formats, formatIndex, &problem);
    if (!problem.isEmpty())
        ShowMessage(problem);
    return extension;
}

bool TBatchRun::askToStop() {
    if (StopWithoutAsking || !AskStop)
        return true;
    return AskStop(Msg("Do you want to stop this conversion?"));
}

// A text is shown once, however often it is asked for in a row.
void TBatchRun::showStatus(const QString &text) {
    if (!OnStatus || statusShown == text)
        return;
    statusShown = text;
    OnStatus(text);
}

void TBatchRun::fileFound() {
    ++filesFound;
    showProgress();
}

void TBatchRun::fileDone() {
    ++filesDone;
    showProgress();
}

// The files with an outcome of those found, or counted before the run when
// more. Until every job is walked the bar stays short of its end: a file
// the count missed may still come.
void TBatchRun::showProgress() {
    const int maximum = FilesFound();
    const int position = allFilesFound ? filesDone : std::min(filesDone, std::max(0, maximum - 1));
    if (!OnProgress || progressShown == std::pair{maximum, position})
        return;
    progressShown = {maximum, position};
    OnProgress(maximum, position);
}

void ApplyRunSettings(const TSettings &settings, TConversionLog &log, TBatchRun &batch) {
    log.CreateLogFile = settings.CreateLogFile;
    batch.DeleteSourceAfterConversion = settings.DeleteSourceAfterConversion;
    batch.CreateFilesDir = settings.CreateFilesDir;
    batch.ParallelConversions = settings.ParallelConversions;
    batch.ConversionTimeout = std::max(0, settings.ConversionTimeout);
    batch.OfficeRestartAfter = std::max(0, settings.OfficeRestartAfter);
    batch.KeepScriptLinks = settings.KeepScriptLinks;
    batch.LoadRemoteContent = settings.LoadRemoteContent;
}
