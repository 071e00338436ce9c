#include "watcher/watchservice.h"

#include "app/commandline.h"
#include "app/profilefile.h"
#include "app/settings.h"
#include "support/appfolders.h"
#include "support/catalog.h"
#include "support/language.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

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
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    ::close(fd);
    return -1;
}

QByteArray FileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

bool IsWatchServiceStart(const QStringList &arguments) {
    const QStringList given = arguments.mid(1);
    return std::any_of(given.cbegin(), given.cend(), [](const QString &argument) {
        return IsOptionArgument(argument, QStringLiteral("--watch"));
    });
}

bool IsWatchServiceRunning(const QString &dataFolder) {
    const int fd = TakeLock(dataFolder);
    if (fd < 0)
        return QFileInfo::exists(LockPath(dataFolder));
    ::close(fd);
    return false;
}

TWatchService::TWatchService(QObject *parent)
    : QObject(parent), dataFolder(DataFolder()), listFile(WatchListFilePath()), log(dataFolder),
      batch(jobs, log, formats), runtime(list, batch, log, formats) {
    log.OnLine = WriteConsoleLine;
    reloadTimer.setSingleShot(true);
    connect(&reloadTimer, &QTimer::timeout, this, &TWatchService::reloadList);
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
        WriteConsoleLine(MsgF("Error, a watch service already runs for the data folder %s", {dataFolder}),
                  true);
        return false;
    }
    started = true;
    loadSettings();
    QString formatError;
    BuildFormatList(formats, formatError);
    runtime.SetIdleTimerEnabled(true);
    loadedList = FileBytes(listFile);
    TWatchList stored;
    LoadWatchList(listFile, stored);
    runtime.ApplyWatchList(stored);
    watchListFile();
    // Said once the watches run: a file dropped after this line is seen.
    log.AddLogLine(MsgF("%s        watch service started for %s: %d watch(es) running",
                        {log.TimeText(), listFile, QString::number(runningWatches())}));
    log.SaveLogFiles();
    return true;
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
    if (ended)
        return;
    watchListFile();
    const QByteArray bytes = FileBytes(listFile);
    if (bytes == loadedList)
        return;
    loadedList = bytes;
    TWatchList stored;
    LoadWatchList(listFile, stored);
    runtime.ApplyWatchList(stored);
    log.AddLogLine(MsgF("%s        watch list read again: %d watch(es) running",
                        {log.TimeText(), QString::number(runningWatches())}));
}

int TWatchService::runningWatches() const {
    return int(std::count_if(list.rows.cbegin(), list.rows.cend(),
                             [](const TWatchRow &row) { return !row.monitor.isNull(); }));
}

void TWatchService::RequestStop() {
    if (!started || ended)
        return;
    reloadTimer.stop();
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
    listWatcher.disconnect(this);
    runtime.StopAllWatches();
    runtime.DropQueue();
    batch.EndConverters();
    batch.EndWord();
    log.AddLogLine(MsgF("%s        watch service stopped", {log.TimeText()}));
    log.SaveLogFiles();
    ::close(lockFd);
    lockFd = -1;
    emit stopped();
}
