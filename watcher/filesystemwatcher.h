#pragma once
// A folder watcher: reports files added, removed, modified and renamed in a
// folder (and optionally its sub-folders) to a handler on the main thread, at
// most one batch a second. A worker thread waits on inotify; each batch is
// decoded on the main thread while the worker waits.

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>

#include <functional>
#include <initializer_list>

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
using TFileDealMethod = std::function<void(TFileSystemWatcher *sender, TFileOperation FileOperation,
                                           const QString &NewFileName, const QString &OldFileName)>;

// One change as the worker read it, named relative to the watched folder.
struct TNotifyRecord {
    enum Action { Added = 1, Removed, Modified, RenamedOldName, RenamedNewName };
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
    };

    // Not started; deletes itself once its thread function has returned.
    TShellChangeThread(TFileSystemWatcher *sender, TFileDealMethod handler);
    ~TShellChangeThread() override;

    // Takes new parameters and reopens the folder on the calling thread, so
    // that changes are gathered from now on.
    void SetParameters(const Parameters &parameters);
    // Asks the thread to end and wakes it at once; does not wait.
    void Terminate();

  protected:
    void run() override;

  private:
    void OpenFolder();
    void CloseFolderLocked();
    bool SleepOneSecond();
    bool WaitForChanges();
    void ReadChanges();
    void TranslateEvents(const QByteArray &events);
    void AddWatchTree(const QString &relativeDir, bool reportContents);
    bool AddWatch(const QString &relativeDir);
    void DropWatchTree(const QString &relativeDir);
    void RenameWatchTree(const QString &oldDir, const QString &newDir);
    void Append(TNotifyRecord::Action action, const QString &name);
    void Wake();
    void DrainWake();
    void DecodeBatch();
    void Report(TFileOperation operation, const QString &newName, const QString &oldName,
                QSet<QString> &seen);

    QPointer<TFileSystemWatcher> sender;
    TFileDealMethod handler;
    int wakeFd = -1;

    // Guarded by lock: the parameters, the inotify descriptor with its watched
    // folders, and the batch gathered by the worker.
    mutable QMutex lock;
    Parameters params;
    int inotifyFd = -1;
    QList<int> retiredFds; // replaced descriptors; closed by the worker, which may poll them
    QHash<int, QString>
        watchedDirs; // watch descriptor -> folder relative to the root ("" or "a/b/")
    QList<TNotifyRecord> batch;
};

class TFileSystemWatcher : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Actived READ Actived WRITE SetActived)
    Q_PROPERTY(QString WatchedDir READ WatchedDir WRITE SetWatchedDir)
    Q_PROPERTY(QString FileFilters READ FileFilters WRITE SetFileFilters)
    Q_PROPERTY(bool WatchSubTree READ WatchSubTree WRITE SetWatchSubTree)
    Q_PROPERTY(int Tag READ Tag WRITE SetTag)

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
    int tag = 0;
    QPointer<TShellChangeThread> worker;
};
