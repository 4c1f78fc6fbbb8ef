// The question the core asks its caller while a call runs: must the call
// stop? The caller answers on its own thread, at most once per interval.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace wavescan::support {

// Asks the caller whether the running call must stop. The core asks often
// and cheaply; the caller itself is asked only on the thread that created
// the poll, and at most once per interval.
class StopPoll {
public:
    using Clock = std::chrono::steady_clock;

    // The longest time between two questions to the caller while work goes on.
    static constexpr std::chrono::milliseconds default_interval{20};

    explicit StopPoll(Clock::duration interval = default_interval)
        : owner_(std::this_thread::get_id()), interval_(interval), next_(Clock::now()) {}
    virtual ~StopPoll() = default;
    StopPoll(const StopPoll&) = delete;
    StopPoll& operator=(const StopPoll&) = delete;

    // Returns true once the call must stop. On the creating thread the
    // caller is asked when an interval has passed since the last question;
    // any other thread only learns an earlier answer.
    bool stop_requested();

    // Returns whether the caller has asked to stop, without asking again.
    bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }

protected:
    // Asks the caller; returns true when the call must stop.
    virtual bool ask_caller() = 0;

private:
    std::thread::id owner_;
    Clock::duration interval_;
    Clock::time_point next_;
    std::atomic<bool> stopped_{false};
};

}  // namespace wavescan::support
