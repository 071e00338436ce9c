#include "watcher/filesystemwatcher.h"

#include "support/catalog.h"
#include "support/errors.h"
#include "support/filenames.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMetaObject>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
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

std::atomic<TInotifyInitCall> initCall{nullptr};
std::atomic<TInotifyAddWatchCall> addWatchCall{nullptr};
std::atomic<TInotifyReadCall> readCall{nullptr};

int InotifyInit(int flags) {
    const TInotifyInitCall call = initCall;
    return call ? call(flags) : inotify_init1(flags);
}

int InotifyAddWatch(int fd, const char *path, uint32_t mask) {
    const TInotifyAddWatchCall call = addWatchCall;
    return call ? call(fd, path, mask) : inotify_add_watch(fd, path, mask);
}

ssize_t InotifyRead(int fd, void *buffer, size_t size) {
    const TInotifyReadCall call = readCall;
    return call ? call(fd, buffer, size) : read(fd, buffer, size);
}

// Moments for a walk's entries: every entry counts as arrived, or none does.
constexpr qint64 EverythingNew = std::numeric_limits<qint64>::min();
constexpr qint64 NothingNew = std::numeric_limits<qint64>::max();

// File systems stamp times from the kernel's coarse clock, which lags the
// precise one by up to a tick; from this clock, whatever arrives later is not
// stamped earlier.
qint64 CoarseNowMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// An entry of a folder as a listing finds it, its name kept byte for byte
// (QDir would give a name that is not UTF-8 as another one). Links are
// followed, except by isSymLink (a link that leads nowhere is neither folder
// nor file); times are in ms since the epoch, -1 when the file system keeps
// none.
struct ListedEntry {
    QString name;
    bool symLink = false;
    bool dir = false;
    bool regular = false;
    qint64 bornMs = -1;
    qint64 changedMs = -1;

    const QString &fileName() const { return name; }
    bool isSymLink() const { return symLink; }
    bool isDir() const { return dir; }
    bool isFile() const { return regular; }
};

qint64 StatxMs(const statx_timestamp &time) {
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// The entries of the folder but "." and "..", in name order without regard to case.
QList<ListedEntry> ListEntries(const QString &folder) {
    QList<ListedEntry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(SystemPath(folder), error), end;
         !error && it != end; it.increment(error)) {
        ListedEntry entry;
        entry.name = FromSystemPath(it->path().filename());
        const std::string &path = it->path().native();
        struct stat own {};
        entry.symLink = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        struct statx target {};
        if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_CTIME | STATX_BTIME, &target) ==
            0) {
            entry.dir = S_ISDIR(target.stx_mode);
            entry.regular = S_ISREG(target.stx_mode);
            entry.changedMs = (target.stx_mask & STATX_CTIME) ? StatxMs(target.stx_ctime) : -1;
            entry.bornMs = (target.stx_mask & STATX_BTIME) ? StatxMs(target.stx_btime) : -1;
        }
        entries << entry;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ListedEntry &a, const ListedEntry &b) {
                         return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
                     });
    return entries;
}

// Whether an entry came into its folder at or after the moment. A file's
// status change time moves when it is made or moved in (and when it is
// written, which then counts as arriving); a folder's also moves whenever its
// entries change, so a folder goes by its birth time where the file system
// keeps one.
bool ArrivedSince(const ListedEntry &entry, bool isDir, qint64 sinceMs) {
    if (sinceMs == EverythingNew || sinceMs == NothingNew)
        return sinceMs == EverythingNew;
    const qint64 arrivalMs = isDir && entry.bornMs >= 0 ? entry.bornMs : entry.changedMs;
    return arrivalMs >= 0 && arrivalMs >= sinceMs;
}

// Whether any entry of the folder came or went at or after the moment; when
// none did (the usual case) its entries need no look of their own. Read with
// stat(): QFileInfo's local times cost more than the rest of a walk's step.
bool EntriesChangedSince(const QString &folder, qint64 sinceMs) {
    if (sinceMs == EverythingNew || sinceMs == NothingNew)
        return sinceMs == EverythingNew;
    struct stat status;
    if (stat(EncodeFileName(folder).constData(), &status) != 0)
        return true;
    return qint64(status.st_ctim.tv_sec) * 1000 + status.st_ctim.tv_nsec / 1000000 >= sinceMs;
}

QString WatchErrorText(const QString &folder, int error) {
    switch (error) {
    case ENOSPC:
        return MsgF("Cannot watch %s: the system's limit of inotify watches is reached "
                    "(fs.inotify.max_user_watches)",
                    {folder});
    case EMFILE:
        return MsgF("Cannot watch %s: the system's limit of inotify instances is reached "
                    "(fs.inotify.max_user_instances)",
                    {folder});
    default:
        return MsgF("Cannot watch %s: %s", {folder, SystemReason(error)});
    }
}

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
        events.push_back(
            {header.wd, header.mask, header.cookie, header.len ? DecodeFileName(name) : QString()});
        offset += sizeof header + header.len;
    }
    return events;
}

// A new inotify descriptor watching the folder, or -1.
int WatchFolderItself(const QString &folder, uint32_t mask) {
    const int fd = InotifyInit(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && InotifyAddWatch(fd, EncodeFileName(folder), mask) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what is queued on a non-blocking descriptor.
QByteArray ReadAvailable(int fd) {
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = InotifyRead(fd, buffer, sizeof buffer);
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

void SetInotifyCallsForTests(TInotifyInitCall init, TInotifyAddWatchCall addWatch,
                             TInotifyReadCall read) {
    initCall = init;
    addWatchCall = addWatch;
    readCall = read;
}

// ---------------------------------------------------------------------------
// TShellChangeThread

TShellChangeThread::TShellChangeThread(TFileSystemWatcher *sender, TFileDealMethod handler)
    : sender(sender), handler(std::move(handler)), wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

// The thread function has returned (or never ran), so every descriptor is free.
TShellChangeThread::~TShellChangeThread() {
    CloseFolder();
    for (int fd : {startedFd, wakeFd}) {
        if (fd >= 0)
            close(fd);
    }
}

// The folder itself is watched here, so that nothing in it is missed while the
// worker gets going; a descriptor the worker never took is closed here too.
void TShellChangeThread::SetParameters(const Parameters &parameters) {
    Parameters next = parameters;
    next.folder = WithTrailingSlash(next.folder);
    const qint64 nowMs = CoarseNowMs();
    const int fd = next.active ? WatchFolderItself(next.folder, InotifyMask(next.notifyMask)) : -1;
    {
        const std::lock_guard locker(lock);
        params = next;
        if (startedFd >= 0)
            close(startedFd);
        startedFd = fd;
        startedMs = nowMs;
        batch.clear();
        failures.clear();
        ++generation;
    }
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

void TShellChangeThread::run() {
    while (!isInterruptionRequested()) {
        TakeParameters();
        if (inotifyFd < 0 && current.active)
            LookForFolder();
        HandOver();
        if (inotifyFd < 0) {
            Pause(1000); // before looking for the folder again
        } else if (WaitForChanges()) {
            ReadChanges();
            HandOver();
            Pause(1000); // further changes gather meanwhile
        }
    }
}

// Missing at the start, or deleted or moved away since: watched again once a
// folder of its name exists. Its going and its coming back are told once each.
void TShellChangeThread::LookForFolder() {
    if (TFileStatus(current.folder).isDir())
        OpenFolder(-1, CoarseNowMs());
    if (inotifyFd >= 0 && folderGone) {
        folderGone = false;
        Append(TNotifyRecord::FolderBack, QString());
    } else if (inotifyFd < 0 && !folderGone && !TFileStatus(current.folder).isDir()) {
        folderGone = true;
        Append(TNotifyRecord::FolderGone, QString());
    }
}

// True when the worker is to end or to take new parameters.
bool TShellChangeThread::Superseded() const {
    return isInterruptionRequested() || generation != currentGeneration;
}

// Parameters set since the last pass replace the folder watched, with the
// descriptor that has watched the new folder since they were set.
void TShellChangeThread::TakeParameters() {
    if (generation == currentGeneration)
        return;
    CloseFolder();
    int fd;
    qint64 sinceMs;
    {
        const std::lock_guard locker(lock);
        current = params;
        currentGeneration = generation;
        caughtUp = false;
        folderGone = false;
        fd = std::exchange(startedFd, -1);
        sinceMs = startedMs;
    }
    failedFolders.clear();
    if (fd >= 0)
        OpenFolder(fd, sinceMs);
}

// Watches the folder through the descriptor given, or a new one, and walks
// its sub-folders; files that arrived in them since the moment are reported.
// Any failure (missing folder, no permission) leaves no descriptor; the
// worker tries again on its next pass.
void TShellChangeThread::OpenFolder(int startedFd, qint64 sinceMs) {
    watchedSinceMs = sinceMs;
    inotifyFd = startedFd >= 0 ? startedFd : InotifyInit(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        const int error = errno;
        NoteFailure(current.folder, error);
        return;
    }
    // Its files' changes since the moment are in its queue already; its new
    // sub-folders are reported by the listing, before what they hold.
    if (!WalkTree(QString(), NothingNew, sinceMs)) {
        CloseFolder();
        return;
    }
    if (current.catchUp && !caughtUp) {
        caughtUp = true;
        CatchUp();
    }
}

void TShellChangeThread::CloseFolder() {
    if (inotifyFd >= 0)
        close(inotifyFd);
    inotifyFd = -1;
    watchedDirs.clear();
    listed.clear();
}

// Sleeps up to ms; ends early when the worker is to end or take new parameters.
void TShellChangeThread::Pause(int ms) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !Superseded()) {
        pollfd wake{wakeFd, POLLIN, 0};
        if (poll(&wake, 1, int(deadline.remainingTime())) > 0)
            DrainWake();
    }
}

// Waits for changes or a wake-up; true when changes are queued.
bool TShellChangeThread::WaitForChanges() {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0)
        return false;
    if (fds[0].revents) {
        DrainWake();
        return false;
    }
    return true;
}

TShellChangeThread::AddResult TShellChangeThread::AddWatch(const QString &relativeDir) {
    uint32_t mask = InotifyMask(current.notifyMask);
    if (!relativeDir.isEmpty())
        mask |= IN_DONT_FOLLOW;
    const QByteArray path = EncodeFileName(current.folder + relativeDir);
    const int wd = InotifyAddWatch(inotifyFd, path.constData(), mask);
    if (wd < 0) {
        const int error = errno;
        NoteFailure(current.folder + relativeDir, error);
        return AddResult::Failed;
    }
    // The same folder under a name already walked (or walked meanwhile).
    if (watchedDirs.contains(wd))
        return AddResult::AlreadyWatched;
    watchedDirs.insert(wd, relativeDir);
    return AddResult::Added;
}

// A folder that vanished meanwhile is no failure; any other is reported once
// per folder.
void TShellChangeThread::NoteFailure(const QString &folder, int error) {
    if (error == ENOENT || error == ENOTDIR)
        return;
    const QString path = QDir::cleanPath(folder);
    if (failedFolders.contains(path))
        return;
    failedFolders.insert(path);
    foundFailures.append({path, error});
}

// Watches `top` and, when sub-folders are watched, every folder below it,
// depth first in name order. Each folder is watched before it is listed, so
// nothing made in it meanwhile is missed; what a listing finds that arrived at
// or after its moment is reported as added: topFilesSinceMs for the files of
// top, sinceMs for everything else, and everything within a folder that
// arrived itself. Stops early when the worker is to end or take new
// parameters. False when top cannot be watched.
bool TShellChangeThread::WalkTree(const QString &top, qint64 topFilesSinceMs, qint64 sinceMs) {
    struct Pending {
        QString dir;
        qint64 filesSinceMs;
        qint64 foldersSinceMs;
    };
    QList<Pending> stack{{top, topFilesSinceMs, sinceMs}};
    bool topWatched = false;
    while (!stack.isEmpty() && !Superseded()) {
        const Pending folder = stack.takeLast();
        const QString path = current.folder + folder.dir;
        const AddResult result = AddWatch(folder.dir);
        topWatched = topWatched || (folder.dir == top && result != AddResult::Failed);
        if (result != AddResult::Added || !current.watchSubTree)
            continue;
        // Looked at once the watch holds: what comes later, it sees.
        const bool changed =
            EntriesChangedSince(path, std::min(folder.filesSinceMs, folder.foldersSinceMs));
        const QList<ListedEntry> entries = ListEntries(path);
        QList<Pending> subFolders;
        for (const ListedEntry &entry : entries) {
            const bool isDir = entry.isDir() && !entry.isSymLink();
            const QString name = folder.dir + entry.fileName();
            const bool arrived =
                changed &&
                ArrivedSince(entry, isDir, isDir ? folder.foldersSinceMs : folder.filesSinceMs);
            if (arrived)
                NoteListed(name, isDir);
            if (isDir) {
                const qint64 below = arrived ? EverythingNew : sinceMs;
                subFolders.append({name + '/', below, below});
            }
        }
        stack.append(QList<Pending>(subFolders.crbegin(), subFolders.crend()));
    }
    return topWatched;
}

// The entry's own create event, if it has one, comes with the next read and
// is then passed over.
void TShellChangeThread::NoteListed(const QString &name, bool isDir) {
    listed.insert(name);
    if (current.notifyMask & (isDir ? NotifyChangeDirName : NotifyChangeFileName))
        Append(TNotifyRecord::Added, name);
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
    found.append({action, name});
}

void TShellChangeThread::ReadChanges() {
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
void TShellChangeThread::TranslateEvents(const QByteArray &bytes) {
    // Whatever a listing found before this read was queued before it, so its
    // own event, if any, is in this read.
    QSet<QString> listedBefore = std::exchange(listed, {});
    std::vector<InotifyEvent> events = ParseEvents(bytes);
    std::vector<bool> consumed(events.size(), false);
    bool lostRoot = false;
    bool overflowed = false;
    for (size_t i = 0; i < events.size(); ++i) {
        const InotifyEvent &event = events[i];
        overflowed = overflowed || (event.mask & IN_Q_OVERFLOW);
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
        const bool names =
            current.notifyMask & (isDir ? NotifyChangeDirName : NotifyChangeFileName);
        const QString name = dir + event.name;
        if (event.mask & IN_CREATE) {
            if (listedBefore.remove(name))
                continue; // reported, and walked, by the listing
            if (names)
                Append(TNotifyRecord::Added, name);
            if (isDir && current.watchSubTree)
                WalkTree(name + '/', EverythingNew, EverythingNew);
        } else if (event.mask & IN_DELETE) {
            listedBefore.remove(name); // a file made again under the name is new
            if (names)
                Append(TNotifyRecord::Removed, name);
        } else if (event.mask & IN_MOVED_FROM) {
            listedBefore.remove(name);
            size_t j = i + 1;
            while (j < events.size() &&
                   !((events[j].mask & IN_MOVED_TO) && events[j].cookie == event.cookie &&
                     watchedDirs.contains(events[j].wd)))
                ++j;
            if (j < events.size()) {
                consumed[j] = true;
                const QString newName = watchedDirs.value(events[j].wd) + events[j].name;
                if (names && !listedBefore.remove(newName)) {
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
            if (listedBefore.remove(name))
                continue;
            if (names)
                Append(TNotifyRecord::Added, name);
            // A folder moved in brings what it holds: all of that is new here.
            if (isDir && current.watchSubTree)
                WalkTree(name + '/', EverythingNew, EverythingNew);
        } else if (event.mask & (IN_CLOSE_WRITE | IN_ATTRIB | IN_ACCESS)) {
            Append(TNotifyRecord::Modified, name);
        }
    }
    // The folder itself was deleted or moved away: watch it again once a
    // folder of that name exists.
    if (lostRoot)
        CloseFolder();
    else if (overflowed)
        RecoverLostChanges();
}

// The system's queue overflowed: the changes it dropped are lost. What they
// were is looked for in the folders themselves: every file that arrived since
// the watch began is handed over as found, after the mark that changes were
// lost.
void TShellChangeThread::RecoverLostChanges() {
    Append(TNotifyRecord::Overflowed, QString());
    FindFiles(watchedSinceMs);
}

// The watch begins with what is there already: every file is handed over as
// found, after the mark of the catch-up.
void TShellChangeThread::CatchUp() {
    Append(TNotifyRecord::CaughtUp, QString());
    FindFiles(EverythingNew);
}

// Walks the watched tree: every folder is watched (one made meanwhile would
// otherwise stay unwatched), and every file that arrived at or after the
// moment is appended as found. A sub-folder that was not watched yet came
// unseen (its own event was lost), so everything in it counts as arrived,
// however old. A file's own event, if it comes with the next read, is passed
// over.
void TShellChangeThread::FindFiles(qint64 sinceMs) {
    struct Pending {
        QString dir;
        qint64 sinceMs;
    };
    const bool files = current.notifyMask & NotifyChangeFileName;
    QList<Pending> folders{{QString(), sinceMs}};
    while (!folders.isEmpty() && !Superseded()) {
        const Pending folder = folders.takeLast();
        const AddResult result = AddWatch(folder.dir);
        if (result == AddResult::Failed)
            continue;
        const qint64 filesSinceMs =
            result == AddResult::Added && !folder.dir.isEmpty() ? EverythingNew : folder.sinceMs;
        const QList<ListedEntry> entries = ListEntries(current.folder + folder.dir);
        QList<Pending> subFolders;
        for (const ListedEntry &entry : entries) {
            const QString name = folder.dir + entry.fileName();
            if (entry.isDir() && !entry.isSymLink()) {
                if (current.watchSubTree)
                    subFolders.prepend({name + '/', filesSinceMs});
            } else if (files && ArrivedSince(entry, false, filesSinceMs)) {
                listed.insert(name);
                Append(TNotifyRecord::Found, name);
            }
        }
        folders += subFolders;
    }
}

// Hands what was gathered to the main thread, unless parameters were set
// meanwhile. The main thread never waits for the worker, so blocking here
// until the batch is decoded cannot deadlock; a deactivated worker's batch
// yields nothing and the worker ends right after.
void TShellChangeThread::HandOver() {
    if (found.isEmpty() && foundFailures.isEmpty())
        return;
    bool handed = false;
    {
        const std::lock_guard locker(lock);
        if (generation == currentGeneration) {
            batch += found;
            failures += foundFailures;
            handed = true;
        }
    }
    found.clear();
    foundFailures.clear();
    if (handed && !isInterruptionRequested())
        QMetaObject::invokeMethod(this, &TShellChangeThread::DecodeBatch,
                                  Qt::BlockingQueuedConnection);
}

// Runs on the main thread while the worker waits.
void TShellChangeThread::DecodeBatch() {
    QList<TNotifyRecord> records;
    QList<Failure> failed;
    {
        const std::lock_guard locker(lock);
        records.swap(batch);
        failed.swap(failures);
    }
    for (const Failure &failure : std::as_const(failed))
        ReportFailure(failure);
    QSet<QString> seen;
    QString oldName;
    bool renaming = false;
    bool overflowed = false;
    bool caughtUp = false;
    QStringList foundLost;
    QStringList foundThere;
    QStringList *found = &foundLost;
    for (const TNotifyRecord &record : std::as_const(records)) {
        switch (record.action) {
        case TNotifyRecord::Overflowed:
            overflowed = true;
            found = &foundLost;
            break;
        case TNotifyRecord::CaughtUp:
            caughtUp = true;
            found = &foundThere;
            break;
        case TNotifyRecord::Found:
            *found << record.name;
            break;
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
        case TNotifyRecord::FolderGone:
        case TNotifyRecord::FolderBack:
            ReportPresence(record.action == TNotifyRecord::FolderBack);
            break;
        }
    }
    if (caughtUp)
        ReportFound(foundThere, false);
    if (overflowed)
        ReportFound(foundLost, true);
}

void TShellChangeThread::ReportFailure(const Failure &failure) {
    {
        const std::lock_guard locker(lock);
        if (!params.active)
            return;
    }
    if (sender.isNull() || !sender->OnError() || isInterruptionRequested())
        return;
    sender->OnError()(sender, WatchErrorText(failure.folder, failure.error));
}
// The watched folder and its file filters, read together; false when the
// watch is no longer active.
bool TShellChangeThread::activeFolder(QString &folder, QString &filters) {
    const std::lock_guard locker(lock);
    if (!params.active)
        return false;
    folder = params.folder;
    filters = params.fileFilters;
    return true;
}

// To OnOverflow when changes were lost, else to OnCatchUp.
void TShellChangeThread::ReportFound(const QStringList &foundNames, bool overflowed) {
    QString folder;
    QString filters;
    if (!activeFolder(folder, filters))
        return;
    if (sender.isNull() || isInterruptionRequested())
        return;
    const TOverflowMethod report = overflowed ? sender->OnOverflow() : sender->OnCatchUp();
    if (!report)
        return;
    QStringList files;
    for (const QString &name : foundNames) {
        if (PassesFileFilter(name, filters))
            files << folder + name;
    }
    report(sender, files);
}

void TShellChangeThread::ReportPresence(bool present) {
    QString folder;
    QString filters;
    if (!activeFolder(folder, filters) || sender.isNull() || isInterruptionRequested())
        return;
    if (sender->OnFolderPresence())
        sender->OnFolderPresence()(sender, present);
}

void TShellChangeThread::Report(TFileOperation operation, const QString &newName,
                                const QString &oldName, QSet<QString> &seen) {
    QString folder;
    QString filters;
    if (!activeFolder(folder, filters))
        return;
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

void TFileSystemWatcher::SetCatchUp(bool value) {
    if (value == catchUp)
        return;
    catchUp = value;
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
            {watchedDir, fileFilters, NotifyMask(notifyFilters), watchSubTree, actived, catchUp});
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
