#pragma once
// The watchdog of every call into the office: an action (killing the office)
// runs on the watchdog's thread when a bound passes before the guard is
// released. One thread serves every guard of the process.

#include <atomic>
#include <functional>

class CallBound {
  public:
    // No bound when seconds is 0 or less; the action then never runs.
    CallBound(int seconds, std::function<void()> onExpiry);
    ~CallBound();
    CallBound(const CallBound &) = delete;
    CallBound &operator=(const CallBound &) = delete;

    // Disarms the guard. Once it returns the action has either finished or
    // will never run, so the caller may reap what the action would have
    // killed.
    void release();
    // True when the bound passed and the action ran.
    bool fired() const { return expired; }

  private:
    unsigned long long id = 0;
    std::atomic<bool> expired{false};
    friend class CallBoundWatcher;
};
