#pragma once
// The batch run: converts every checked job of the list in order, folder jobs
// through a folder scan, each file through the engine, every outcome logged.

#include "engine/formatlist.h"
#include "engine/wordlib.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class ConversionPool;
struct TSettings;
class QObject;
class TJobList;
class TConversionLog;
class ThhFindFile;

class TBatchRun {
  public:
    TBatchRun(TJobList &jobs, TConversionLog &log, const TFormatList &formats);
    ~TBatchRun();
    TBatchRun(const TBatchRun &) = delete;
    TBatchRun &operator=(const TBatchRun &) = delete;

    // Options, read at the moment they are needed.
    bool DeleteSourceAfterConversion = false;
    bool CreateFilesDir = true;
    int FormatIndex = 0; // the selected destination format
    // The password protected documents are opened with ("Document Open
    // Password:" or "/p:"); never logged nor stored.
    QString OpenPassword;
    // How many offices convert at once ("Parallel Conversions", "/j:"). With
    // 1 every file is converted on this thread, one after the other.
    int ParallelConversions = 1;
    // Converts through a pool also with one office, so that the conversions
    // others queue can wait beside its own.
    bool PoolForOneOffice = false;
    // Makes the pool of the given size the run's files go through; without
    // it the pool is this process's own offices.
    std::function<std::unique_ptr<ConversionPool>(int size)> PoolFactory;
    // The bounds of the offices, in seconds (0: none): a conversion
    // ("Conversion Timeout"), and every other call into an office.
    int ConversionTimeout = 120;
    int OfficeCallTimeout = 30;
    // After this many conversions an office is restarted ("Office Restart
    // After"); 0 means never.
    int OfficeRestartAfter = 200;
    // Pages keep links to javascript:, vbscript: and data: addresses ("Keep
    // Script Links"); the office may fetch what documents link to ("Load
    // Remote Content").
    bool KeepScriptLinks = false;
    bool LoadRemoteContent = false;
    // Whether an office start of a run is an information line of the log
    // (a command-line run prints it with --verbose).
    bool LogOfficeStarts = false;

    // Whether a stopped run ends with a line saying after how many files it
    // stopped (a run of the window, where the user stopped it).
    bool LogStopLine = false;

    // Whether a stopped run still walks its jobs, to name every file it did
    // not reach (a command-line run counts them); without, it ends at once.
    bool CountFilesNotReached = false;
    // Once the run's conversions have ended, each file a stopped run did not
    // reach, in the order walked (with CountFilesNotReached).
    std::function<void(const QString &source)> OnFileNotReached;

    bool StopRequested = false;
    // Set with StopRequested by a stop that wants no question (an interrupt
    // of a command-line run): the run ends before the next file, and a wait
    // for a source file still in use ends at once. The owner resets it.
    bool StopWithoutAsking = false;
    int FoundCount = 0;

    // How long a converted source that is still in use is waited for before
    // it is deleted anyway.
    int InUseWaitLimitMs = 300000;

    // Requests a stop before the next file: with ask, the user is asked (as
    // a click does); without, the run simply ends. Call on the main thread
    // (a signal handler hands the signal over first).
    void RequestStop(bool ask);

    // Asks "Do you want to stop this conversion?"; true for Yes. Without an
    // asker the answer is Yes.
    std::function<bool(const QString &question)> AskStop;
    // Panel 1 of the status bar: the file being converted (with several
    // offices the one started last, and how many are under way), empty when
    // none is; progress bar maximum and position: the run's files, those with
    // an outcome of those found. The files are counted before the run, and
    // the position reaches the maximum only once every file found has its
    // outcome logged.
    std::function<void(const QString &text)> OnStatus;
    std::function<void(int maximum, int position)> OnProgress;
    // A file of the run is to be converted (a file job, or a file its folder
    // scan found); then the scan of every job has ended: the run's files are
    // all known.
    std::function<void(const QString &source)> OnFileFound;
    std::function<void()> OnScanEnded;
    // Clears the watcher's status text once the word processor is ready.
    std::function<void()> OnConverterReady;

    // Makes the offices ready: with a pool, for at most wanted files at once
    // (0: as many as the pool starts together).
    bool PrepareConverter(int wanted = 0);
    // The conversion of the file into the page, with the options above.
    ConversionRequest Request(const QString &source, const QString &destination,
                              const QString &formatCode) const;
    // Converts the file at once, on this thread's office, and logs the outcome.
    bool ConvertOneFile(const ConversionRequest &request);
    // Converts the file: at once with one office; with several, on the first
    // free office while this thread goes on. done (when given) runs on this
    // thread once the outcome is logged. A file whose source or page is being
    // converted waits for that conversion first, so files that share a page
    // are taken one after the other, in the order given. During a run, a page
    // the run already wrote from another source is kept: the later file
    // fails, naming that source.
    void SubmitFile(const ConversionRequest &request,
                    std::function<void(bool converted)> done = {});
    // Waits until every file handed to an office is converted and logged.
    void WaitForConversions();
    // Conversions handed to offices and not logged yet.
    int ConversionsInProgress() const { return int(inProgress.size()); }
    // The sources of those conversions.
    QStringList SourcesInProgress() const;
    // Quits every office of the pool (at the end, or before the size changes).
    void EndConverters();
    // Quits the office of this thread (at the end).
    void EndWord();
    // The major version of this thread's office when one runs; never starts one.
    std::optional<int> RunningOfficeVersion() { return session.RunningOfficeVersion(); }
    // True for a page the current run writes or wrote, or a file in its
    // pictures' folder: a folder scan never takes it for a source.
    bool IsPageOfThisRun(const QString &path) const;
    // False when preparing the converter failed; the list is still walked
    // then, and every file it would have converted fails without an office
    // being asked. Errors raised inside the run (for example "Unable to
    // create directory") reach the caller.
    bool RunBatch();
    // The failures of the last run (or of everything logged since start-up
    // without one): its error lines, but for the lines that only say why no
    // office could start, since the files they cost fail one by one.
    int FailureCount() const;
    // The files of the last run: found (or counted before it began), and
    // those with an outcome; whether a stop ended it early, and the line
    // saying so ("Stopped by the user after N of M files"), empty without one.
    int FilesFound() const { return std::max(filesExpected, filesFound); }
    int FilesDone() const { return filesDone; }
    bool Stopped() const { return stopped; }
    // The files the last run did not convert because it was stopped first
    // (counted with CountFilesNotReached only).
    int FilesNotReached() const { return int(filesNotReached.size()); }
    QString StopLine() const;
    void ConvertListItem(int index);

    // Conversions asked for by others (the runs a service serves): each client's
    // in the order given, the clients and this batch's own files taking turns
    // at the free offices. done gets the outcome, which is not logged here.
    // A conversion sharing its source or page with one in progress waits.
    // Offices that are not up yet start without this thread waiting for
    // them: what the clients send meanwhile is heard, and the queue goes to
    // the offices as they come up. tag is the caller's name of the conversion.
    void QueueServed(quint64 client, quint64 tag, const ConversionRequest &request,
                     std::function<void(const ConversionOutcome &)> done);
    // The client is gone or stops: its queued conversions are dropped, and
    // their tags returned in the order queued; those in progress still end
    // with done, their pages being written all the same.
    QList<quint64> DropServed(quint64 client);
    // What a run does once its file is converted, done for it here: deletes
    // the source of a converted file when asked, and logs the outcome into
    // runLog. The outcome, failed when the source could not be deleted.
    ConversionOutcome SettleServed(const ConversionRequest &request, ConversionOutcome outcome,
                                   bool deleteConverted, TConversionLog &runLog);
    // Drops every queued served conversion unanswered (the service stops).
    void ClearServedQueue() { servedQueue.clear(); }
    // Served conversions waiting for an office.
    int ServedQueueLength() const;
    // The offices converting now, and those ready for a file; 0 and 0 while
    // there is no pool.
    int BusyOffices() const;
    int IdleOffices() const;
    void ConvertFoundFile(ThhFindFile *sender, const QString &sFindFileName, bool &Abort);

  private:
    struct Handed {
        QString source;
        QString destination;
        std::function<void(bool)> done;
        // For a served conversion: who gets the outcome.
        quint64 client = 0;
        std::function<void(const ConversionOutcome &)> served;
        // The status text of a file of the run.
        QString status;
    };

    struct Served {
        quint64 client = 0;
        quint64 tag = 0;
        ConversionRequest request;
        std::function<void(const ConversionOutcome &)> done;
    };

    // The folder job being scanned, as it was when its scan began.
    struct ScanJob {
        const ThhFindFile *finder = nullptr;
        QString destinationSpec;
        QString excludeWords;
        QString extension;
    };

    bool askToStop();
    void convertFolderJob(int index, const QString &path, const QString &destinationSpec,
                          const QString &extension);
    void convertFileJob(int index, const QString &path, const QString &destinationSpec,
                        const QString &extension);
    bool deleteSource(const QString &source, QString &error);
    void waitWhileInUse(const QString &path);
    void showStatus(const QString &text);
    void showProgress();
    void showFilesInProgress();
    void fileFound();
    void fileDone();
    void submitRunFile(const ConversionRequest &request, const QString &status);
    bool preparePool(int wanted);
    bool usesPool() const;
    int countFilesUpTo(int limit) const;
    bool ensureConverter(int wanted);
    bool startServedOffices();
    void makePool();
    void dispatchServed();
    void acceptStop();
    void waitForRunConversions();
    void failServed(const QString &reason);
    OfficeBounds officeBounds() const;
    void showNotices(const QStringList &notices);
    QString extensionAt(int formatIndex);
    bool skipUnconverted(const QString &source);
    bool walkingAfterStop() const { return stopped && CountFilesNotReached; }
    void fileNotReached(const QString &source);
    bool sharesFileWithConversion(const QString &source, const QString &destination) const;
    bool refuseWrittenPage(const QString &source, const QString &destination,
                           const std::function<void(bool)> &done);
    void takeOutcomes();
    void rememberPage(const QString &destination);
    void waitForPool();
    // Deletes the source when asked and logs the outcome; false for a failure.
    // An outcome that whoever converted it logged already is only shown.
    bool finishConversion(const QString &source, const QString &destination, bool result,
                          QString error, const QString &note = {}, bool logged = false);

    ScanJob scanJob;
    // The run's files: counted before it, found, with an outcome; whether
    // every job was walked; what the bar shows.
    int filesExpected = 0;
    int filesFound = 0;
    int filesDone = 0;
    bool allFilesFound = false;
    std::pair<int, int> progressShown{-1, -1};
    // The status text of the file SubmitFile takes next (a file of the run),
    // and the text shown last.
    QString nextStatus;
    std::optional<QString> statusShown;
    // The office of this thread, converting when there is no pool.
    OfficeSession session;
    std::unique_ptr<ConversionPool> pool;
    // Lives on this thread; an office's thread wakes it when an outcome is ready.
    std::unique_ptr<QObject> outcomeNotifier;
    std::map<quint64, Handed> inProgress;
    bool batchRunning = false;
    // Whether the run's offices could be started; without them nothing is
    // converted and the files are only counted.
    bool converterReady = true;
    // Whether the run has tried to make its offices ready yet: a run starts
    // them once it knows of a file to convert.
    bool converterPrepared = true;
    int startFailureLines = 0;
    QSet<QString> pagesThisRun;
    QSet<QString> pageStemsThisRun;
    // Each page the run has written (as written), and the source it came from.
    QHash<QString, QString> writtenPages;
    // The user agreed to stop while a file waited for an office.
    bool stopAccepted = false;
    // A stop ended the run, or a folder's scan, early.
    bool stopped = false;
    // The files of a stopped run it did not reach, in the order walked; the
    // first ones of them handed to the pool and dropped there.
    QStringList filesNotReached;
    int droppedNotReached = 0;
    // The pool was told of the stop.
    bool poolStopped = false;
    // Offices are starting for served conversions, and none has come up
    // yet: a start that fails is logged once.
    bool servedStartPending = false;
    quint64 lastTicket = 0;

    std::deque<Served> servedQueue;
    // The client whose turn at a free office comes next, and how many served
    // conversions went to offices since this batch's own file waiting did.
    quint64 lastServedClient = 0;
    int servedSinceOwnFile = 0;
    bool ownFileWaiting = false;
    bool dispatching = false;
    bool preparing = false;

    TJobList &jobs;
    TConversionLog &log;
    const TFormatList &formats;
};

// What the settings say about a run: the log file, deleting sources, the
// pictures' folders, the number of offices, the bounds and restarts of the
// office, script links and remote content.
void ApplyRunSettings(const TSettings &settings, TConversionLog &log, TBatchRun &batch);
