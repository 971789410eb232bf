/*
 * Lets a thread wake every 15 ms to store the time and raise the due flag, until Stop sets stop_,
 * wakes it and joins it. Where the thread cannot be started, clocked_ makes next_ the measure
 * instead, and ClockSaysDue moves it on. NextTick tells a waiting caller how long it may sleep in
 * either case.
 */
#include "form/PumpTicker.h"

#include <algorithm>
#include <system_error>

namespace wandlo {

namespace {

constexpr std::chrono::milliseconds kTick{15};

}  // namespace

void PumpTicker::Start()
{
    // Assigning to a std::thread that is still joinable ends the program, and the fields below are
    // written without the lock.
    Stop();
    due_ = true;
    stop_ = false;
    clocked_ = false;
    lastTick_ = std::chrono::steady_clock::now().time_since_epoch().count();
    try {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!wake_.wait_for(lock, kTick, [this] { return stop_; })) {
                lastTick_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                                std::memory_order_relaxed);
                due_.store(true, std::memory_order_relaxed);
            }
        });
    } catch (const std::system_error&) {
        clocked_ = true;
        next_ = {};  // due at once
    }
}

std::chrono::steady_clock::time_point PumpTicker::NextTick() const
{
    using Clock = std::chrono::steady_clock;
    if (clocked_)
        return next_;
    const Clock::time_point now = Clock::now();
    if (due_.load(std::memory_order_relaxed))
        return now;
    // A ticker that is late has not raised the flag yet: a moment already
    // past would have the caller wait for nothing, again and again.
    const Clock::time_point next = Clock::time_point(Clock::duration(lastTick_.load(std::memory_order_relaxed))) + kTick;
    return std::max(next, now + std::chrono::milliseconds(1));
}

bool PumpTicker::ClockSaysDue()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < next_)
        return false;
    // Counted from now, so a late caller gets one tick and no burst: asked at 40 ms with next_ at
    // 15, the next is 55.
    next_ = now + kTick;
    return true;
}

void PumpTicker::Stop()
{
    if (!thread_.joinable())
        return;
    {
        // Under the lock, stop_ cannot change between the thread's test of it and its sleep, where
        // the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

}  // namespace wandlo
