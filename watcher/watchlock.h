#pragma once
// The watch lock of a data folder: at most one process runs the watches of a
// data folder at a time, a window or the watch service, so that no document
// is converted twice. It is an exclusive flock on "watches.lock" in the data
// folder, which the kernel lets go of when its holder ends, however it ends.
// The holder writes its process id and what it is into the file, so that the
// others can name it.

#include <QString>
#include <QtGlobal>
#include <optional>

enum class TWatchHolderKind { Unknown, Window, Service };

struct TWatchHolder {
    qint64 ProcessId = 0; // 0: the file names none (yet)
    TWatchHolderKind Kind = TWatchHolderKind::Unknown;
};

QString WatchLockPath(const QString &dataFolder);

// Who holds the watch lock of the data folder; nothing when nobody does.
std::optional<TWatchHolder> WatchLockHolder(const QString &dataFolder);

class TWatchLock {
  public:
    explicit TWatchLock(const QString &dataFolder);
    ~TWatchLock() { Release(); }
    TWatchLock(const TWatchLock &) = delete;
    TWatchLock &operator=(const TWatchLock &) = delete;

    // Takes the hold when nobody has it, and marks the file with this
    // process and its kind. False when another holder has it, or, with the
    // reason in error, when the lock file cannot be opened.
    bool TryTake(TWatchHolderKind kind, QString &error);
    bool Held() const { return fd >= 0; }
    void Release();

  private:
    QString lockPath;
    int fd = -1;
};
