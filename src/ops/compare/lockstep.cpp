// compare's lockstep walk: both files scanned at once, each by worker
// threads of its own, while the calling thread takes their packed changes
// in time order and keeps one current value per compared signal and file.
// Only the recorded mismatches are held.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "ops/change_job.hpp"
#include "ops/compare/engine.hpp"
#include "scan/body_scan.hpp"
#include "scan/resolution.hpp"
#include "support/saturating.hpp"

namespace wavescan::ops {

using support::AppError;
using support::err;

namespace {

// Changes applied between two interruption checks.
constexpr std::uint64_t check_every = scan::check_interval;

// Bits of a signal's walk state.
constexpr std::uint8_t changed_now = 1;  // changed at the time being walked
constexpr std::uint8_t capped = 2;       // holds max_mismatches records: no longer walked
constexpr std::uint8_t agreed = 4;       // file 2's value is file 1's, which current[1] does not hold

// What the walk keeps of one compared signal: the current value of each
// file, side by side since a comparison reads both. Where both files made
// the same change, only file 1's value is written (agreed).
struct SignalWalk {
    values::HeldValue current[2];
    std::uint8_t state = 0;
};

// Returns whether two changes at one time are the same record: the same
// slot and the same value bytes.
bool same_change(const values::PackedChanges::Change& a, const values::PackedChanges::Change& b) {
    return a.slot == b.slot && a.kind == b.kind && a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0;
}

// Returns whether two held values that are not the same bytes surely
// differ without a closer look: numbers, reals and lower-cased states of
// one kind compare by their bytes.
bool differ_surely(const values::HeldValue& a, const values::HeldValue& b) {
    if (a.kind() != b.kind() || !a.small() || !b.small()) return false;
    return a.kind() == values::ValueKind::Binary || a.kind() == values::ValueKind::Real ||
           a.kind() == values::ValueKind::Scalar;
}

// Returns the context of one of the two scans: both run at once, so they
// share the call's threads.
scan::CallContext scan_context(const scan::CallContext& context) {
    scan::CallContext shared = context;
    shared.scan = context.scan.shared_by(2);
    return shared;
}

// One file as the walk sees it: its scan and its next change.
struct Side {
    scan::ResolvedSignals names;  // slots of the compared names in this file
    // The compared signals of each slot: targets[first[slot]] up to
    // targets[first[slot + 1]].
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> targets;
    std::unique_ptr<scan::BodyScan<ChangeJob>> scan;
    const values::PackedChanges* piece = nullptr;
    std::size_t start = 0;   // of the records that led to next in piece (a time's, or next's own)
    std::size_t offset = 0;  // of the record after next in piece
    values::PackedChanges::Change next;
    bool ended = false;  // no change left: the scan ended, or failed with failure
    std::optional<AppError> failure;
};

// One lockstep walk: the two scans, the state of every compared signal and
// the records, kept per signal.
class Walk {
public:
    Walk(const CompareInputs& in, const CompareTuning& tuning)
        : in_(in), tuning_(tuning), walks_(in.compared.size()), records_(in.compared.size()) {
        changed_.reserve(in.compared.size());
        for (SignalWalk& w : walks_) {
            w.current[0].assign(initial_value());
            w.current[1].assign(initial_value());
        }
    }

    // Starts both scans, file 1's first. On failure, failed_file is the
    // position of the file the error concerns.
    scan::CallStatus start(std::uint8_t& failed_file);

    // Walks both files to their ends and moves the records into report. On
    // failure, failed_file is the position of the file the error concerns,
    // or 0.
    support::Result<LockstepEnd, AppError> run(CompareReport& report, std::uint8_t& failed_file);

private:
    scan::CallStatus start_side(Side& side, const opened::SourceRef& source);
    // Points side at its next change.
    void advance(Side& side) {
        if (side.piece) [[likely]] {
            side.start = side.offset;
            if (side.piece->read(side.offset, side.next)) [[likely]] return;
        }
        refill(side);
    }
    support::Result<bool, AppError> skip_alike();
    void refill(Side& side);
    scan::CallStatus drain(Side& side);
    support::Result<bool, AppError> apply_at(Side& side, std::uint64_t t, int which);
    scan::CallStatus apply_agreed(std::uint64_t t);
    // Writes side which's change to signal, keeping an agreed value of file 2.
    void write(SignalWalk& signal, std::uint32_t target, const values::PackedChanges::Change& change, int which) {
        if (signal.state & agreed) {
            // File 2 holds what file 1 held until now.
            if (which == 0) signal.current[1] = signal.current[0];
            signal.state = static_cast<std::uint8_t>(signal.state & ~agreed);
        }
        signal.current[which].assign(change);
        if ((signal.state & changed_now) == 0) {
            signal.state |= changed_now;
            changed_.push_back(target);
        }
    }
    // Counts an applied change; asks the caller every check_every changes.
    scan::CallStatus count_applied() {
        if (--until_check_ != 0) [[likely]] return {};
        until_check_ = check_every;
        return scan::poll_interrupt(in_.context);
    }
    scan::CallStatus compare_at(std::uint64_t t);
    void gather(CompareReport& report);
    AppError first_error(AppError stopped, std::uint8_t& failed_file);

    const CompareInputs& in_;
    const CompareTuning& tuning_;
    Side one_;
    Side two_;
    std::vector<SignalWalk> walks_;
    std::vector<std::uint32_t> changed_;  // signals changed at the time being walked
    std::vector<std::vector<Mismatch>> records_;
    std::uint64_t until_check_ = check_every;  // changes to apply before the next interruption check
    bool same_slots_ = false;  // both files map their slots to the same signals
};

scan::CallStatus Walk::start_side(Side& side, const opened::SourceRef& source) {
    auto names = scan::resolve_signals(source->header.catalog, in_.compared);
    if (!names) return err(names.take_error());
    side.names = names.take();
    for (const auto& names_of_slot : side.names.names) {
        side.first.push_back(static_cast<std::uint32_t>(side.targets.size()));
        for (const scan::RequestedName& name : names_of_slot) side.targets.push_back(static_cast<std::uint32_t>(name.position));
    }
    side.first.push_back(static_cast<std::uint32_t>(side.targets.size()));
    const scan::CallContext context = scan_context(in_.context);
    auto scan = scan::BodyScan<ChangeJob>::start(source, context, {&side.names.slots, in_.options.window.window()},
                                                  ChangeJob(side.names.slots.size()), scan::ScanPlace::Workers,
                                                  scan::EndCheck::Handle);
    if (!scan) return err(scan.take_error());
    side.scan = scan.take();
    return {};
}

scan::CallStatus Walk::start(std::uint8_t& failed_file) {
    failed_file = 1;
    if (auto s = start_side(one_, in_.source1); !s) return s;
    failed_file = 0;
    // File 1's error is the one reported when both fail: file 2's failure to
    // start waits until file 1 is read.
    if (auto s = start_side(two_, in_.source2); !s) {
        two_.failure = s.take_error();
        two_.ended = true;
        return {};
    }
    same_slots_ = one_.first == two_.first && one_.targets == two_.targets;
    return {};
}

// Points side at its next change, taking pieces until one has a change, or
// marks it ended.
void Walk::refill(Side& side) {
    for (;;) {
        if (side.piece) {
            side.start = side.offset;
            if (side.piece->read(side.offset, side.next)) return;
        }
        auto piece = side.scan->next();
        if (!piece || !piece.value()) {
            side.ended = true;
            side.piece = nullptr;
            if (!piece) side.failure = piece.take_error();
            return;
        }
        side.piece = &piece.value()->out;
        side.offset = 0;
    }
}

// Takes side's remaining changes unread, to learn how its scan ends.
scan::CallStatus Walk::drain(Side& side) {
    while (!side.ended) {
        if (auto s = scan::poll_interrupt(in_.context); !s) return s;
        side.piece = nullptr;
        refill(side);
    }
    return {};
}

// Applies side's changes at time t in file order, the last one of a signal
// winning. Returns false when the change after them lies before t.
support::Result<bool, AppError> Walk::apply_at(Side& side, std::uint64_t t, int which) {
    while (!side.ended && side.next.time == t) {
        const std::uint32_t* target = side.targets.data() + side.first[side.next.slot];
        const std::uint32_t* const end = side.targets.data() + side.first[side.next.slot + 1];
        for (; target != end; ++target) {
            SignalWalk& signal = walks_[*target];
            if (signal.state & capped) continue;
            if (auto s = count_applied(); !s) return err(s.take_error());
            write(signal, *target, side.next, which);
        }
        advance(side);
    }
    return side.ended || side.next.time >= t;
}

// Applies the changes at t that both files make alike, in the same order,
// as long as they do: each signal so changed holds one value for both.
scan::CallStatus Walk::apply_agreed(std::uint64_t t) {
    while (!one_.ended && !two_.ended && one_.next.time == t && two_.next.time == t &&
           same_change(one_.next, two_.next)) {
        const std::uint32_t* target = one_.targets.data() + one_.first[one_.next.slot];
        const std::uint32_t* const end = one_.targets.data() + one_.first[one_.next.slot + 1];
        for (; target != end; ++target) {
            SignalWalk& signal = walks_[*target];
            if (signal.state & capped) continue;
            if (auto s = count_applied(); !s) return s;
            signal.current[0].assign(one_.next);
            signal.state |= agreed;
            if ((signal.state & changed_now) == 0) {
                signal.state |= changed_now;
                changed_.push_back(*target);
            }
        }
        advance(one_);
        advance(two_);
    }
    return {};
}

namespace {

// Returns how many bytes a and b have alike from their starts, at most n.
std::size_t alike_bytes(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Bytes alike below which the walk goes on change by change.
constexpr std::size_t alike_run = 64;

}  // namespace

// Where both files' next time step begins with the same packed bytes (the
// same times, slots and values, as two runs of one design write them), takes
// the records both hold alike at once: no signal can differ at those times,
// so each one changed there is only given file 1's last value, for both. A
// record cut by the end of the bytes alike, or one whose time goes back, is
// left to the change-by-change walk. Returns false when a side's next
// change, after the records taken, lies before the time they reached.
support::Result<bool, AppError> Walk::skip_alike() {
    if (one_.next.time != two_.next.time) return true;
    const std::size_t n = std::min(one_.piece->size() - one_.start, two_.piece->size() - two_.start);
    const std::size_t alike = alike_bytes(one_.piece->data() + one_.start, two_.piece->data() + two_.start, n);
    if (alike < alike_run) return true;
    const std::size_t limit = one_.start + alike;
    values::PackedChanges::Change change;
    change.time = one_.next.time;
    std::uint64_t now = change.time;
    std::size_t at = one_.start;
    for (;;) {
        std::size_t next = at;
        if (!one_.piece->read(next, change) || next > limit || change.time < now) break;
        now = change.time;
        at = next;
        const std::uint32_t* target = one_.targets.data() + one_.first[change.slot];
        const std::uint32_t* const end = one_.targets.data() + one_.first[change.slot + 1];
        for (; target != end; ++target) {
            SignalWalk& signal = walks_[*target];
            if (signal.state & capped) continue;
            if (auto s = count_applied(); !s) return err(s.take_error());
            signal.current[0].assign(change);
            signal.state |= agreed;
        }
    }
    // Both sides go on after the records taken, at the time they reached.
    two_.offset = two_.start + (at - one_.start);
    one_.offset = at;
    one_.next.time = two_.next.time = now;
    advance(one_);
    advance(two_);
    return (one_.ended || one_.next.time >= now) && (two_.ended || two_.next.time >= now);
}

// Compares the current values of every signal that changed at t.
scan::CallStatus Walk::compare_at(std::uint64_t t) {
    const std::optional<std::uint64_t> cap = in_.options.max_mismatches;
    for (const std::uint32_t k : changed_) {
        SignalWalk& signal = walks_[k];
        signal.state = static_cast<std::uint8_t>(signal.state & ~changed_now);
        if (signal.state & agreed) continue;
        const values::HeldValue& one = signal.current[0];
        const values::HeldValue& two = signal.current[1];
        // Equal bytes of one kind are equal values: the common case costs a
        // few compares, and only values that differ are looked at closer.
        if (one.same_as(two)) continue;
        const values::ValueView a = one.view();
        const values::ValueView b = two.view();
        if (in_.options.ignore_unknown && (is_unknown(a) || is_unknown(b))) continue;
        if (!differ_surely(one, two) && values_equal(a, b, in_.signals[k].logic)) continue;
        if (auto s = scan::check_interrupt(in_.context); !s) return s;
        records_[k].push_back(mismatch_of(in_.signals[k].name, t, a, b));
        if (cap && records_[k].size() >= *cap) signal.state |= capped;
    }
    changed_.clear();
    return {};
}

// Returns the error that ends the call when the walk stops with stopped: a
// failure of a file already known comes first, since the files count as
// read before the walk, file 1 before file 2. Sets failed_file to the
// position of the file the returned error concerns, or 0.
AppError Walk::first_error(AppError stopped, std::uint8_t& failed_file) {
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
    report.end1 = {one_.scan->last_time(), one_.scan->read_to_end()};
    report.end2 = {two_.scan->last_time(), two_.scan->read_to_end()};
}

support::Result<LockstepEnd, AppError> Walk::run(CompareReport& report, std::uint8_t& failed_file) {
    if (auto s = scan::check_interrupt(in_.context); !s) return err(s.take_error());
    advance(one_);
    if (!two_.ended) advance(two_);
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
        if (same_slots_ && !first && !one_.ended && !two_.ended) {
            auto forward = skip_alike();
            if (!forward) return err(first_error(forward.take_error(), failed_file));
            if (!forward.value()) return LockstepEnd::TimesWentBackwards;
            if (one_.failure || two_.failure || (one_.ended && two_.ended)) continue;
        }
        std::uint64_t t = support::u64_max;
        if (!one_.ended) t = one_.next.time;
        if (!two_.ended) t = std::min(t, two_.next.time);
        if (same_slots_) {
            if (auto s = apply_agreed(t); !s) return err(first_error(s.take_error(), failed_file));
        }
        auto forward = apply_at(one_, t, 0);
        if (!forward) return err(first_error(forward.take_error(), failed_file));
        if (!forward.value()) return LockstepEnd::TimesWentBackwards;
        forward = apply_at(two_, t, 1);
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

support::Result<LockstepEnd, AppError> lockstep_walk(const CompareInputs& in, const CompareTuning& tuning,
                                                     CompareReport& report, std::uint8_t& failed_file) {
    failed_file = 0;
    Walk walk(in, tuning);
    if (auto s = walk.start(failed_file); !s) return err(s.take_error());
    return walk.run(report, failed_file);
}

}  // namespace wavescan::ops
