#pragma once
// Several word processors converting at once. Each office of the pool belongs
// to a thread of its own, with its own profile and its own work folder; the
// owner hands a conversion to a free office and takes the outcomes back on its
// own thread. As many offices as there are cores (but no more than there are
// files) start together when the first conversion is prepared, the others
// once all that run are busy; one
// that times out or crashes is replaced by its thread for the next
// conversion, which costs no other office anything.
//
// Offices are restarted after "Office Restart After" conversions, one at a
// time and spread over the run: the k-th of n offices first after N*k/n
// conversions, then every N. A fresh office starts on a spare thread beside
// the one it replaces, which goes on converting until the fresh one is up and
// then quits after its file. Without a spare (a pool of the most offices, or
// a spare that could not start) the office restarts in its place between two
// files while the others go on.

#include "engine/conversionpool.h"

#include <QString>
#include <QStringList>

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

class OfficePool : public ConversionPool {
  public:
    // At most size offices (at least 1).
    explicit OfficePool(int size);
    // Lets every conversion in progress end, gives up starts in progress and
    // quits every office. Outcomes not taken are dropped.
    ~OfficePool() override;
    OfficePool(const OfficePool &) = delete;
    OfficePool &operator=(const OfficePool &) = delete;

    // The offices that convert at once.
    int size() const override { return capacity; }

    // The bounds of the offices' calls, and the conversions after which an
    // office is restarted. A conversion is bounded as its request says.
    void setBounds(const OfficeBounds &bounds) override;

    // Unless an office runs, starts as many offices not tried yet as there are
    // cores, but no more than wanted, and waits for the first one up;
    // whileWaiting runs every few milliseconds meanwhile. False with the
    // reason when no office of the pool could be started.
    bool startFirst(QString &errorText, const std::function<void()> &whileWaiting,
                    int wanted) override;
    // The same starts, without waiting for the first one up.
    void startOffices(int wanted) override;

    // Hands the conversion to a free office that runs. Without one it starts
    // one more office when the pool has room and none is starting, and
    // answers false: call again once something changed.
    bool submit(const PooledConversion &conversion) override;

    // False once every office of the pool failed to start; reason tells why.
    bool usable(QString *reason = nullptr) const override;

    // Conversions handed over whose outcome has not been taken yet.
    int pending() const override;
    // Offices running now (started and not failed).
    int runningOffices() const override;
    // Offices converting a file now.
    int busyOffices() const;

    // The next outcome, if there is one.
    std::optional<PooledOutcome> takeOutcome() override;
    // The next restart that has ended: the conversions the office had made.
    std::optional<int> takeRestart() override;
    // What the user should be told of offices that failed to start (beside
    // the reason usable() gives), in messages of their own, since last taken.
    QStringList takeNotices() override;
    // Waits up to waitMs for an outcome, an office that came up or failed.
    void waitForChange(int waitMs) override;

  private:
    enum class State { Cold, Starting, Idle, Busy, Restarting, Quitting, Failed };
    struct Worker {
        // Its office; used on its thread alone.
        std::unique_ptr<OfficeSession> session;
        State state = State::Cold;
        std::optional<PooledConversion> conversion;
        QString failure;
        QThread *thread = nullptr;
        int conversions = 0; // by its office
        // Its office is due after restartShare / capacity of "Office Restart
        // After" conversions; 0 while it holds none.
        int restartShare = 0;
        int replacing = -1;               // while starting: the worker it takes over from
        bool retiring = false;            // a fresh office is starting in its place
        bool quitAfterConversion = false; // the fresh office is up
    };

    void work(int index);
    void runStart(std::unique_lock<std::mutex> &lock, int index);
    void runQuit(std::unique_lock<std::mutex> &lock, int index);
    void officeStarted(int index, bool started, const QString &errorText, bool restarted);
    void retire(int index);
    void planRestart();
    bool restartOrStartUnderway() const;
    int officesHeld() const;
    enum class Starts { Up, Underway, Marked, NoneLeft };
    Starts markStarts(int wanted);

    mutable std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable changed;
    int capacity;
    std::vector<Worker> workers;
    std::deque<PooledOutcome> outcomes;
    std::deque<int> restarts;
    QStringList notices;
    OfficeBounds bounds;
    int handedOver = 0;
    // Offices started to fill the pool; the k-th is first restarted after k
    // shares of "Office Restart After".
    int officesFilled = 0;
    std::atomic<bool> stopping{false};
};
