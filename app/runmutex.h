#pragma once
// The run mutex "Quillmark": command-line runs of one user on one data folder
// convert one after another. It is an exclusive flock on a lock file of the
// user in the data folder, so runs that share their settings and logs wait for
// each other whatever their temporary folder; the kernel lets go of it when
// its holder dies, so an abandoned hold counts as got. The holder writes its
// process id into the file, so that a run that waits can name it.

#include <QString>
#include <QtGlobal>
#include <functional>

class TRunMutex {
  public:
    explicit TRunMutex(const QString &dataFolder);
    ~TRunMutex() { Release(); }
    TRunMutex(const TRunMutex &) = delete;
    TRunMutex &operator=(const TRunMutex &) = delete;

    // "run-UID.lock" in the data folder.
    const QString &LockPath() const { return lockPath; }

    // Waits without time limit until the hold is got. A signal handler that
    // interrupts the wait (installed without SA_RESTART) lets giveUp decide:
    // true ends the wait with false. False too when the lock file cannot be
    // opened (the run then goes on unserialised).
    bool Acquire(const std::function<bool()> &giveUp = {});
    // Called once when Acquire has to wait, with the holder's process id (0
    // when the file does not name it).
    std::function<void(qint64 holder)> OnWait;
    // The process id the lock file names; 0 when it names none.
    qint64 HolderProcessId() const;
    // Takes the hold only when nobody holds it.
    bool TryAcquire();
    void Release();
    bool Held() const { return held; }

  private:
    bool open();
    bool lockNow();
    void writeProcessId();

    QString lockPath;
    int fd = -1;
    bool held = false;
};
