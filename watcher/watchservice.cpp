#include "watcher/watchservice.h"

#include "app/commandline.h"
#include "app/profilefile.h"
#include "app/settings.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/errors.h"
#include "support/language.h"
#include "watcher/systemdlink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {
QString LockPath(const QString &dataFolder) {
    return WithTrailingSlash(dataFolder) + QStringLiteral("watch-service.lock");
}

// A start waits this long for those asking whether a service runs to let go
// of the lock file; each holds it for an instant.
constexpr int AskersWaitMs = 2000;

// The service's own hold: the file is made when missing, and marked.
int OpenLockFile(const QString &dataFolder) {
    return ::open(QFile::encodeName(LockPath(dataFolder)).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                  0600);
}

// A look at the hold needs no write access and makes nothing.
int OpenLockFileToAsk(const QString &dataFolder) {
    return ::open(QFile::encodeName(LockPath(dataFolder)).constData(), O_RDONLY | O_CLOEXEC);
}

// Why the service cannot make or open its lock file: the data folder (or the
// file) cannot be written, which is no other service running.
QString LockFileProblem(const QString &dataFolder, int error) {
    const QString path = LockPath(dataFolder);
    if (QFileInfo::exists(path))
        return MsgF("Error, the service's lock file %s cannot be opened for writing: %s",
                    {path, SystemReason(error)});
    return MsgF("Error, the data folder %s cannot be written: the service's lock file %s cannot "
                "be made there: %s",
                {dataFolder, path, SystemReason(error)});
}

// A service holds the lock file exclusively, whoever asks whether one runs
// shared: another service holds it unless a shared hold can be had.
bool HeldByService(int fd) {
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return true;
    ::flock(fd, LOCK_UN);
    return false;
}

// An exclusive hold on the lock file of the data folder; -1 when another
// service holds it, or, with why in problem, when it cannot be opened.
int TakeLock(const QString &dataFolder, QString &problem) {
    const int fd = OpenLockFile(dataFolder);
    if (fd < 0) {
        problem = LockFileProblem(dataFolder, errno);
        return -1;
    }
    const QDeadlineTimer deadline(AskersWaitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR && (HeldByService(fd) || deadline.hasExpired())) {
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fd;
}

// Enough of the file to tell a change: a list larger than a settings file
// holds is not read whole.
QByteArray FileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(MaxSettingsFileBytes + 1) : QByteArray();
}

// What the lock file of a service without watches holds.
constexpr char ServeOnlyMark[] = "serve";

// The stored watches that can run; every row skipped is logged as an error.
// False when the file cannot be read, which is logged too.
bool LoadRunnableWatches(const QString &listFile, const TFormatList &formats, TWatchList &list,
                         TConversionLog &log) {
    QStringList problems;
    const bool read = LoadWatchList(listFile, list, formats, problems);
    for (const QString &problem : std::as_const(problems))
        log.AddErrorLog(problem);
    return read;
}

void MarkLock(int fd, bool runsWatches) {
    const QByteArray mark = runsWatches ? QByteArray("watch\n") : QByteArray(ServeOnlyMark) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, mark.constData(), size_t(mark.size()), 0) < 0)
        return; // unmarked, the service counts as one with watches
}
} // namespace

bool IsWatchServiceStart(const QStringList &arguments) {
    return HasOptionArgument(arguments, {QStringLiteral("--watch"), QStringLiteral("--serve")});
}

bool IsServeOnlyStart(const QStringList &arguments) {
    return HasOptionArgument(arguments, {QStringLiteral("--serve")});
}

bool IsNoCatchUpStart(const QStringList &arguments) {
    return HasOptionArgument(arguments, {QStringLiteral("--no-catch-up")});
}

// Asked with a shared hold, which keeps no service from starting.
bool IsServiceRunning(const QString &dataFolder) {
    const int fd = OpenLockFileToAsk(dataFolder);
    // No service holds a file that is missing, nor one it could not open itself.
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// The holder names in the lock file whether it runs the watches.
bool IsWatchServiceRunning(const QString &dataFolder) {
    return IsServiceRunning(dataFolder) &&
           !FileBytes(LockPath(dataFolder)).startsWith(ServeOnlyMark);
}

TWatchService::TWatchService(QObject *parent)
    : QObject(parent), dataFolder(DataFolder()), listFile(WatchListFilePath()), log(dataFolder),
      batch(jobs, log, formats), runtime(list, batch, log, formats) {
    log.OnLine = WriteServiceLine;
    log.OnRecord = [this](const TConversionRecord &record) { countOutcome(record.converted); };
    // The service's offices serve others too: one is enough to queue on.
    batch.PoolForOneOffice = true;
    connect(&server, &TServiceServer::messageReceived, this, &TWatchService::serve);
    connect(&server, &TServiceServer::clientGone, this, &TWatchService::runGone);
    heartbeatTimer.setInterval(ServiceHeartbeatMs);
    connect(&heartbeatTimer, &QTimer::timeout, this, &TWatchService::sendHeartbeats);
    reloadTimer.setSingleShot(true);
    connect(&reloadTimer, &QTimer::timeout, this, &TWatchService::reloadList);
    lockTimer.setInterval(LockRetryMs);
    connect(&lockTimer, &QTimer::timeout, this, &TWatchService::takeOverWatches);
    stopTimer.setInterval(50);
    connect(&stopTimer, &QTimer::timeout, this, &TWatchService::RequestStop);
    connect(&listWatcher, &QFileSystemWatcher::directoryChanged, this,
            [this] { reloadTimer.start(ReloadDelayMs); });
    connect(&listWatcher, &QFileSystemWatcher::fileChanged, this,
            [this] { reloadTimer.start(ReloadDelayMs); });
}

TWatchService::~TWatchService() {
    Stop();
}

bool TWatchService::Start() {
    QString lockProblem;
    lockFd = TakeLock(dataFolder, lockProblem);
    if (lockFd < 0) {
        WriteServiceLine(
            lockProblem.isEmpty()
                ? MsgF("Error, a watch service already runs for the data folder %s", {dataFolder})
                : lockProblem,
            true);
        return false;
    }
    started = true;
    MarkLock(lockFd, RunWatches);
    loadSettings();
    QString formatError;
    BuildFormatList(formats, formatError);
    QString socketError;
    const QString socketPath = ServiceSocketPath(dataFolder);
    if (!server.Listen(socketPath, socketError))
        log.AddErrorLog(MsgF("Error, the service cannot serve command-line runs: %s", {socketError}));
    if (RunWatches) {
        runtime.SetIdleTimerEnabled(true);
        runtime.CatchUpAtStart = CatchUpAtStart;
        runtime.UseWatchLock(dataFolder, TWatchHolderKind::Service);
        QString refusal;
        if (runtime.TakeWatchLock(refusal)) {
            startWatches();
            // Said once the watches run: a file dropped after this line is seen.
            log.AddLogLine(MsgF("%s        watch service started for %s: %d watch(es) running",
                                {log.TimeText(), listFile, QString::number(runningWatches())}));
        } else {
            // A window runs them: the service takes them over when it lets go.
            log.AddInfoLine(refusal);
            lockTimer.start();
        }
    } else {
        log.AddLogLine(MsgF("%s        service started for %s", {log.TimeText(), dataFolder}));
    }
    if (server.IsListening()) {
        heartbeatTimer.start();
        log.AddLogLine(MsgF("%s        serving command-line runs on %s", {log.TimeText(), socketPath}));
    }
    log.SaveLogFiles();
    return true;
}

void TWatchService::startWatches() {
    loadedList = FileBytes(listFile);
    TWatchList stored;
    LoadRunnableWatches(listFile, formats, stored, log);
    runtime.ApplyWatchList(stored);
    watchListFile();
}

// The watches start with the catch-up of their folders, which converts what
// came while another process had them and did not convert.
void TWatchService::takeOverWatches() {
    QString refusal;
    if (ended || !runtime.TakeWatchLock(refusal))
        return;
    lockTimer.stop();
    startWatches();
    log.AddLogLine(MsgF("%s        watches taken over for %s: %d watch(es) running",
                        {log.TimeText(), listFile, QString::number(runningWatches())}));
    log.SaveLogFiles();
}

// The settings as a command-line run reads them; the service never writes them.
void TWatchService::loadSettings() {
    const TProfileFile file(dataFolder + QStringLiteral("set.ini"));
    // One that cannot be read leaves the defaults in force.
    const QString problem = file.readProblem();
    if (!problem.isEmpty())
        log.AddErrorLog(problem);
    const TSettings settings = ReadSettings(file);
    if (!settings.Language.isEmpty())
        SwitchLanguage(settings.Language);
    ApplyRunSettings(settings, log, batch);
}

// The folder is watched as well as the file: an editor or the window may
// replace the file rather than write it in place.
void TWatchService::watchListFile() {
    if (!listWatcher.directories().contains(QFileInfo(listFile).absolutePath()))
        listWatcher.addPath(QFileInfo(listFile).absolutePath());
    if (QFileInfo::exists(listFile) && !listWatcher.files().contains(listFile))
        listWatcher.addPath(listFile);
}

void TWatchService::reloadList() {
    if (ended || !runtime.HoldsWatchLock())
        return;
    watchListFile();
    const QByteArray bytes = FileBytes(listFile);
    if (bytes == loadedList)
        return;
    loadedList = bytes;
    TWatchList stored;
    if (!LoadRunnableWatches(listFile, formats, stored, log)) {
        keepWatches();
        return;
    }
    runtime.ApplyWatchList(stored);
    log.AddLogLine(MsgF("%s        watch list read again: %d watch(es) running",
                        {log.TimeText(), QString::number(runningWatches())}));
}

// A list file that cannot be read is no empty list: the watches go on.
void TWatchService::keepWatches() {
    log.AddLogLine(MsgF("%s        the watch list cannot be read: the %d watch(es) running go on",
                        {log.TimeText(), QString::number(runningWatches())}));
}

void TWatchService::Reload() {
    if (!started || ended || stopTimer.isActive())
        return;
    loadSettings();
    if (!RunWatches || !runtime.HoldsWatchLock()) {
        log.AddLogLine(MsgF("%s        settings read again", {log.TimeText()}));
        return;
    }
    watchListFile();
    loadedList = FileBytes(listFile);
    TWatchList stored;
    if (!LoadRunnableWatches(listFile, formats, stored, log)) {
        keepWatches();
        return;
    }
    runtime.ApplyWatchList(stored);
    log.AddLogLine(MsgF("%s        settings and watch list read again: %d watch(es) running",
                        {log.TimeText(), QString::number(runningWatches())}));
}

int TWatchService::runningWatches() const {
    return int(std::count_if(list.rows.cbegin(), list.rows.cend(),
                             [](const TWatchRow &row) { return !row.monitor.isNull(); }));
}

int TWatchService::watchesWithoutFolder() const {
    return int(std::count_if(list.rows.cbegin(), list.rows.cend(), [](const TWatchRow &row) {
        return row.status.state == TWatchState::FolderGone;
    }));
}

void TWatchService::countOutcome(bool converted) {
    ++(converted ? convertedCount : failedCount);
}

QJsonObject TWatchService::StatusMessage() const {
    int held = 0;
    for (const auto &[client, run] : runs)
        held += int(run.held.size());
    return ServiceMessage("status", {{"pid", double(QCoreApplication::applicationPid())},
                                     {"busy", batch.BusyOffices()},
                                     {"idle", batch.IdleOffices()},
                                     {"queued", batch.ServedQueueLength() + held},
                                     {"converted", convertedCount},
                                     {"failed", failedCount},
                                     {"watches", runningWatches()},
                                     {"foldersGone", watchesWithoutFolder()},
                                     {"clients", admittedRuns},
                                     {"waiting", int(waitingRuns.size())}});
}

// A question ("status") is answered whatever the runs; only a hello or a
// conversion makes a connection a run.
void TWatchService::serve(quint64 client, const QJsonObject &message) {
    if (ended)
        return;
    const QString type = message.value("type").toString();
    if (type == u"hello") {
        runOf(client);
        server.Send(client,
                    HelloReply(QCoreApplication::applicationPid(),
                               std::max(1, batch.ParallelConversions), placeInLine(client)));
    } else if (type == u"status") {
        server.Send(client, StatusMessage());
    } else if (type == u"convert") {
        convertFor(client, message);
    } else if (type == u"stop") {
        stopRun(client);
    } else {
        server.Send(client, ErrorMessage(MsgF("unknown request type \"%s\"", {type.left(40)})));
        server.Close(client);
    }
}

// A run is served at once while fewer than MaxRuns are; else it waits for
// its turn, behind those that came before it.
TWatchService::ServedRun &TWatchService::runOf(quint64 client) {
    const auto found = runs.find(client);
    if (found != runs.end())
        return found->second;
    ServedRun &run = runs[client];
    if (admittedRuns < MaxRuns) {
        run.admitted = true;
        ++admittedRuns;
    } else {
        waitingRuns.push_back(client);
    }
    return run;
}

// 0 for a run served now; else its place among those waiting, from 1.
int TWatchService::placeInLine(quint64 client) const {
    const auto at = std::find(waitingRuns.cbegin(), waitingRuns.cend(), client);
    return at == waitingRuns.cend() ? 0 : int(at - waitingRuns.cbegin()) + 1;
}

void TWatchService::convertFor(quint64 client, const QJsonObject &message) {
    QString error;
    const std::optional<TServedConversion> conversion = ConvertFromJson(message, error);
    if (!conversion) {
        server.Send(client, ErrorMessage(error));
        server.Close(client);
        return;
    }
    ServedRun &run = runOf(client);
    if (run.admitted)
        queueFor(client, *conversion);
    else
        run.held.push_back(*conversion);
}

// The outcome is logged here, in the run's name, before the run is told of
// it: a run that is gone by then, or never reads it, leaves no page without
// its line. A run that names no terms logs its outcomes itself.
void TWatchService::queueFor(quint64 client, const TServedConversion &conversion) {
    ServedRun &served = runs[client];
    const quint64 ticket = conversion.id;
    const ConversionRequest request = conversion.request;
    const std::optional<TServedRun> run = conversion.run;
    const std::shared_ptr<TConversionLog> runLog = run ? logOfRun(served, *run) : nullptr;
    ++served.pending;
    batch.QueueServed(client, ticket, request, [=, this](ConversionOutcome outcome) {
        if (runLog)
            outcome = batch.SettleServed(request, outcome, run->deleteSource, *runLog);
        countOutcome(outcome.converted);
        if (const auto found = runs.find(client); found != runs.end())
            --found->second.pending;
        server.Send(client, OutcomeToJson(ticket, outcome, runLog != nullptr));
    });
}

// The run stopped: what it sent that no office has begun is dropped, and
// the run told which; what is under way is answered as it ends.
void TWatchService::stopRun(quint64 client) {
    QList<quint64> dropped;
    if (const auto found = runs.find(client); found != runs.end()) {
        ServedRun &run = found->second;
        for (const TServedConversion &held : std::as_const(run.held))
            dropped << held.id;
        run.held.clear();
        const QList<quint64> queued = batch.DropServed(client);
        run.pending -= int(queued.size());
        dropped << queued;
    }
    server.Send(client, StoppedMessage(dropped));
}

// A run that leaves makes room for the next one that waits.
void TWatchService::runGone(quint64 client) {
    batch.DropServed(client);
    const auto found = runs.find(client);
    if (found == runs.end())
        return;
    const bool admitted = found->second.admitted;
    runs.erase(found);
    std::erase(waitingRuns, client);
    if (admitted) {
        --admittedRuns;
        admitWaitingRuns();
    }
}

void TWatchService::admitWaitingRuns() {
    while (!ended && admittedRuns < MaxRuns && !waitingRuns.empty()) {
        const quint64 client = waitingRuns.front();
        waitingRuns.pop_front();
        ServedRun &run = runs[client];
        run.admitted = true;
        ++admittedRuns;
        const std::deque<TServedConversion> held = std::exchange(run.held, {});
        for (const TServedConversion &conversion : held)
            queueFor(client, conversion);
    }
}

// A run waiting for outcomes hears that the service is alive, however long
// its files wait: only a service that sends nothing is taken for hung.
void TWatchService::sendHeartbeats() {
    for (const auto &[client, run] : runs) {
        if (run.pending > 0 || !run.held.empty())
            server.Send(client, ServiceMessage("alive"));
    }
}

// One log per run, which writes its "error.log" lines as the run's batch
// would: the first of them replaces the run's lines of earlier batches.
std::shared_ptr<TConversionLog> TWatchService::logOfRun(ServedRun &served, const TServedRun &run) {
    std::shared_ptr<TConversionLog> &runLog = served.log;
    if (!runLog || !(runLog->Writer == run.writer) || runLog->Batch() != run.batch ||
        runLog->CreateLogFile != run.createLogFile) {
        runLog = std::make_shared<TConversionLog>(dataFolder);
        runLog->Writer = run.writer;
        runLog->WriteAsBatch(run.batch);
        runLog->CreateLogFile = run.createLogFile;
    }
    return runLog;
}

void TWatchService::RequestStop() {
    if (!started || ended)
        return;
    reloadTimer.stop();
    lockTimer.stop();
    runtime.StopAllWatches();
    if (runtime.IsHandling()) {
        stopTimer.start();
        return;
    }
    stopTimer.stop();
    Stop();
}

void TWatchService::Stop() {
    if (!started || ended)
        return;
    ended = true;
    reloadTimer.stop();
    lockTimer.stop();
    listWatcher.disconnect(this);
    runtime.StopAllWatches();
    runtime.DropQueue();
    heartbeatTimer.stop();
    // Runs still waiting convert their files themselves once the service is
    // gone; those in progress are answered first.
    waitingRuns.clear();
    for (auto &[client, run] : runs)
        run.held.clear();
    batch.ClearServedQueue();
    batch.EndConverters();
    server.Stop();
    batch.EndWord();
    log.AddLogLine(RunWatches ? MsgF("%s        watch service stopped", {log.TimeText()})
                              : MsgF("%s        service stopped", {log.TimeText()}));
    log.SaveLogFiles();
    ::close(lockFd);
    lockFd = -1;
    emit stopped();
}
