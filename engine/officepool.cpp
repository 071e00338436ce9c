#include "engine/officepool.h"

#include "engine/wordlib.h"
#include "support/appfolders.h"
#include "support/errors.h"

#include <QThread>

#include <algorithm>
#include <chrono>

namespace {
QString ExceptionText(const std::exception &error) {
    if (const auto *quill = dynamic_cast<const QuillError *>(&error))
        return quill->message();
    return QString::fromLocal8Bit(error.what());
}
} // namespace

int DefaultPoolSize() {
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

OfficePool::OfficePool(int size) : workers(std::max(1, size)) {
    for (int index = 0; index < int(workers.size()); ++index) {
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
        delete worker.thread;
    }
}

void OfficePool::work(int index) {
    // Each office hands its files over in a folder of its own, and the office
    // started here lives as long as this thread.
    SetThreadWorkSubfolder(QStringLiteral("office-%1").arg(index + 1));
    SetCreationCancelFlag(&stopping);
    std::unique_lock lock(mutex);
    for (;;) {
        Worker &worker = workers[index];
        workAvailable.wait(lock, [&] {
            return stopping || worker.state == State::Starting || worker.conversion.has_value();
        });
        if (worker.conversion) {
            const PooledConversion conversion = *worker.conversion;
            lock.unlock();
            const PooledOutcome outcome = convert(conversion);
            lock.lock();
            worker.conversion.reset();
            worker.state = State::Idle;
            outcomes.push_back(outcome);
        } else if (worker.state == State::Starting && !stopping) {
            lock.unlock();
            QString errorText;
            const bool started = StartWord(false, errorText);
            lock.lock();
            worker.state = started ? State::Idle : State::Failed;
            worker.failure = errorText;
        } else {
            break;
        }
        lock.unlock();
        changed.notify_all();
        if (outcomeReady)
            outcomeReady();
        lock.lock();
    }
    lock.unlock();
    EndWord();
}

PooledOutcome OfficePool::convert(const PooledConversion &conversion) {
    PooledOutcome outcome;
    outcome.ticket = conversion.ticket;
    try {
        outcome.converted = ConvertDocument(conversion.source, conversion.destination,
                                            conversion.formatCode, outcome.errorText,
                                            &outcome.note);
    } catch (const std::exception &error) {
        outcome.converted = false;
        outcome.errorText = ExceptionText(error);
    }
    return outcome;
}

bool OfficePool::startFirst(QString &errorText, const std::function<void()> &whileWaiting) {
    const auto isUp = [](const Worker &worker) {
        return worker.state == State::Idle || worker.state == State::Busy;
    };
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (std::any_of(workers.begin(), workers.end(), isUp))
                return true;
            const bool starting = std::any_of(workers.begin(), workers.end(),
                                              [](const Worker &worker) {
                                                  return worker.state == State::Starting;
                                              });
            if (!starting) {
                // As many offices as there are cores start at once: a run of
                // many files finds them ready, and the first one up ends the
                // wait. More would only slow each other's start.
                int toStart = std::max(1, QThread::idealThreadCount());
                for (Worker &worker : workers) {
                    if (worker.state == State::Cold && toStart > 0) {
                        worker.state = State::Starting;
                        --toStart;
                    }
                }
                if (toStart == std::max(1, QThread::idealThreadCount()))
                    break;
                workAvailable.notify_all();
            }
        }
        if (whileWaiting)
            whileWaiting();
        waitForChange(20);
    }
    return usable(&errorText);
}

bool OfficePool::submit(const PooledConversion &conversion) {
    std::unique_lock lock(mutex);
    for (Worker &worker : workers) {
        if (worker.state == State::Idle) {
            worker.state = State::Busy;
            worker.conversion = conversion;
            ++handedOver;
            lock.unlock();
            workAvailable.notify_all();
            return true;
        }
    }
    // Every office that runs is busy: one more starts while they work, unless
    // one is starting already.
    const bool starting = std::any_of(workers.begin(), workers.end(), [](const Worker &worker) {
        return worker.state == State::Starting;
    });
    if (!starting) {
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

std::optional<PooledOutcome> OfficePool::takeOutcome() {
    std::lock_guard lock(mutex);
    if (outcomes.empty())
        return std::nullopt;
    PooledOutcome outcome = outcomes.front();
    outcomes.pop_front();
    --handedOver;
    return outcome;
}

void OfficePool::waitForChange(int waitMs) {
    std::unique_lock lock(mutex);
    if (!outcomes.empty())
        return;
    changed.wait_for(lock, std::chrono::milliseconds(waitMs));
}
