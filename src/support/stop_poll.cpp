/*
 * Limits how often the caller is asked to stop, and makes a yes permanent.
 */
#include "support/stop_poll.hpp"

namespace wavescan::support {

bool StopPoll::stop_requested() {
    if (stopped()) return true;
    // next_ is not atomic, so only the owner may go past here.
    if (std::this_thread::get_id() != owner_) return false;
    const Clock::time_point now = Clock::now();
    if (now < next_) return false;
    next_ = now + interval_;
    if (!ask_caller()) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace wavescan::support
