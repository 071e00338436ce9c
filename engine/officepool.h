#pragma once
// Several word processors converting at once. Each office of the pool belongs
// to a thread of its own, with its own profile and its own work folder; the
// owner hands a conversion to a free office and takes the outcomes back on its
// own thread. As many offices as there are cores start together when the
// first conversion is prepared, the others once all that run are busy; one
// that times out or crashes is replaced by its thread for the next
// conversion, which costs no other office anything.

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

// The most offices one pool holds: as many as there are office profiles.
inline constexpr int MaxPoolSize = 8;
// The number of cores, at most 4.
int DefaultPoolSize();

struct PooledConversion {
    quint64 ticket = 0;
    QString source;
    QString destination;
    QString formatCode;
};

struct PooledOutcome {
    quint64 ticket = 0;
    bool converted = false;
    QString errorText;
    QString note; // what the user should know of a conversion that succeeded
};

class OfficePool {
  public:
    // At most size offices (at least 1).
    explicit OfficePool(int size);
    // Lets every conversion in progress end, gives up starts in progress and
    // quits every office. Outcomes not taken are dropped.
    ~OfficePool();
    OfficePool(const OfficePool &) = delete;
    OfficePool &operator=(const OfficePool &) = delete;

    int size() const { return int(workers.size()); }

    // Unless an office runs, starts as many offices not tried yet as there are
    // cores and waits for the first one up; whileWaiting runs every few milliseconds meanwhile.
    // False with the reason when no office of the pool could be started.
    bool startFirst(QString &errorText, const std::function<void()> &whileWaiting);

    // Hands the conversion to a free office that runs. Without one it starts
    // one more office when the pool has room and none is starting, and
    // answers false: call again once something changed.
    bool submit(const PooledConversion &conversion);

    // False once every office of the pool failed to start; reason tells why.
    bool usable(QString *reason = nullptr) const;

    // Conversions handed over whose outcome has not been taken yet.
    int pending() const;
    // Offices running now (started and not failed).
    int runningOffices() const;

    // The next outcome, if there is one.
    std::optional<PooledOutcome> takeOutcome();
    // Waits up to waitMs for an outcome, an office that came up or failed.
    void waitForChange(int waitMs);

    // Runs on an office's thread whenever an outcome is ready.
    std::function<void()> outcomeReady;

  private:
    enum class State { Cold, Starting, Idle, Busy, Failed };
    struct Worker {
        State state = State::Cold;
        std::optional<PooledConversion> conversion;
        QString failure;
        QThread *thread = nullptr;
    };

    void work(int index);
    static PooledOutcome convert(const PooledConversion &conversion);

    mutable std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable changed;
    std::vector<Worker> workers;
    std::deque<PooledOutcome> outcomes;
    int handedOver = 0;
    std::atomic<bool> stopping{false};
};
