#include "watcher/filesystemwatcher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

quint32 NotifyMask(TNotifyFilters filters) {
    quint32 mask = 0;
    for (int member = nfFileNameChange; member <= nfCreationDateChange; ++member) {
        if (filters.Contains(TNotifyFilter(member)))
            mask |= 1u << member;
    }
    if (filters.Contains(nfSecurityChange))
        mask |= NotifyChangeSecurity;
    return mask;
}

QString FileOperationText(TFileOperation operation) {
    static const char *const texts[] = {"Added", "Removed", "Modified", "Renamed"};
    return QString::fromLatin1(texts[operation]);
}

bool PassesFileFilter(const QString &fileName, const QString &fileFilters) {
    const QString filters = fileFilters.toLower();
    if (filters.isEmpty() || filters == QLatin1String("*.*"))
        return true;
    const qsizetype nameStart = fileName.lastIndexOf('/') + 1;
    const qsizetype dot = fileName.lastIndexOf('.');
    if (dot < nameStart)
        return false;
    return filters.contains(fileName.mid(dot).toLower());
}

namespace {

QString WithTrailingSlash(const QString &path) {
    return path.endsWith('/') ? path : path + '/';
}

// Written files are reported on IN_CLOSE_WRITE rather than IN_MODIFY: one
// report when the writer has finished, instead of one per write() of a file
// that is still half written.
uint32_t InotifyMask(quint32 notifyMask) {
    // Name events are always watched: they keep the sub-folder watches current.
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                    IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    if (notifyMask & (NotifyChangeSize | NotifyChangeLastWrite))
        mask |= IN_CLOSE_WRITE;
    if (notifyMask & (NotifyChangeAttributes | NotifyChangeCreation | NotifyChangeSecurity))
        mask |= IN_ATTRIB;
    if (notifyMask & NotifyChangeLastAccess)
        mask |= IN_ACCESS;
    return mask;
}

struct InotifyEvent {
    int wd;
    uint32_t mask;
    uint32_t cookie;
    QString name;
};

std::vector<InotifyEvent> ParseEvents(const QByteArray &bytes) {
    std::vector<InotifyEvent> events;
    qsizetype offset = 0;
    while (offset + qsizetype(sizeof(inotify_event)) <= bytes.size()) {
        inotify_event header;
        memcpy(&header, bytes.constData() + offset, sizeof header);
        const char *name = bytes.constData() + offset + sizeof header;
        events.push_back({header.wd, header.mask, header.cookie,
                          header.len ? QFile::decodeName(name) : QString()});
        offset += sizeof header + header.len;
    }
    return events;
}

// Reads what is queued on a non-blocking descriptor.
QByteArray ReadAvailable(int fd) {
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        bytes.append(buffer, count);
    }
    return bytes;
}

bool EndsWithUnpairedMove(const QByteArray &bytes) {
    const std::vector<InotifyEvent> events = ParseEvents(bytes);
    return !events.empty() && (events.back().mask & IN_MOVED_FROM);
}

} // namespace

// ---------------------------------------------------------------------------
// TShellChangeThread

TShellChangeThread::TShellChangeThread(TFileSystemWatcher *sender, TFileDealMethod handler)
    : sender(sender), handler(std::move(handler)), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TShellChangeThread::~TShellChangeThread() {
    QMutexLocker locker(&lock);
    CloseFolderLocked();
    for (int fd : std::as_const(retiredFds))
        close(fd);
    if (wakeFd >= 0)
        close(wakeFd);
}

void TShellChangeThread::SetParameters(const Parameters &parameters) {
    {
        QMutexLocker locker(&lock);
        params = parameters;
        params.folder = WithTrailingSlash(params.folder);
    }
    OpenFolder();
    Wake();
}

void TShellChangeThread::Terminate() {
    requestInterruption();
    Wake();
}

void TShellChangeThread::Wake() {
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
}

void TShellChangeThread::DrainWake() {
    quint64 count;
    [[maybe_unused]] const ssize_t got = read(wakeFd, &count, sizeof count);
}

void TShellChangeThread::CloseFolderLocked() {
    // The worker may be polling the descriptor right now, so only the worker
    // closes it (on its next pass), never the thread that replaces it.
    if (inotifyFd >= 0)
        retiredFds.append(inotifyFd);
    inotifyFd = -1;
    watchedDirs.clear();
}

void TShellChangeThread::OpenFolder() {
    QMutexLocker locker(&lock);
    CloseFolderLocked();
    if (!params.active)
        return;
    inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0)
        return;
    AddWatchTree(QString(), false);
    // Any failure (missing folder, no permission) leaves no descriptor; the
    // worker tries again on its next pass.
    if (!watchedDirs.values().contains(QString()))
        CloseFolderLocked();
}

bool TShellChangeThread::AddWatch(const QString &relativeDir) {
    uint32_t mask = InotifyMask(params.notifyMask);
    if (!relativeDir.isEmpty())
        mask |= IN_DONT_FOLLOW;
    const int wd =
        inotify_add_watch(inotifyFd, QFile::encodeName(params.folder + relativeDir), mask);
    if (wd < 0)
        return false;
    watchedDirs.insert(wd, relativeDir);
    return true;
}

// Watches a folder and, when sub-folders are watched, every folder below it.
// For a folder that has just appeared, what it already holds is reported as
// added, since it may have been filled before its watch was in place.
void TShellChangeThread::AddWatchTree(const QString &relativeDir, bool reportContents) {
    if (!AddWatch(relativeDir) || !params.watchSubTree)
        return;
    const QFileInfoList entries =
        QDir(params.folder + relativeDir)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = relativeDir + entry.fileName();
        const bool isDir = entry.isDir() && !entry.isSymLink();
        if (reportContents &&
            (params.notifyMask & (isDir ? NotifyChangeDirName : NotifyChangeFileName)))
            Append(TNotifyRecord::Added, name);
        if (isDir)
            AddWatchTree(name + '/', reportContents);
    }
}

void TShellChangeThread::DropWatchTree(const QString &relativeDir) {
    for (auto it = watchedDirs.begin(); it != watchedDirs.end();) {
        if (it.value().startsWith(relativeDir)) {
            inotify_rm_watch(inotifyFd, it.key());
            it = watchedDirs.erase(it);
        } else {
            ++it;
        }
    }
}

void TShellChangeThread::RenameWatchTree(const QString &oldDir, const QString &newDir) {
    for (QString &dir : watchedDirs) {
        if (dir.startsWith(oldDir))
            dir = newDir + dir.mid(oldDir.size());
    }
}

void TShellChangeThread::Append(TNotifyRecord::Action action, const QString &name) {
    batch.append({action, name});
}

void TShellChangeThread::run() {
    while (!isInterruptionRequested()) {
        if (!SleepOneSecond())
            break;
        QString folder;
        bool open;
        {
            QMutexLocker locker(&lock);
            for (int fd : std::as_const(retiredFds))
                close(fd);
            retiredFds.clear();
            folder = params.folder;
            open = inotifyFd >= 0;
        }
        if (!QFileInfo(folder).isDir())
            continue;
        if (!open)
            OpenFolder();
        if (!WaitForChanges())
            break;
    }
}

// Sleeps one second, during which changes gather; false when asked to end.
bool TShellChangeThread::SleepOneSecond() {
    const QDeadlineTimer deadline(1000);
    while (!deadline.hasExpired()) {
        pollfd wake{wakeFd, POLLIN, 0};
        if (poll(&wake, 1, int(deadline.remainingTime())) > 0)
            DrainWake();
        if (isInterruptionRequested())
            return false;
    }
    return true;
}

// Waits for changes or a wake-up; reads and hands over a batch. False when
// asked to end.
bool TShellChangeThread::WaitForChanges() {
    int fd;
    {
        QMutexLocker locker(&lock);
        fd = inotifyFd;
    }
    if (fd < 0)
        return true;
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
        return !isInterruptionRequested();
    if (fds[0].revents) {
        DrainWake();
        return !isInterruptionRequested();
    }
    ReadChanges();
    bool hasBatch;
    {
        QMutexLocker locker(&lock);
        hasBatch = !batch.isEmpty();
    }
    // The main thread never waits for the worker, so blocking here until the
    // batch is decoded cannot deadlock; a deactivated worker's batch yields
    // nothing and the worker ends right after.
    if (hasBatch && !isInterruptionRequested())
        QMetaObject::invokeMethod(this, &TShellChangeThread::DecodeBatch,
                                  Qt::BlockingQueuedConnection);
    return !isInterruptionRequested();
}

void TShellChangeThread::ReadChanges() {
    QMutexLocker locker(&lock);
    if (inotifyFd < 0)
        return;
    QByteArray bytes = ReadAvailable(inotifyFd);
    // A rename queues its two halves one after the other; keep them together.
    if (EndsWithUnpairedMove(bytes)) {
        pollfd more{inotifyFd, POLLIN, 0};
        if (poll(&more, 1, 10) > 0)
            bytes += ReadAvailable(inotifyFd);
    }
    TranslateEvents(bytes);
}

// Turns inotify events into records named relative to the watched folder.
// Must be called with the lock held.
void TShellChangeThread::TranslateEvents(const QByteArray &bytes) {
    std::vector<InotifyEvent> events = ParseEvents(bytes);
    std::vector<bool> consumed(events.size(), false);
    bool lostRoot = false;
    for (size_t i = 0; i < events.size(); ++i) {
        const InotifyEvent &event = events[i];
        const auto watched = watchedDirs.constFind(event.wd);
        if (consumed[i] || watched == watchedDirs.cend())
            continue;
        const QString dir = watched.value();
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (event.mask & IN_IGNORED)
                watchedDirs.remove(event.wd);
            lostRoot = lostRoot || dir.isEmpty();
            continue;
        }
        const bool isDir = event.mask & IN_ISDIR;
        const bool names = params.notifyMask & (isDir ? NotifyChangeDirName : NotifyChangeFileName);
        const QString name = dir + event.name;
        if (event.mask & IN_CREATE) {
            if (names)
                Append(TNotifyRecord::Added, name);
            if (isDir && params.watchSubTree)
                AddWatchTree(name + '/', true);
        } else if (event.mask & IN_DELETE) {
            if (names)
                Append(TNotifyRecord::Removed, name);
        } else if (event.mask & IN_MOVED_FROM) {
            size_t j = i + 1;
            while (j < events.size() &&
                   !((events[j].mask & IN_MOVED_TO) && events[j].cookie == event.cookie &&
                     watchedDirs.contains(events[j].wd)))
                ++j;
            if (j < events.size()) {
                consumed[j] = true;
                const QString newName = watchedDirs.value(events[j].wd) + events[j].name;
                if (names) {
                    Append(TNotifyRecord::RenamedOldName, name);
                    Append(TNotifyRecord::RenamedNewName, newName);
                }
                if (isDir)
                    RenameWatchTree(name + '/', newName + '/');
            } else {
                if (names)
                    Append(TNotifyRecord::Removed, name);
                if (isDir)
                    DropWatchTree(name + '/');
            }
        } else if (event.mask & IN_MOVED_TO) {
            if (names)
                Append(TNotifyRecord::Added, name);
            if (isDir && params.watchSubTree)
                AddWatchTree(name + '/', false);
        } else if (event.mask & (IN_CLOSE_WRITE | IN_ATTRIB | IN_ACCESS)) {
            Append(TNotifyRecord::Modified, name);
        }
    }
    // The folder itself was deleted or moved away: watch it again once a
    // folder of that name exists.
    if (lostRoot)
        CloseFolderLocked();
}

// Runs on the main thread while the worker waits.
void TShellChangeThread::DecodeBatch() {
    QList<TNotifyRecord> records;
    {
        QMutexLocker locker(&lock);
        records.swap(batch);
    }
    QSet<QString> seen;
    QString oldName;
    bool renaming = false;
    for (const TNotifyRecord &record : std::as_const(records)) {
        switch (record.action) {
        case TNotifyRecord::Added:
        case TNotifyRecord::Removed:
        case TNotifyRecord::Modified:
            renaming = false;
            Report(TFileOperation(record.action - 1), record.name, oldName, seen);
            break;
        case TNotifyRecord::RenamedOldName:
            oldName = record.name;
            renaming = true;
            break;
        case TNotifyRecord::RenamedNewName:
            if (renaming)
                Report(foRenamed, record.name, oldName, seen);
            break;
        }
    }
}

void TShellChangeThread::Report(TFileOperation operation, const QString &newName,
                                const QString &oldName, QSet<QString> &seen) {
    QString folder;
    QString filters;
    {
        QMutexLocker locker(&lock);
        if (!params.active)
            return;
        folder = params.folder;
        filters = params.fileFilters;
    }
    if (!handler || sender.isNull() || isInterruptionRequested())
        return;
    const QString key =
        QStringList{FileOperationText(operation), folder, newName, oldName}.join(QChar(0));
    if (seen.contains(key))
        return;
    seen.insert(key);
    if (!PassesFileFilter(newName, filters))
        return;
    handler(sender, operation, folder + newName, folder + oldName);
}

// ---------------------------------------------------------------------------
// TFileSystemWatcher

TFileSystemWatcher::TFileSystemWatcher(QObject *owner) : QObject(owner) {}

TFileSystemWatcher::~TFileSystemWatcher() {
    StopWorker();
}

void TFileSystemWatcher::SetActived(bool value) {
    if (value == actived)
        return;
    actived = value;
    PushParameters();
    if (actived)
        StartWorker();
    else
        StopWorker();
}

// Folder names keep their case here, so only the very same text is the same
// folder.
void TFileSystemWatcher::SetWatchedDir(const QString &value) {
    if (value == watchedDir)
        return;
    watchedDir = value;
    PushParameters();
}

void TFileSystemWatcher::SetFileFilters(const QString &value) {
    if (value.compare(fileFilters, Qt::CaseInsensitive) == 0)
        return;
    fileFilters = value;
    PushParameters();
}

void TFileSystemWatcher::SetWatchSubTree(bool value) {
    if (value == watchSubTree)
        return;
    watchSubTree = value;
    PushParameters();
}

void TFileSystemWatcher::SetNotifyFilters(TNotifyFilters value) {
    if (value == notifyFilters)
        return;
    notifyFilters = value;
    PushParameters();
}

// A worker keeps the handler it was started with, so a new handler replaces
// the worker rather than running a second one beside it.
void TFileSystemWatcher::SetOnChange(TFileDealMethod handler) {
    onChange = std::move(handler);
    StopWorker();
    if (onChange && actived)
        StartWorker();
}

void TFileSystemWatcher::PushParameters() {
    if (worker)
        worker->SetParameters(
            {watchedDir, fileFilters, NotifyMask(notifyFilters), watchSubTree, actived});
}

void TFileSystemWatcher::StartWorker() {
    if (!onChange)
        return;
    worker = new TShellChangeThread(this, onChange);
    PushParameters();
    worker->start();
}

void TFileSystemWatcher::StopWorker() {
    if (worker)
        worker->Terminate();
    worker = nullptr;
}
