// The pump's clock for a window's run, without a toolkit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace wandlo {

// Raises a flag every 15 ms while a run works, so that the pump's test at
// every substitution is one read of memory; a clock read would cost more
// than a short substitution. The thread touches nothing but the flag.
// Where its thread cannot be started, the clock is read after all.
class PumpTicker {
public:
    ~PumpTicker() { Stop(); }
    // The flag is up at once.
    void Start();
    void Stop();
    // When the flag is up next; now when it is up.
    std::chrono::steady_clock::time_point NextTick() const;
    // True once per tick.
    bool Due()
    {
        if (clocked_)
            return ClockSaysDue();
        return due_.load(std::memory_order_relaxed) && due_.exchange(false, std::memory_order_relaxed);
    }

private:
    bool ClockSaysDue();

    bool clocked_ = false;
    std::chrono::steady_clock::time_point next_;  // when clocked_
    std::atomic<bool> due_{false};
    std::atomic<std::chrono::steady_clock::rep> lastTick_{0};  // when the thread last raised the flag
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace wandlo
