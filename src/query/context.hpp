// Query limits, deadline and cancellation, and the checks that test them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "query/query_error.hpp"
#include "scan/scan_settings.hpp"
#include "support/result.hpp"
#include "support/saturating.hpp"
#include "support/stop_poll.hpp"

namespace wavescan::query {

// A request to stop, shared by the caller and the running query.
struct CancelFlag {
    std::atomic<bool> requested{false};
};

using Clock = std::chrono::steady_clock;

// Limits, deadline and cancellation of one query; copied by the query.
struct QueryContext {
    std::optional<std::uint64_t> max_signals;
    std::optional<std::uint64_t> max_rows;
    std::optional<std::uint64_t> max_result_bytes;
    std::optional<std::uint64_t> max_commands;
    std::optional<Clock::time_point> deadline;
    std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
    // How the body is scanned: worker threads and chunk size. A query with a
    // commands limit is scanned on the calling thread.
    scan::ScanSettings scan;
    // Asked on the calling thread, after every few thousand items of work,
    // whether the caller wants the query stopped; may be null.
    support::StopPoll* poll = nullptr;
};

using QueryStatus = support::Status<QueryError>;

// Returns whether check_interrupt can fail right now: the flag is set or a
// deadline exists. The test per row and per timestamp starts here.
inline bool may_interrupt(const QueryContext& context) noexcept {
    return context.deadline.has_value() || context.cancel->requested.load(std::memory_order_relaxed);
}

// The full test behind check_interrupt, out of the hot loops.
QueryStatus interrupt_status(const QueryContext& context);

// Fails with Cancelled when the flag is set, else with DeadlineExceeded when
// a deadline is set and reached. The clock is read only with a deadline.
inline QueryStatus check_interrupt(const QueryContext& context) {
    if (!may_interrupt(context)) [[likely]] return {};
    return interrupt_status(context);
}

// The check made after every few thousand items of work: asks the caller's
// poll (which asks the caller at most every few milliseconds), sets the
// cancellation flag when the caller wants the query stopped, then runs
// check_interrupt.
QueryStatus poll_interrupt(const QueryContext& context);

// Fails with LimitExceeded (signals) when count is above max_signals.
QueryStatus check_signal_count(const QueryContext& context, std::uint64_t count);

// Row and result-byte accounting of a row stream.
class RowBudget {
public:
    // Tests one more row of the given size against the limits and counts it
    // when both tests pass.
    QueryStatus admit(const QueryContext& context, std::uint64_t row_bytes) {
        if (!context.max_rows && !context.max_result_bytes) [[likely]] {
            rows_ = support::saturating_inc(rows_);
            bytes_ = support::saturating_add(bytes_, row_bytes);
            return {};
        }
        return admit_limited(context, row_bytes);
    }
    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t bytes() const noexcept { return bytes_; }

private:
    QueryStatus admit_limited(const QueryContext& context, std::uint64_t row_bytes);

    std::uint64_t rows_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace wavescan::query
