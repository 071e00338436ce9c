#pragma once
// Files that are no regular files, made where a test wants them: a FIFO, a
// listening socket, and the character devices every system has.

#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

inline bool MakeFifo(const QString &path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A socket bound at the path, listening; closed (the name stays) when the
// object ends.
class BoundSocket {
  public:
    explicit BoundSocket(const QString &path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(name.size()) >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                        ::listen(fd, 1) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~BoundSocket() {
        if (fd >= 0)
            ::close(fd);
    }
    BoundSocket(const BoundSocket &) = delete;
    BoundSocket &operator=(const BoundSocket &) = delete;
    bool isValid() const { return fd >= 0; }

  private:
    int fd = -1;
};

// A writer of a FIFO that never writes: it holds the FIFO open for writing
// from the moment a reader has opened it (TryOpen returns true then) until it
// ends, so that the reader's wait for data never ends by itself.
class SilentFifoWriter {
  public:
    explicit SilentFifoWriter(const QString &path) : name(QFile::encodeName(path)) {}
    ~SilentFifoWriter() {
        if (fd >= 0)
            ::close(fd);
    }
    SilentFifoWriter(const SilentFifoWriter &) = delete;
    SilentFifoWriter &operator=(const SilentFifoWriter &) = delete;
    // Without a reader the open fails (ENXIO) instead of waiting.
    bool TryOpen() {
        if (fd < 0)
            fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }
    bool Write(const QByteArray &bytes) {
        return fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    void Close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

  private:
    QByteArray name;
    int fd = -1;
};

// Guards a call on this thread that must not wait for a FIFO: once the time
// has passed, a reader blocked in opening the FIFO is let go (a writer comes
// and goes, so that the read ends too), and Fired() tells afterwards that the
// call would have waited for ever.
class FifoWatchdog {
  public:
    FifoWatchdog(const QString &fifo, int ms)
        : thread([this, name = QFile::encodeName(fifo), ms] {
              std::unique_lock lock(mutex);
              if (ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; }))
                  return;
              fired = true;
              const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0)
                  ::close(fd);
          }) {}
    ~FifoWatchdog() { Stop(); }
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;

    // Call once the guarded call has returned.
    bool Fired() {
        Stop();
        return fired;
    }

  private:
    void Stop() {
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        if (thread.joinable())
            thread.join();
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool fired = false;
    std::thread thread;
};
