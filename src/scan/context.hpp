// What a running scan shares with its caller: how to scan, whom to ask
// whether to stop, and the flag that stops the workers.
#pragma once

#include <atomic>
#include <memory>

#include "scan/scan_settings.hpp"
#include "support/app_error.hpp"
#include "support/result.hpp"
#include "support/stop_poll.hpp"

namespace wavescan::scan {

// A request to stop, set on the calling thread and read by the workers.
struct CancelFlag {
    std::atomic<bool> requested{false};
};

// How the bodies of one call are scanned, and how the call is stopped.
struct CallContext {
    std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
    // Worker threads and chunk size.
    scan::ScanSettings scan;
    // Asked on the calling thread, after every few thousand items of work,
    // whether the caller wants the call stopped; may be null.
    support::StopPoll* poll = nullptr;
};

using CallStatus = support::Status<support::AppError>;

// Returns whether the call is being cancelled; any thread may ask.
inline bool cancelled(const CallContext& context) noexcept {
    return context.cancel->requested.load(std::memory_order_relaxed);
}

// Fails with the cancellation error when the flag is set.
inline CallStatus check_interrupt(const CallContext& context) {
    if (!cancelled(context)) [[likely]] return {};
    return support::err(support::AppError::cancelled());
}

// The check made on the calling thread after every few thousand items of
// work: asks the caller's poll (which asks the caller at most every few
// milliseconds), sets the flag when the caller wants the call stopped,
// then runs check_interrupt.
inline CallStatus poll_interrupt(const CallContext& context) {
    if (context.poll && context.poll->stop_requested()) context.cancel->requested.store(true, std::memory_order_relaxed);
    return check_interrupt(context);
}

}  // namespace wavescan::scan
