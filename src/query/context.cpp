/*
 * Tests a running query against its cancellation flag, deadline and limits, and reports a failed
 * test as a QueryError. A stop wanted by the caller's poll is written into the shared flag first,
 * so that the ordinary interruption check reports it.
 */
#include "query/context.hpp"

#include "support/saturating.hpp"

namespace wavescan::query {

QueryStatus interrupt_status(const QueryContext& context) {
    // The flag is tested before the clock, so a query both cancelled and past its deadline reports
    // Cancelled.
    if (context.cancel->requested.load(std::memory_order_relaxed)) return support::err(QueryError::cancelled());
    if (context.deadline && Clock::now() >= *context.deadline) {
        return support::err(QueryError::deadline_exceeded());
    }
    return {};
}

QueryStatus poll_interrupt(const QueryContext& context) {
    if (context.poll && context.poll->stop_requested()) {
        context.cancel->requested.store(true, std::memory_order_relaxed);
    }
    return check_interrupt(context);
}

QueryStatus check_signal_count(const QueryContext& context, std::uint64_t count) {
    // A count equal to the limit passes: with max_signals 3, 3 passes and 4 fails.
    if (context.max_signals && count > *context.max_signals) {
        return support::err(QueryError::limit_exceeded(LimitKind::Signals, *context.max_signals, count));
    }
    return {};
}

QueryStatus RowBudget::admit_limited(const QueryContext& context, std::uint64_t row_bytes) {
    const std::uint64_t rows = support::saturating_inc(rows_);
    if (context.max_rows && rows > *context.max_rows) {
        return support::err(QueryError::limit_exceeded(LimitKind::Rows, *context.max_rows, rows));
    }
    const std::uint64_t bytes = support::saturating_add(bytes_, row_bytes);
    if (context.max_result_bytes && bytes > *context.max_result_bytes) {
        return support::err(QueryError::limit_exceeded(LimitKind::ResultBytes, *context.max_result_bytes, bytes));
    }
    // Stored only after both tests pass, so a refused row leaves both totals unchanged.
    rows_ = rows;
    bytes_ = bytes;
    return {};
}

}  // namespace wavescan::query
