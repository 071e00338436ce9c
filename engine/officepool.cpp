#include "engine/officepool.h"

#include "support/catalog.h"
#include "support/errors.h"

#include <QThread>

#include <algorithm>
#include <chrono>

namespace {
// The reason of the exception being handled.
QString CaughtExceptionText() {
    try {
        throw;
    } catch (const QuillError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return Msg("unknown error");
    }
}
} // namespace

int DefaultPoolSize() {
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

OfficePool::OfficePool(int size)
    : capacity(std::max(1, size)),
      // One thread more than offices, while profiles are left: it starts the
      // fresh office that replaces one due for a restart.
      workers(capacity < MaxPoolSize ? capacity + 1 : capacity) {
    for (int index = 0; index < int(workers.size()); ++index) {
        // Each office hands its files over in a folder of its own.
        auto session = std::make_unique<OfficeSession>(QStringLiteral("office-%1").arg(index + 1));
        session->setCancelFlag(&stopping);
        session->LeaveOfficeRestartsToCaller();
        workers[index].session = std::move(session);
        workers[index].thread = QThread::create([this, index] { work(index); });
        workers[index].thread->start();
    }
}

OfficePool::~OfficePool() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    workAvailable.notify_all();
    for (Worker &worker : workers) {
        worker.thread->wait();
        // Taking the lock the thread let go of last orders everything it did
        // before what follows here, as the waiting alone does not to a race
        // checker that cannot see inside Qt.
        const std::lock_guard lock(mutex);
        delete worker.thread;
    }
}

// The office started here lives as long as this thread.
void OfficePool::work(int index) {
    OfficeSession &session = *workers[index].session;
    std::unique_lock lock(mutex);
    for (;;) {
        Worker &worker = workers[index];
        workAvailable.wait(lock, [&] {
            return stopping || worker.conversion.has_value() || worker.state == State::Starting ||
                   worker.state == State::Restarting || worker.state == State::Quitting;
        });
        if (worker.conversion) {
            const PooledConversion conversion = *worker.conversion;
            lock.unlock();
            const PooledOutcome outcome{conversion.ticket, session.convert(conversion.request)};
            const int made = session.ConversionsByThisOffice();
            lock.lock();
            worker.conversion.reset();
            worker.conversions = made;
            worker.state = worker.quitAfterConversion ? State::Quitting : State::Idle;
            outcomes.push_back(outcome);
        } else if (stopping) {
            break;
        } else if (worker.state == State::Quitting) {
            runQuit(lock, index);
        } else {
            runStart(lock, index);
        }
        planRestart();
        lock.unlock();
        workAvailable.notify_all();
        changed.notify_all();
        if (outcomeReady)
            outcomeReady();
        lock.lock();
    }
    lock.unlock();
    session.EndWord();
    // The last thing this thread does: see the destructor.
    lock.lock();
}

// Starts the office of a worker, or restarts it in its place; the lock is
// let go meanwhile.
void OfficePool::runStart(std::unique_lock<std::mutex> &lock, int index) {
    const bool restarting = workers[index].state == State::Restarting;
    const int made = workers[index].conversions;
    // A fresh office that cannot start beside the one it was to replace is
    // no news: that one restarts in its place instead.
    const bool replacing = workers[index].replacing >= 0;
    OfficeSession &session = *workers[index].session;
    session.setBounds(bounds);
    lock.unlock();
    if (restarting)
        session.EndWord();
    QString errorText;
    bool started = false;
    try {
        started = session.StartWord(false, errorText);
    } catch (...) {
        errorText = CaughtExceptionText();
    }
    const QStringList startNotices = session.takeNotices();
    lock.lock();
    if (!replacing)
        notices << startNotices;
    if (restarting && started)
        restarts.push_back(made);
    officeStarted(index, started, errorText, restarting);
}

// Quits the office a fresh one has replaced; the worker is a spare again.
void OfficePool::runQuit(std::unique_lock<std::mutex> &lock, int index) {
    lock.unlock();
    workers[index].session->EndWord();
    lock.lock();
    Worker &worker = workers[index];
    restarts.push_back(worker.conversions);
    worker.state = State::Cold;
    worker.conversions = 0;
    worker.restartShare = 0;
    worker.quitAfterConversion = false;
}

void OfficePool::officeStarted(int index, bool started, const QString &errorText,
                               bool restarted) {
    Worker &worker = workers[index];
    const int replaced = std::exchange(worker.replacing, -1);
    if (!started) {
        worker.state = State::Failed;
        worker.failure = errorText;
        // The office it was to replace is restarted another way: on another
        // spare, or in its place.
        if (replaced >= 0)
            workers[replaced].retiring = false;
        return;
    }
    worker.state = State::Idle;
    worker.conversions = 0;
    worker.restartShare =
        replaced >= 0 || restarted ? capacity : std::min(++officesFilled, capacity);
    if (replaced >= 0)
        retire(replaced);
}

// A fresh office is up in the place of this one: it takes no more files and
// quits once its file is done.
void OfficePool::retire(int index) {
    Worker &worker = workers[index];
    worker.retiring = false;
    if (worker.state == State::Idle)
        worker.state = State::Quitting;
    else if (worker.state == State::Busy)
        worker.quitAfterConversion = true;
}

// A restart, or a start that would take the spare a restart needs.
bool OfficePool::restartOrStartUnderway() const {
    return std::any_of(workers.begin(), workers.end(), [](const Worker &worker) {
        return worker.state == State::Starting || worker.state == State::Restarting ||
               worker.state == State::Quitting || worker.retiring || worker.quitAfterConversion;
    });
}

// Starts the restart of the office most overdue, unless one is under way or
// an office is starting: a fresh office on a spare thread, or, without one,
// the office itself once it is free.
void OfficePool::planRestart() {
    const int every = bounds.restartAfter;
    if (every <= 0 || stopping || restartOrStartUnderway())
        return;
    int due = -1;
    int mostOverdue = 0;
    for (int index = 0; index < int(workers.size()); ++index) {
        const Worker &worker = workers[index];
        if ((worker.state != State::Idle && worker.state != State::Busy) ||
            worker.restartShare == 0)
            continue;
        const int dueAfter = std::max(1, int(qint64(every) * worker.restartShare / capacity));
        const int overdue = worker.conversions - dueAfter;
        if (overdue >= 0 && (due < 0 || overdue > mostOverdue)) {
            due = index;
            mostOverdue = overdue;
        }
    }
    if (due < 0)
        return;
    const auto spare = std::find_if(workers.begin(), workers.end(), [](const Worker &worker) {
        return worker.state == State::Cold;
    });
    if (spare != workers.end()) {
        spare->state = State::Starting;
        spare->replacing = due;
        workers[due].retiring = true;
    } else if (workers[due].state == State::Idle) {
        workers[due].state = State::Restarting;
    }
}

int OfficePool::officesHeld() const {
    return int(std::count_if(workers.begin(), workers.end(), [](const Worker &worker) {
        const bool holds = worker.state == State::Starting || worker.state == State::Idle ||
                           worker.state == State::Busy || worker.state == State::Restarting;
        return holds && !worker.retiring && !worker.quitAfterConversion;
    }));
}

// Under the lock: unless an office is up or starting, marks as many offices
// not tried yet as there are cores, but no more than wanted, to start. A run
// of many files finds them ready, and the first one up ends a wait. More
// would only slow each other's start, and more than there are files would
// convert nothing.
OfficePool::Starts OfficePool::markStarts(int wanted) {
    const auto isUp = [](const Worker &worker) {
        return worker.state == State::Idle || worker.state == State::Busy;
    };
    const auto isStarting = [](const Worker &worker) {
        return worker.state == State::Starting || worker.state == State::Restarting;
    };
    if (std::any_of(workers.begin(), workers.end(), isUp))
        return Starts::Up;
    if (std::any_of(workers.begin(), workers.end(), isStarting))
        return Starts::Underway;
    const int cores = std::max(1, QThread::idealThreadCount());
    const int toStart = std::min({cores, std::max(1, wanted), capacity - officesHeld()});
    int marked = 0;
    for (Worker &worker : workers) {
        if (worker.state == State::Cold && marked < toStart) {
            worker.state = State::Starting;
            ++marked;
        }
    }
    return marked > 0 ? Starts::Marked : Starts::NoneLeft;
}

bool OfficePool::startFirst(QString &errorText, const std::function<void()> &whileWaiting,
                            int wanted) {
    for (;;) {
        {
            std::lock_guard lock(mutex);
            const Starts starts = markStarts(wanted);
            if (starts == Starts::Up)
                return true;
            if (starts == Starts::NoneLeft)
                break;
            if (starts == Starts::Marked)
                workAvailable.notify_all();
        }
        if (whileWaiting)
            whileWaiting();
        waitForChange(20);
    }
    return usable(&errorText);
}

void OfficePool::startOffices(int wanted) {
    std::unique_lock lock(mutex);
    if (markStarts(wanted) != Starts::Marked)
        return;
    lock.unlock();
    workAvailable.notify_all();
}

bool OfficePool::submit(const PooledConversion &conversion) {
    std::unique_lock lock(mutex);
    // An office being replaced takes files only while no other is free.
    for (const bool retiring : {false, true}) {
        for (Worker &worker : workers) {
            if (worker.state == State::Idle && worker.retiring == retiring) {
                worker.state = State::Busy;
                worker.conversion = conversion;
                ++handedOver;
                lock.unlock();
                workAvailable.notify_all();
                return true;
            }
        }
    }
    // Every office that runs is busy: one more starts while they work, unless
    // one is starting already or the pool is full.
    const bool starting = std::any_of(workers.begin(), workers.end(), [](const Worker &worker) {
        return worker.state == State::Starting;
    });
    if (!starting && officesHeld() < capacity) {
        for (Worker &worker : workers) {
            if (worker.state == State::Cold) {
                worker.state = State::Starting;
                lock.unlock();
                workAvailable.notify_all();
                return false;
            }
        }
    }
    return false;
}

void OfficePool::setBounds(const OfficeBounds &newBounds) {
    std::lock_guard lock(mutex);
    bounds = newBounds;
}

bool OfficePool::usable(QString *reason) const {
    std::lock_guard lock(mutex);
    QString failure;
    for (const Worker &worker : workers) {
        if (worker.state != State::Failed)
            return true;
        if (failure.isEmpty())
            failure = worker.failure;
    }
    if (reason)
        *reason = failure;
    return false;
}

int OfficePool::pending() const {
    std::lock_guard lock(mutex);
    return handedOver;
}

int OfficePool::runningOffices() const {
    std::lock_guard lock(mutex);
    return int(std::count_if(workers.begin(), workers.end(), [](const Worker &worker) {
        return worker.state == State::Idle || worker.state == State::Busy;
    }));
}

int OfficePool::busyOffices() const {
    std::lock_guard lock(mutex);
    return int(std::count_if(workers.begin(), workers.end(), [](const Worker &worker) {
        return worker.state == State::Busy;
    }));
}

std::optional<PooledOutcome> OfficePool::takeOutcome() {
    std::lock_guard lock(mutex);
    if (outcomes.empty())
        return std::nullopt;
    PooledOutcome outcome = outcomes.front();
    outcomes.pop_front();
    --handedOver;
    return outcome;
}

std::optional<int> OfficePool::takeRestart() {
    std::lock_guard lock(mutex);
    if (restarts.empty())
        return std::nullopt;
    const int made = restarts.front();
    restarts.pop_front();
    return made;
}

QStringList OfficePool::takeNotices() {
    std::lock_guard lock(mutex);
    return std::exchange(notices, {});
}

void OfficePool::waitForChange(int waitMs) {
    std::unique_lock lock(mutex);
    if (!outcomes.empty())
        return;
    changed.wait_for(lock, std::chrono::milliseconds(waitMs));
}
