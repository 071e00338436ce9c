#pragma once
// A folder watcher: reports files added, removed, modified and renamed in a
// folder (and optionally its sub-folders) to a handler on the main thread, at
// most one batch a second. Starting watches the folder itself at once; a
// worker thread walks and watches the sub-folders, then waits on inotify. Each
// batch is decoded on the main thread while the worker waits.

#include <QHash>
#include <QList>
#include <mutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <sys/types.h>

enum TNotifyFilter {
    nfFileNameChange,
    nfDirNameChange,
    nfAttributeChange,
    nfSizeChange,
    nfWriteChange,
    nfAccessChange,
    nfCreationDateChange,
    nfSecurityChange,
};

// A set of TNotifyFilter; as a byte, bit n stands for member n.
class TNotifyFilters {
  public:
    constexpr TNotifyFilters() = default;
    constexpr TNotifyFilters(std::initializer_list<TNotifyFilter> members) {
        for (TNotifyFilter member : members)
            bits |= quint8(1u << member);
    }
    static constexpr TNotifyFilters FromByte(quint8 byte) {
        TNotifyFilters set;
        set.bits = byte;
        return set;
    }
    constexpr quint8 ToByte() const { return bits; }
    constexpr bool Contains(TNotifyFilter member) const { return bits & (1u << member); }
    friend constexpr bool operator==(TNotifyFilters, TNotifyFilters) = default;

  private:
    quint8 bits = 0;
};

// The change-notification mask of the set: members 0 to 6 are bits 0x1 to
// 0x40, nfSecurityChange is 0x100.
enum : quint32 {
    NotifyChangeFileName = 0x1,
    NotifyChangeDirName = 0x2,
    NotifyChangeAttributes = 0x4,
    NotifyChangeSize = 0x8,
    NotifyChangeLastWrite = 0x10,
    NotifyChangeLastAccess = 0x20,
    NotifyChangeCreation = 0x40,
    NotifyChangeSecurity = 0x100,
};
quint32 NotifyMask(TNotifyFilters filters);

enum TFileOperation { foAdded, foRemoved, foModified, foRenamed };
// "Added", "Removed", "Modified", "Renamed".
QString FileOperationText(TFileOperation operation);

// True when a file of this name passes the filter text: its extension (from
// the last dot of the name, lower case) occurs anywhere in the filter text, or
// the filter text is empty or "*.*".
bool PassesFileFilter(const QString &fileName, const QString &fileFilters);

class TFileSystemWatcher;
// Called on the main thread when a folder cannot be watched (once per folder
// and start); the message names the folder and the reason.
using TWatchErrorMethod = std::function<void(TFileSystemWatcher *sender, const QString &message)>;
// A folder made or moved into the watched tree (when sub-folders are watched)
// has each entry it holds reported as added, once.
using TFileDealMethod = std::function<void(TFileSystemWatcher *sender, TFileOperation FileOperation,
                                           const QString &NewFileName, const QString &OldFileName)>;
// Called on the main thread when the system's queue of change notifications
// overflowed, so that changes were lost: with the full paths of the files in
// the folder (and its sub-folders when they are watched) that pass the filter
// and arrived since the watch began, with every file of a sub-folder that
// came unseen (made or moved in while its event was lost). Those whose
// reports came in the same batch were reported before; none of them is
// reported again afterwards.
using TOverflowMethod =
    std::function<void(TFileSystemWatcher *sender, const QStringList &foundFiles)>;
// Called on the main thread once a watch with CatchUp has begun: with the full
// paths of every file of its folder (and its sub-folders when they are
// watched) that passes the filter, whenever it arrived. A later event of a
// file's arrival is passed over; one that a listing of the start reported as
// added (it arrived while the watch began) comes in both.
using TCatchUpMethod = TOverflowMethod;
// Called on the main thread when the watched folder is gone (deleted, moved
// away, or missing when the watch began) and when a folder of its name is
// there again, which the watch then watches. It is looked for once a second;
// files already in it when it comes back are not reported.
using TFolderPresenceMethod = std::function<void(TFileSystemWatcher *sender, bool present)>;

// One change as the worker read it, named relative to the watched folder.
struct TNotifyRecord {
    // Overflowed: changes were lost; CaughtUp: the watch began with a look
    // at what was there; Found: a file the walk after either found;
    // FolderGone, FolderBack: the watched folder went away, came back.
    enum Action {
        Added = 1,
        Removed,
        Modified,
        RenamedOldName,
        RenamedNewName,
        Overflowed,
        Found,
        CaughtUp,
        FolderGone,
        FolderBack
    };
    Action action;
    QString name;
};

class TShellChangeThread : public QThread {
    Q_OBJECT
  public:
    struct Parameters {
        QString folder; // ends with "/"
        QString fileFilters;
        quint32 notifyMask = 0;
        bool watchSubTree = true;
        bool active = false;
        bool catchUp = false; // every file there is found once the folder is watched
    };

    // Not started; deletes itself once its thread function has returned.
    TShellChangeThread(TFileSystemWatcher *sender, TFileDealMethod handler);
    ~TShellChangeThread() override;

    // Takes new parameters and watches the folder itself on the calling
    // thread, so that its changes are gathered from now on; the worker walks
    // the sub-folders.
    void SetParameters(const Parameters &parameters);
    // Asks the thread to end and wakes it at once; does not wait.
    void Terminate();

  protected:
    void run() override;

  private:
    enum class AddResult { Added, AlreadyWatched, Failed };
    // A folder that cannot be watched, with the error number.
    struct Failure {
        QString folder;
        int error;
    };

    // The worker's side.
    void TakeParameters();
    void OpenFolder(int startedFd, qint64 sinceMs);
    void LookForFolder();
    void CloseFolder();
    bool Superseded() const;
    void Pause(int ms);
    bool WaitForChanges();
    void ReadChanges();
    void TranslateEvents(const QByteArray &events);
    bool WalkTree(const QString &top, qint64 topFilesSinceMs, qint64 sinceMs);
    void RecoverLostChanges();
    void CatchUp();
    void FindFiles(qint64 sinceMs);
    AddResult AddWatch(const QString &relativeDir);
    void NoteFailure(const QString &folder, int error);
    void NoteListed(const QString &name, bool isDir);
    void DropWatchTree(const QString &relativeDir);
    void RenameWatchTree(const QString &oldDir, const QString &newDir);
    void Append(TNotifyRecord::Action action, const QString &name);
    void HandOver();
    void DrainWake();

    // The main thread's side.
    void Wake();
    void DecodeBatch();
    void ReportFailure(const Failure &failure);
    bool activeFolder(QString &folder, QString &filters);
    void ReportFound(const QStringList &foundNames, bool overflowed);
    void ReportPresence(bool present);
    void Report(TFileOperation operation, const QString &newName, const QString &oldName,
                QSet<QString> &seen);

    QPointer<TFileSystemWatcher> sender;
    TFileDealMethod handler;
    int wakeFd = -1;
    std::atomic<int> generation{0}; // counts the parameters set

    // Guarded by lock: the parameters with the descriptor that has watched
    // their folder since they were set, and what the worker hands over.
    mutable std::mutex lock;
    Parameters params;
    int startedFd = -1; // until the worker takes it
    qint64 startedMs = 0;
    QList<TNotifyRecord> batch;
    QList<Failure> failures;

    // The worker's own.
    Parameters current;
    int currentGeneration = -1;
    int inotifyFd = -1;
    qint64 watchedSinceMs = 0; // when the folder held now began to be watched
    bool caughtUp = false;     // the catch-up of the current parameters is done
    bool folderGone = false;   // told gone, and not told back since
    QHash<int, QString>
        watchedDirs;             // watch descriptor -> folder relative to the root ("" or "a/b/")
    QSet<QString> listed;        // found by a listing since the last read began
    QSet<QString> failedFolders; // each reported once per parameters
    QList<TNotifyRecord> found;  // not handed over yet
    QList<Failure> foundFailures;
};

class TFileSystemWatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Actived READ Actived WRITE SetActived)
    Q_PROPERTY(QString WatchedDir READ WatchedDir WRITE SetWatchedDir)
    Q_PROPERTY(QString FileFilters READ FileFilters WRITE SetFileFilters)
    Q_PROPERTY(bool WatchSubTree READ WatchSubTree WRITE SetWatchSubTree)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)
    Q_PROPERTY(bool CatchUp READ CatchUp WRITE SetCatchUp)

  public:
    explicit TFileSystemWatcher(QObject *owner = nullptr);
    ~TFileSystemWatcher() override;

    bool Actived() const { return actived; }
    void SetActived(bool value);
    const QString &WatchedDir() const { return watchedDir; }
    void SetWatchedDir(const QString &value);
    const QString &FileFilters() const { return fileFilters; }
    void SetFileFilters(const QString &value);
    bool WatchSubTree() const { return watchSubTree; }
    void SetWatchSubTree(bool value);
    TNotifyFilters NotifyFilters() const { return notifyFilters; }
    void SetNotifyFilters(TNotifyFilters value);
    const TFileDealMethod &OnChange() const { return onChange; }
    void SetOnChange(TFileDealMethod handler);
    const TWatchErrorMethod &OnError() const { return onError; }
    void SetOnError(TWatchErrorMethod handler) { onError = std::move(handler); }
    const TOverflowMethod &OnOverflow() const { return onOverflow; }
    void SetOnOverflow(TOverflowMethod handler) { onOverflow = std::move(handler); }
    // Whether the watch begins by finding every file already there, for
    // OnCatchUp; set before it is activated.
    bool CatchUp() const { return catchUp; }
    void SetCatchUp(bool value);
    const TCatchUpMethod &OnCatchUp() const { return onCatchUp; }
    void SetOnCatchUp(TCatchUpMethod handler) { onCatchUp = std::move(handler); }
    const TFolderPresenceMethod &OnFolderPresence() const { return onFolderPresence; }
    void SetOnFolderPresence(TFolderPresenceMethod handler) {
        onFolderPresence = std::move(handler);
    }
    int Tag() const { return tag; }
    void SetTag(int value) { tag = value; }

    // The running worker, if any (for diagnostics and tests).
    TShellChangeThread *Worker() const { return worker; }

  private:
    void PushParameters();
    void StartWorker();
    void StopWorker();

    bool actived = false;
    QString watchedDir = "/";
    QString fileFilters;
    bool watchSubTree = true;
    TNotifyFilters notifyFilters{nfFileNameChange, nfDirNameChange};
    TFileDealMethod onChange;
    TWatchErrorMethod onError;
    TOverflowMethod onOverflow;
    bool catchUp = false;
    TCatchUpMethod onCatchUp;
    TFolderPresenceMethod onFolderPresence;
    int tag = 0;
    QPointer<TShellChangeThread> worker;
};

// For tests: stand-ins for inotify_init1(), inotify_add_watch() and the read
// of the events, to play the system's limits; nullptr restores the real call.
using TInotifyInitCall = int (*)(int flags);
using TInotifyAddWatchCall = int (*)(int fd, const char *path, uint32_t mask);
using TInotifyReadCall = ssize_t (*)(int fd, void *buffer, size_t size);
void SetInotifyCallsForTests(TInotifyInitCall init, TInotifyAddWatchCall addWatch,
                             TInotifyReadCall read = nullptr);
