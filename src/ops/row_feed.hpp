// One query run on a thread of its own, its rows handed to one consumer in a
// fixed number of reusable batches: the scanning thread waits while every
// batch is full, the consumer while none is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "opened/opened_source.hpp"
#include "query/body_scanner.hpp"
#include "query/context.hpp"
#include "query/query_row.hpp"

namespace wavescan::ops {

// One row as a feed hands it over, in 32 bytes. A text of up to 16 bytes
// lives inside; a longer one in its batch's text pool.
struct FedChange {
    std::uint64_t time;
    std::uint64_t low;   // integer low word, real bits, text bytes, or a pooled text's offset
    std::uint64_t high;  // integer high word, text bytes, or a pooled text's length
    std::uint32_t position;  // of the requested name
    std::uint8_t kind;       // one of the kinds below
    std::uint8_t length;     // of a text held inside

    enum : std::uint8_t { IntegerValue, RealValue, InlineText, PooledText };
};
static_assert(sizeof(FedChange) == 32);

// Rows in file order, and the texts they hold.
struct ChangeBatch {
    std::vector<FedChange> changes;
    std::string texts;

    // Appends a row.
    void append(const query::QueryRow& row);
    // Stores the value of change into v, reusing v's text storage.
    void value_of(const FedChange& change, query::QueryValue& v) const;
};

// Sizes of a feed's batches; tests make them tiny to cross every seam. Many
// small batches keep both threads busy when the scheduler runs one of them
// late; 64 KiB of rows is handed over while it still sits in a cache.
struct FeedTuning {
    std::size_t batch_rows = 2048;           // a batch is handed over when it holds this many rows
    std::size_t batch_text_bytes = 1 << 20;  // ... or this many text bytes
    std::size_t batches = 8;                 // batches in flight, counting the one being filled
};

// A query over one source on its own thread, followed by a re-check of the
// source, its rows handed over in batches.
class RowFeed {
public:
    // What one wait of the consumer brought.
    struct Pulled {
        const ChangeBatch* batch = nullptr;  // the next batch, or null
        bool ended = false;                  // with no batch: the feed has no more
    };

    // Starts the thread; throws std::bad_alloc when the system refuses one.
    // The query runs under a copy of context whose cancellation flag belongs
    // to the feed and is set when the feed stops.
    RowFeed(opened::SourceRef source, std::vector<std::string> names, query::TimeWindow window,
            const query::QueryContext& context, FeedTuning tuning = {});
    RowFeed(const RowFeed&) = delete;
    RowFeed& operator=(const RowFeed&) = delete;
    // Stops the thread at its next check point and joins it.
    ~RowFeed() = default;

    // Hands back the batch pulled last, then waits at most patience for the
    // next one. After the end every call reports the end.
    Pulled pull(std::chrono::milliseconds patience);

    // Returns how the feed ended: success once the query ended and the
    // source passed its re-check, or the query's error. Rethrows on the
    // calling thread whatever the feed's thread threw. Only after pull
    // reported the end.
    query::QueryStatus take_outcome();

private:
    void run(const std::stop_token& stop);
    query::QueryStatus scan(const std::stop_token& stop);
    // Waits for a batch to fill; null once the feed is stopped.
    ChangeBatch* claim(const std::stop_token& stop);
    void hand_over();

    opened::SourceRef source_;
    std::vector<std::string> names_;
    query::TimeWindow window_;
    query::QueryContext context_;
    FeedTuning tuning_;
    std::vector<ChangeBatch> slots_;

    std::mutex mutex_;
    std::condition_variable filled_cv_;      // the consumer waits on it
    std::condition_variable_any space_cv_;   // the scanning thread waits on it
    std::uint64_t filled_ = 0;               // batches handed over so far
    std::uint64_t returned_ = 0;             // batches handed back so far
    bool holding_ = false;                   // the consumer holds batch returned_
    bool ended_ = false;
    query::QueryStatus outcome_;
    std::exception_ptr thrown_;

    std::jthread thread_;  // last: stopped and joined before the members above go
};

}  // namespace wavescan::ops
