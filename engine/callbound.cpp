/*
 * Runs an action on one shared thread when a guard is not released by its deadline. A guard adds
 * its entry on construction and removes it on release or destruction, while the thread sleeps
 * until the nearest deadline. One mutex covers both the entries and the running action.
 */
#include "engine/callbound.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

class CallBoundWatcher {
  public:
    static CallBoundWatcher &instance() {
        // Never destroyed: guards may be released during static destruction.
        static auto *watcher = new CallBoundWatcher;
        return *watcher;
    }

    unsigned long long arm(CallBound *guard, int seconds, std::function<void()> action) {
        std::lock_guard lock(mutex);
        if (!thread.joinable())
            thread = std::thread([this] { watch(); });
        // Ids start at 1, leaving 0 in a guard to mean that nothing is armed.
        const unsigned long long id = ++lastId;
        armed.emplace(
            id, Entry{guard, Clock::now() + std::chrono::seconds(seconds), std::move(action)});
        // The new deadline may come before the one the thread is sleeping towards, so it must
        // choose again.
        wake.notify_all();
        return id;
    }

    void disarm(unsigned long long id) {
        // The action runs under the lock, so taking it waits for a running one.
        std::lock_guard lock(mutex);
        armed.erase(id);
    }

  private:
    struct Entry {
        CallBound *guard;
        Clock::time_point deadline;
        std::function<void()> action;
    };

    void watch() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (armed.empty()) {
                wake.wait(lock);
                continue;
            }
            auto next = armed.begin();
            for (auto it = armed.begin(); it != armed.end(); ++it)
                if (it->second.deadline < next->second.deadline)
                    next = it;
            if (Clock::now() < next->second.deadline) {
                wake.wait_until(lock, next->second.deadline);
                continue;
            }
            // Removed first, so the action runs once. The lock stays held meanwhile: an action
            // that armed or released a guard would deadlock, and a slow one delays other
            // deadlines.
            Entry entry = std::move(next->second);
            armed.erase(next);
            // The guard still exists here, because its destructor needs this lock to disarm.
            entry.guard->expired = true;
            if (entry.action)
                entry.action();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::map<unsigned long long, Entry> armed;
    unsigned long long lastId = 0;
    std::thread thread;
};

CallBound::CallBound(int seconds, std::function<void()> onExpiry) {
    if (seconds > 0)
        id = CallBoundWatcher::instance().arm(this, seconds, std::move(onExpiry));
}

CallBound::~CallBound() {
    release();
}

void CallBound::release() {
    if (id == 0)
        return;
    CallBoundWatcher::instance().disarm(id);
    id = 0;
}
