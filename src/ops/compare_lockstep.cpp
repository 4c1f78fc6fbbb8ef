// compare's lockstep walk: both files scanned at once, each on its own
// thread, while the calling thread takes their changes in time order and
// keeps one current value per compared signal and file. Only the recorded
// mismatches are held.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

#include "ops/compare_engine.hpp"
#include "ops/compare_walk.hpp"
#include "support/saturating.hpp"

namespace wavescan::ops {

using support::err;

namespace {

// How long the walk waits on a feed before it asks the caller whether to stop
// and looks at the call's cancellation flag and deadline again: the scans
// watch only their own flags.
constexpr std::chrono::milliseconds patience{10};

// Changes applied between two interruption checks.
constexpr std::uint64_t check_every = 4096;

// Bits of a signal's walk state.
constexpr std::uint8_t changed_now = 1;  // changed at the time being walked
constexpr std::uint8_t capped = 2;       // holds max_mismatches records: no longer walked

// What the walk keeps of one compared signal: the current value of each
// file, side by side since a comparison reads both.
struct SignalWalk {
    query::QueryValue current1 = std::string("x");
    query::QueryValue current2 = std::string("x");
    std::uint8_t state = 0;
};

// Returns the context of one of the two feeds: both scans run at once, so
// they share the call's threads.
query::QueryContext feed_context(const query::QueryContext& context) {
    query::QueryContext shared = context;
    shared.scan = context.scan.shared_by(2);
    return shared;
}

// One file as the walk sees it: its feed and its next change.
struct Side {
    RowFeed feed;
    const ChangeBatch* batch = nullptr;
    const FedChange* next = nullptr;
    const FedChange* end = nullptr;
    bool ended = false;  // no change left: the feed ended, or failed with failure
    std::optional<query::QueryError> failure;

    Side(const CompareInputs& in, const opened::SourceRef& source, const FeedTuning& tuning)
        : feed(source, in.compared, in.options.window, feed_context(in.context), tuning) {}
};

// One lockstep walk: the two feeds, the state of every compared signal and
// the records, kept per signal.
class Walk {
public:
    // Starts both feeds, file 1's first.
    Walk(const CompareInputs& in, const CompareTuning& tuning)
        : in_(in),
          tuning_(tuning),
          one_(in, in.source1, tuning.feed),
          two_(in, in.source2, tuning.feed),
          walks_(in.compared.size()),
          records_(in.compared.size()) {
        changed_.reserve(in.compared.size());
    }

    // Walks both files to their ends and moves the records into report. On
    // failure, failed_file is the position of the file the error concerns,
    // or 0.
    support::Result<LockstepEnd, query::QueryError> run(CompareReport& report, std::uint8_t& failed_file);

private:
    query::QueryStatus refill(Side& side);
    query::QueryStatus drain(Side& side);
    support::Result<bool, query::QueryError> apply_at(Side& side, std::uint64_t t,
                                                      query::QueryValue SignalWalk::*current);
    query::QueryStatus compare_at(std::uint64_t t);
    void gather(CompareReport& report);
    query::QueryError first_error(query::QueryError stopped, std::uint8_t& failed_file);

    const CompareInputs& in_;
    const CompareTuning& tuning_;
    Side one_;
    Side two_;
    std::vector<SignalWalk> walks_;
    std::vector<std::uint32_t> changed_;  // signals changed at the time being walked
    std::vector<std::vector<Mismatch>> records_;
    std::uint64_t applied_ = 0;
};

// Points side at the first change of its next batch, or marks it ended.
query::QueryStatus Walk::refill(Side& side) {
    for (;;) {
        const RowFeed::Pulled pulled = side.feed.pull(patience);
        if (pulled.batch != nullptr) {
            side.batch = pulled.batch;
            side.next = pulled.batch->changes.data();
            side.end = side.next + pulled.batch->changes.size();
            if (side.next != side.end) return {};
            continue;
        }
        if (pulled.ended) {
            side.ended = true;
            side.batch = nullptr;
            side.next = side.end = nullptr;
            if (auto outcome = side.feed.take_outcome(); !outcome) side.failure = outcome.take_error();
            return {};
        }
        if (auto s = query::poll_interrupt(in_.context); !s) return s;
    }
}

// Takes side's remaining batches unread, to learn how its scan ends.
query::QueryStatus Walk::drain(Side& side) {
    while (!side.ended) {
        if (auto s = query::poll_interrupt(in_.context); !s) return s;
        if (auto s = refill(side); !s) return s;
    }
    return {};
}

// Applies side's changes at time t in file order, the last one of a signal
// winning. Returns false when the change after them lies before t.
support::Result<bool, query::QueryError> Walk::apply_at(Side& side, std::uint64_t t,
                                                        query::QueryValue SignalWalk::*current) {
    while (!side.ended && side.next->time == t) {
        const FedChange& change = *side.next;
        SignalWalk& signal = walks_[change.position];
        if ((signal.state & capped) == 0) {
            applied_ = support::saturating_inc(applied_);
            if (applied_ % check_every == 0) {
                if (auto s = query::poll_interrupt(in_.context); !s) return err(s.take_error());
            }
            side.batch->value_of(change, signal.*current);
            if ((signal.state & changed_now) == 0) {
                signal.state |= changed_now;
                changed_.push_back(change.position);
            }
        }
        if (++side.next == side.end) {
            if (auto s = refill(side); !s) return err(s.take_error());
        }
    }
    return side.ended || side.next->time >= t;
}

// Compares the current values of every signal that changed at t.
query::QueryStatus Walk::compare_at(std::uint64_t t) {
    const std::optional<std::uint64_t> cap = in_.options.max_mismatches;
    for (const std::uint32_t k : changed_) {
        SignalWalk& signal = walks_[k];
        signal.state = static_cast<std::uint8_t>(signal.state & ~changed_now);
        const query::QueryValue& a = signal.current1;
        const query::QueryValue& b = signal.current2;
        if (in_.options.ignore_unknown && (is_unknown(a) || is_unknown(b))) continue;
        if (values_equal(a, b, in_.signals[k].logic)) continue;
        // Equal values, the common case, need no unknown test without ignore_unknown.
        const bool unknown = is_unknown(a) || is_unknown(b);
        if (auto s = query::check_interrupt(in_.context); !s) return s;
        records_[k].push_back({a, b, in_.signals[k].name, t, unknown});
        if (cap && records_[k].size() >= *cap) signal.state |= capped;
    }
    changed_.clear();
    return {};
}

// Returns the error that ends the call when the walk stops with stopped: a
// failure of a file already known comes first, since the files count as
// read before the walk, file 1 before file 2. Sets failed_file to the
// position of the file the returned error concerns, or 0.
query::QueryError Walk::first_error(query::QueryError stopped, std::uint8_t& failed_file) {
    if (one_.failure) {
        failed_file = 1;
        return std::move(*one_.failure);
    }
    if (one_.ended && two_.failure) {
        failed_file = 2;
        return std::move(*two_.failure);
    }
    failed_file = 0;
    return stopped;
}

// Moves the records into the report, signal by signal in compared order.
void Walk::gather(CompareReport& report) {
    std::size_t total = 0;
    for (const auto& records : records_) total += records.size();
    report.mismatches.reserve(report.mismatches.size() + total);
    for (auto& records : records_) {
        if (records.empty()) continue;
        ++report.signals_with_mismatches;
        std::move(records.begin(), records.end(), std::back_inserter(report.mismatches));
        std::vector<Mismatch>().swap(records);
    }
}

support::Result<LockstepEnd, query::QueryError> Walk::run(CompareReport& report, std::uint8_t& failed_file) {
    if (auto s = query::check_interrupt(in_.context); !s) return err(s.take_error());
    if (auto s = refill(one_); !s) return err(first_error(s.take_error(), failed_file));
    if (auto s = refill(two_); !s) return err(first_error(s.take_error(), failed_file));
    bool first = true;
    for (;;) {
        if (one_.failure) {
            failed_file = 1;
            return err(std::move(*one_.failure));
        }
        if (two_.failure) {
            // File 1's error is the one reported when both fail, so file 1 is
            // read to its end.
            if (auto s = drain(one_); !s) return err(first_error(s.take_error(), failed_file));
            failed_file = one_.failure ? 1 : 2;
            return err(std::move(one_.failure ? *one_.failure : *two_.failure));
        }
        if (one_.ended && two_.ended) break;
        std::uint64_t t = support::u64_max;
        if (!one_.ended) t = one_.next->time;
        if (!two_.ended) t = std::min(t, two_.next->time);
        auto forward = apply_at(one_, t, &SignalWalk::current1);
        if (!forward) return err(first_error(forward.take_error(), failed_file));
        if (!forward.value()) return LockstepEnd::TimesWentBackwards;
        forward = apply_at(two_, t, &SignalWalk::current2);
        if (!forward) return err(first_error(forward.take_error(), failed_file));
        if (!forward.value()) return LockstepEnd::TimesWentBackwards;
        if (auto s = compare_at(t); !s) return err(first_error(s.take_error(), failed_file));
        if (first) {
            first = false;
            if (tuning_.observe) tuning_.observe(ComparePoint::FirstCompared);
        }
    }
    gather(report);
    return LockstepEnd::Walked;
}

}  // namespace

support::Result<LockstepEnd, query::QueryError> lockstep_walk(const CompareInputs& in, const CompareTuning& tuning,
                                                              CompareReport& report, std::uint8_t& failed_file) {
    failed_file = 0;
    Walk walk(in, tuning);
    return walk.run(report, failed_file);
}

}  // namespace wavescan::ops
