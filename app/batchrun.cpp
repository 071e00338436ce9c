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
#include "support/messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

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

// The page as the engine writes it: brackets in its name become parentheses.
QString WrittenPage(const QString &destination) {
    return QDir::cleanPath(BracketFreeFileName(destination));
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

bool TBatchRun::PrepareConverter() {
    QCoreApplication::processEvents();
    // Without a work folder no office can start: the reason is the
    // temporary folder's, not the office's.
    if (WorkFolder().isEmpty()) {
        log.AddErrorLog(WorkFolderProblem());
        return false;
    }
    QString errorText;
    if (ParallelConversions <= 1 && pool && inProgress.empty())
        EndConverters();
    // An office start takes seconds: the user sees what the wait is for.
    const bool starting = ParallelConversions > 1 ? !pool || pool->runningOffices() == 0
                                                  : session.WordApp().isEmpty();
    if (starting) {
        showStatus(Msg("Starting LibreOffice…"));
        if (LogOfficeStarts)
            log.AddInfoLine(Msg("Starting LibreOffice…"));
    }
    QElapsedTimer startTime;
    startTime.start();
    bool ready = false;
    if (ParallelConversions > 1) {
        ready = preparePool();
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
bool TBatchRun::preparePool() {
    QString reason;
    if (pool && inProgress.empty() && (pool->size() != ParallelConversions || !pool->usable()))
        EndConverters();
    if (!pool) {
        pool = std::make_unique<OfficePool>(ParallelConversions);
        auto *notifier = static_cast<OutcomeNotifier *>(outcomeNotifier.get());
        pool->outcomeReady = [notifier] {
            QMetaObject::invokeMethod(notifier, &OutcomeNotifier::takeOutcomes,
                                      Qt::QueuedConnection);
        };
    }
    pool->setBounds(officeBounds());
    const bool started = pool->startFirst(reason, [] { QCoreApplication::processEvents(); });
    showNotices(pool->takeNotices());
    if (started)
        return true;
    log.AddErrorLog(reason);
    return false;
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
                                 QString error, const QString &note) {
    if (result && batchRunning)
        writtenPages.insert(WrittenPage(destination), source);
    if (result && DeleteSourceAfterConversion)
        result = deleteSource(source, error);

    log.AddOutcome({result, source, BracketFreeFileName(destination),
                    result ? QString() : error, result ? note : QString()});
    if (scanJob.finder) {
        ++scanDone;
        showScanProgress();
    }
    return result;
}

void TBatchRun::SubmitFile(const ConversionRequest &request, std::function<void(bool)> done) {
    const QString &source = request.source;
    const QString &destination = request.destination;
    // Only a batch's scan asks for its pages: a watched file is not kept, or
    // a service would hold every page it ever wrote.
    if (batchRunning)
        rememberPage(destination);
    if (!pool) {
        if (refuseWrittenPage(source, destination, done))
            return;
        const bool converted = ConvertOneFile(request);
        if (done)
            done(converted);
        return;
    }
    const PooledConversion conversion{++lastTicket, request};
    for (;;) {
        // A stop asked for while the file waits for an office comes before it,
        // as it comes before the next file with one office.
        if (batchRunning && StopRequested) {
            if (askToStop()) {
                stopAccepted = true;
                return;
            }
            StopRequested = false;
        }
        if (!sharesFileWithConversion(source, destination)) {
            // Known only now: a conversion of the same page has ended.
            if (refuseWrittenPage(source, destination, done))
                return;
            if (pool->submit(conversion))
                break;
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
    inProgress.emplace(conversion.ticket, Handed{source, destination, std::move(done)});
}

// A source converted twice at once could be deleted under the second
// conversion, and two conversions writing one page (or one pictures' folder)
// would mix their files.
bool TBatchRun::sharesFileWithConversion(const QString &source,
                                         const QString &destination) const {
    const auto pageStem = [](const QString &page) {
        const QFileInfo info(BracketFreeFileName(page));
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
        const ConversionOutcome &outcome = pooled->outcome;
        showNotices(outcome.notices);
        const bool converted = finishConversion(handed.source, handed.destination,
                                                outcome.converted, outcome.reason, outcome.note);
        if (handed.done)
            handed.done(converted);
    }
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
    QFile file(source);
    if (file.remove())
        return true;
    if (!error.isEmpty())
        error += u';';
    error += MsgF("Cann't delete %s, error reason is %s", {source, file.errorString()});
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
    converterReady = PrepareConverter();
    // What the failed start logged says why nothing is converted: the files
    // below are counted one by one instead.
    startFailureLines = converterReady ? 0 : int(log.ErrorList.size());

    // A later start tries the offices again, also after an error ended the run.
    struct Running {
        TBatchRun &run;
        explicit Running(TBatchRun &run) : run(run) { run.batchRunning = true; }
        ~Running() {
            run.batchRunning = false;
            run.converterReady = true;
        }
    } running(*this);
    stopAccepted = false;
    pagesThisRun.clear();
    pageStemsThisRun.clear();
    writtenPages.clear();
    progressMaximum = jobs.count();
    showProgress(0);
    for (int index = 0; index < progressMaximum && !stopAccepted; ++index) {
        if (StopRequested) {
            if (askToStop())
                break;
            StopRequested = false;
        }
        ConvertListItem(index);
    }
    if (OnScanEnded)
        OnScanEnded();
    WaitForConversions();

    showProgress(0);
    showStatus(QString());
    log.SaveLogFiles();
    return converterReady;
}

int TBatchRun::FailureCount() const {
    return std::max(0, int(log.ErrorList.size()) - startFailureLines);
}

// Without an office the run still walks its list: every file it would have
// converted fails with a short line, the cause having been said once.
bool TBatchRun::skipWithoutConverter(const QString &source) {
    if (converterReady)
        return false;
    finishConversion(source, {}, false, Msg("no office could be started"));
    return true;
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
    // A folder's row counts as done once its scan has ended.
    const QFileInfo info(path);
    if (info.isDir() || !info.exists()) {
        showProgress(index);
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
    bool rootUnreadable = false;
    finder.OnFolderError = [&](ThhFindFile *, const QString &folder, const QString &reason) {
        log.AddErrorLog(MsgF("Error, the folder %s cannot be read: %s", {folder, reason}));
        rootUnreadable = rootUnreadable || folder == WithTrailingSlash(path);
    };

    const ScanJob outerScan = scanJob;
    scanJob = {&finder, destinationSpec, job.excludeWords, extension};
    scanDone = 0;
    struct ScanEnd {
        ScanJob &current;
        ScanJob outer;
        ~ScanEnd() { current = outer; }
    } scanEnd{scanJob, outerScan};
    finder.Execute();

    showProgress(index + 1);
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
    showProgress(index + 1);
    if (IsOfficeOwnerFile(path))
        return;
    if (OnFileFound)
        OnFileFound(path);
    if (skipWithoutConverter(path))
        return;
    const QString destination = BuildDestinationFileName(path, destinationSpec, extension, {});
    showStatus(
        MsgF("(%d/%d) Converting %s to %s",
             {QString::number(index + 1), QString::number(jobs.count()), path, destination}));
    SubmitFile(Request(path, destination, FormatCodeAt(formats, FormatIndex)));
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
    showScanProgress();
    if (OnFileFound)
        OnFileFound(sFindFileName);

    if (StopRequested) {
        if (askToStop()) {
            Abort = true;
            return;
        }
        StopRequested = false;
    }
    if (skipWithoutConverter(sFindFileName))
        return;

    const QString sourceRoot = sender->Directory;
    const QString destination =
        BuildDestinationFileName(sFindFileName, job.destinationSpec, job.extension, sourceRoot);
    showStatus(MsgF("Converting Folder \"%s\" (No.%d File: %s to %s)",
                    {sourceRoot, QString::number(FoundCount), sFindFileName, destination}));
    SubmitFile(Request(sFindFileName, destination, FormatCodeAt(formats, FormatIndex)));
    if (stopAccepted)
        Abort = true;
}

// The page as named and as written (without brackets), and the stems its
// pictures' folders are named after.
void TBatchRun::rememberPage(const QString &destination) {
    for (const QString &page : {destination, BracketFreeFileName(destination)}) {
        const QString cleaned = QDir::cleanPath(page);
        pagesThisRun.insert(cleaned);
        const QFileInfo info(cleaned);
        pageStemsThisRun.insert(info.path() + u'/' + info.completeBaseName());
    }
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

void TBatchRun::showStatus(const QString &text) {
    if (OnStatus)
        OnStatus(text);
}

// While a folder is scanned the bar counts its files: those done of those
// found so far.
void TBatchRun::showScanProgress() {
    if (OnProgress)
        OnProgress(FoundCount, scanDone);
}

void TBatchRun::showProgress(int position) {
    if (OnProgress)
        OnProgress(progressMaximum, position);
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
