#include "watcher/watchservice.h"

#include "app/commandline.h"
#include "app/profilefile.h"
#include "app/settings.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/language.h"
#include "watcher/systemdlink.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
QString LockPath(const QString &dataFolder) {
    return WithTrailingSlash(dataFolder) + QStringLiteral("watch-service.lock");
}

// An exclusive hold on the lock file of the data folder; -1 when another
// process holds it (or it cannot be opened).
int TakeLock(const QString &dataFolder) {
    const int fd = ::open(QFile::encodeName(LockPath(dataFolder)).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // A window's look at whether a service runs holds it for a moment only.
    constexpr int Attempts = 3;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (attempt + 1 < Attempts)
            QThread::msleep(5);
    }
    ::close(fd);
    return -1;
}

QByteArray FileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

bool IsServiceRunning(const QString &dataFolder) {
    const int fd = TakeLock(dataFolder);
    if (fd < 0)
        return QFileInfo::exists(LockPath(dataFolder));
    ::close(fd);
    return false;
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
    connect(&server, &TServiceServer::clientGone, this,
            [this](quint64 client) { batch.DropServed(client); });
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
    lockFd = TakeLock(dataFolder);
    if (lockFd < 0) {
        WriteServiceLine(
            MsgF("Error, a watch service already runs for the data folder %s", {dataFolder}), true);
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
    if (server.IsListening())
        log.AddLogLine(MsgF("%s        serving command-line runs on %s", {log.TimeText(), socketPath}));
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
    const TSettings settings = ReadSettings(TProfileFile(dataFolder + QStringLiteral("set.ini")));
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

void TWatchService::countOutcome(bool converted) {
    ++(converted ? convertedCount : failedCount);
}

QJsonObject TWatchService::StatusMessage() const {
    return ServiceMessage("status", {{"pid", double(QCoreApplication::applicationPid())},
                                     {"busy", batch.BusyOffices()},
                                     {"idle", batch.IdleOffices()},
                                     {"queued", batch.ServedQueueLength()},
                                     {"converted", convertedCount},
                                     {"failed", failedCount},
                                     {"watches", runningWatches()},
                                     // but for the one asking
                                     {"clients", std::max(0, server.ClientCount() - 1)}});
}

void TWatchService::serve(quint64 client, const QJsonObject &message) {
    if (ended)
        return;
    const QString type = message.value("type").toString();
    if (type == u"hello") {
        server.Send(client, HelloReply(QCoreApplication::applicationPid(),
                                       std::max(1, batch.ParallelConversions)));
    } else if (type == u"status") {
        server.Send(client, StatusMessage());
    } else if (type == u"convert") {
        convertFor(client, message);
    } else {
        server.Send(client, ErrorMessage(MsgF("unknown request type \"%s\"", {type.left(40)})));
        server.Close(client);
    }
}

// The run logs the outcome itself; the service counts it.
void TWatchService::convertFor(quint64 client, const QJsonObject &message) {
    QString error;
    const auto conversion = ConvertFromJson(message, error);
    if (!conversion) {
        server.Send(client, ErrorMessage(error));
        server.Close(client);
        return;
    }
    const auto &[ticket, request] = *conversion;
    batch.QueueServed(client, request, [this, client, ticket](const ConversionOutcome &outcome) {
        countOutcome(outcome.converted);
        server.Send(client, OutcomeToJson(ticket, outcome));
    });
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
    // Runs still waiting convert their files themselves once the service is
    // gone; those in progress are answered first.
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
