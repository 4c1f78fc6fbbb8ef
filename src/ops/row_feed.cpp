/*
 * Runs a query on a worker thread and passes its rows to a consumer through a ring of reusable
 * batches. The worker claims a free slot, packs rows into it and hands it over by raising filled_;
 * pull lends the oldest filled slot and, on the following call, gives it back by raising
 * returned_. These two counters, guarded by the mutex, decide who may touch a slot, so batch
 * contents are read and written without the lock. The consumer drains pull until it reports the
 * end, then take_outcome tells whether the rows already received count as a complete result.
 */
#include "ops/row_feed.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "query/query_stream.hpp"
#include "query/source_check.hpp"
#include "support/thread_exceptions.hpp"

namespace wavescan::ops {

using support::err;

void ChangeBatch::append(const query::QueryRow& row) {
    FedChange c{row.time, 0, 0, static_cast<std::uint32_t>(row.request->position), FedChange::IntegerValue, 0};
    switch (row.value.index()) {
        case query::Integer: {
            const support::u128 v = std::get<query::Integer>(row.value);
            c.low = static_cast<std::uint64_t>(v);
            c.high = static_cast<std::uint64_t>(v >> 64);
            break;
        }
        case query::Real: {
            const double d = std::get<query::Real>(row.value);
            std::memcpy(&c.low, &d, sizeof d);
            c.kind = FedChange::RealValue;
            break;
        }
        default: {
            const std::string& text = std::get<query::Text>(row.value);
            // An 11-byte text puts 8 bytes in low, 3 in high and 11 in length. A 20-byte text
            // arriving when the pool holds 100 bytes is stored as offset 100, length 20; an
            // offset, unlike a pointer, survives the pool's reallocation.
            if (text.size() <= 16) {
                c.kind = FedChange::InlineText;
                c.length = static_cast<std::uint8_t>(text.size());
                std::memcpy(&c.low, text.data(), std::min<std::size_t>(text.size(), 8));
                if (text.size() > 8) std::memcpy(&c.high, text.data() + 8, text.size() - 8);
            } else {
                c.kind = FedChange::PooledText;
                c.low = texts.size();
                c.high = text.size();
                texts += text;
            }
            break;
        }
    }
    changes.push_back(c);
}

void ChangeBatch::value_of(const FedChange& change, query::QueryValue& v) const {
    switch (change.kind) {
        case FedChange::IntegerValue: v = (support::u128{change.high} << 64) | change.low; return;
        case FedChange::RealValue: {
            double d = 0;
            std::memcpy(&d, &change.low, sizeof d);
            v = d;
            return;
        }
        case FedChange::InlineText: {
            char bytes[16];
            std::memcpy(bytes, &change.low, 8);
            std::memcpy(bytes + 8, &change.high, 8);
            if (v.index() != query::Text) v.emplace<query::Text>();
            std::get<query::Text>(v).assign(bytes, change.length);
            return;
        }
        default:
            if (v.index() != query::Text) v.emplace<query::Text>();
            std::get<query::Text>(v).assign(texts.data() + change.low, change.high);
            return;
    }
}

// Zero batches becomes one, since the slot count is a divisor and claim would otherwise wait
// forever.
RowFeed::RowFeed(opened::SourceRef source, std::vector<std::string> names, query::TimeWindow window,
                 const query::QueryContext& context, FeedTuning tuning)
    : source_(std::move(source)),
      names_(std::move(names)),
      window_(window),
      context_(context),
      tuning_(tuning),
      slots_(tuning.batches == 0 ? 1 : tuning.batches) {
    // The call's own flag stays with the call, which watches it; this one
    // stops the scan when the feed goes.
    context_.cancel = std::make_shared<query::CancelFlag>();
    try {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    } catch (const std::system_error&) {
        // A thread is refused for want of memory for its stack, or of the
        // system's allowance of threads: the call fails as out of memory.
        throw std::bad_alloc();
    }
}

void RowFeed::run(const std::stop_token& stop) {
    // The stop token wakes a wait in claim, while this flag reaches the query itself through its
    // context. If stop was already requested, the callback runs right here.
    const std::stop_callback on_stop(stop, [flag = context_.cancel] {
        flag->requested.store(true, std::memory_order_relaxed);
    });
    support::prepare_thread_for_exceptions();
    query::QueryStatus outcome;
    std::exception_ptr thrown;
    try {
        outcome = scan(stop);
    } catch (...) {
        // Carried to the consumer, which rethrows it on its own thread.
        thrown = std::current_exception();
    }
    {
        // The outcome and ended_ change under one lock, so a consumer that sees the end also sees
        // its outcome.
        const std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
        thrown_ = thrown;
        ended_ = true;
    }
    filled_cv_.notify_one();
}

query::QueryStatus RowFeed::scan(const std::stop_token& stop) {
    ChangeBatch* batch = claim(stop);
    if (batch == nullptr) return err(query::QueryError::cancelled());
    {
        auto stream = query::start_query(source_, names_, window_, context_);
        if (!stream) return err(stream.take_error());
        query::QueryRow row;
        for (;;) {
            auto got = stream.value()->next_row(row);
            // Rows in the unfinished batch are dropped on an error; batches handed over earlier
            // still reach the consumer.
            if (!got) return err(got.take_error());
            if (!got.value()) break;
            batch->append(row);
            // Tested after the append, so the last text may carry a batch past its byte limit.
            if (batch->changes.size() >= tuning_.batch_rows || batch->texts.size() >= tuning_.batch_text_bytes) {
                hand_over();
                batch = claim(stop);
                if (batch == nullptr) return err(query::QueryError::cancelled());
            }
        }
    }
    // The stream, and its handle on the file, are gone before the re-check.
    if (!batch->changes.empty()) hand_over();
    return query::verify_source(*source_, context_);
}

ChangeBatch* RowFeed::claim(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    const std::uint64_t slots = slots_.size();
    // The batch the consumer holds still counts as occupied. With 8 slots, filled_ 8 and returned_
    // 0 the worker waits; once returned_ is 1 it reuses slot 0. A stop yields null only if no slot
    // is free.
    if (!space_cv_.wait(lock, stop, [&] { return filled_ - returned_ < slots; })) return nullptr;
    ChangeBatch& batch = slots_[filled_ % slots];
    lock.unlock();
    batch.changes.clear();
    batch.texts.clear();
    batch.changes.reserve(tuning_.batch_rows);
    return &batch;
}

void RowFeed::hand_over() {
    {
        const std::lock_guard lock(mutex_);
        ++filled_;
    }
    filled_cv_.notify_one();
}

RowFeed::Pulled RowFeed::pull(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    const std::uint64_t slots = slots_.size();
    // Giving back comes before waiting: with a single slot, the worker could not fill the next
    // batch otherwise. The pointer from the previous pull is invalid from here on.
    if (holding_) {
        ChangeBatch& done = slots_[returned_ % slots];
        // One outsized text must not stay allocated for the rest of the scan.
        if (done.texts.capacity() > 4 * tuning_.batch_text_bytes) std::string().swap(done.texts);
        ++returned_;
        holding_ = false;
        space_cv_.notify_one();
    }
    if (!filled_cv_.wait_for(lock, patience, [&] { return filled_ > returned_ || ended_; })) return {};
    // Filled batches go out before the end is reported, even if ended_ is already set. A timeout
    // returns neither a batch nor the end.
    if (filled_ > returned_) {
        holding_ = true;
        return {&slots_[returned_ % slots], false};
    }
    return {nullptr, true};
}

query::QueryStatus RowFeed::take_outcome() {
    const std::lock_guard lock(mutex_);
    if (thrown_) std::rethrow_exception(thrown_);
    // Moves the outcome out, so it can be taken once.
    return std::move(outcome_);
}

}  // namespace wavescan::ops
