#pragma once
// The run mutex "Quillmark": command-line runs on one machine convert one
// after another. It is an exclusive flock on the file "Quillmark" in
// $XDG_RUNTIME_DIR (else the temporary folder); the kernel lets go of it when
// its holder dies, so an abandoned hold counts as got.

#include <QString>
#include <functional>

class TRunMutex {
  public:
    TRunMutex() = default;
    ~TRunMutex() { Release(); }
    TRunMutex(const TRunMutex &) = delete;
    TRunMutex &operator=(const TRunMutex &) = delete;

    static QString LockPath();

    // Waits without time limit until the hold is got. A signal handler that
    // interrupts the wait (installed without SA_RESTART) lets giveUp decide:
    // true ends the wait with false. False too when the lock file cannot be
    // opened (the run then goes on unserialised).
    bool Acquire(const std::function<bool()> &giveUp = {});
    // Takes the hold only when nobody holds it.
    bool TryAcquire();
    void Release();
    bool Held() const { return held; }

  private:
    bool open();

    int fd = -1;
    bool held = false;
};
