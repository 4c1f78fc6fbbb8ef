// What a chunk's scan keeps of the changes before a window's start: each
// signal's last one, until the scan reads its first change inside the
// window. They are packed into the piece's output when a run ends, or just
// before that first change, so that a consumer gets one per signal and
// piece, however many there were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/value.hpp"
#include "vcd/command.hpp"

namespace wavescan::values {

class HeldBefore {
public:
    // Keeps nothing with slots 0. Memory goes to the signals that change
    // before the start, and a word per slot once one does.
    explicit HeldBefore(std::uint32_t slots) : slots_(slots) {}

    void hold(std::uint64_t time, std::uint32_t slot, const vcd::Command& change) {
        if (at_.empty()) at_.assign(slots_, none);
        std::uint32_t& at = at_[slot];
        if (at == none) {
            at = static_cast<std::uint32_t>(kept_);
            if (kept_ == values_.size()) values_.emplace_back();
            kept_slots_.resize(kept_ + 1);
            times_.resize(kept_ + 1);
            kept_slots_[kept_] = slot;
            ++kept_;
        }
        values_[at].assign(view_of(change, scratch_));
        times_[at] = time;
    }

    // Packs each value kept into out, in the order the slots were first
    // kept, and forgets them.
    void pack(PackedChanges& out) {
        for (std::size_t i = 0; i < kept_; ++i) {
            out.add(times_[i], kept_slots_[i], values_[i].view());
            at_[kept_slots_[i]] = none;
        }
        kept_ = 0;
    }

private:
    static constexpr std::uint32_t none = UINT32_MAX;

    std::uint32_t slots_;
    std::vector<std::uint32_t> at_;  // per slot: its index among the kept, or none
    std::vector<HeldValue> values_;  // kept values; their buffers are reused
    std::vector<std::uint64_t> times_;
    std::vector<std::uint32_t> kept_slots_;
    std::size_t kept_ = 0;
    std::string scratch_;
};

// A chunk scan's side of the values held when a window opens: with
// keeping, the changes before the start are held until the first change
// inside the window, and packed just before it or when a run ends.
class BeforeWindow {
public:
    BeforeWindow(std::uint32_t slots, bool keeping) : held_(keeping ? slots : 0), keeping_(keeping) {}

    // Takes a change of a kept code at a time before the window's start.
    void before(std::uint64_t time, std::uint32_t slot, const vcd::Command& change) {
        if (keeping_ && !inside_) held_.hold(time, slot, change);
    }
    // Tells that a change inside the window follows: the first one packs
    // the values held into out before it.
    [[gnu::always_inline]] void inside(PackedChanges& out) {
        if (!inside_) [[unlikely]] {
            inside_ = true;
            held_.pack(out);
        }
    }
    // Packs the values held into out as a run ends.
    void end_piece(PackedChanges& out) { held_.pack(out); }

private:
    HeldBefore held_;
    bool keeping_;
    bool inside_ = false;  // a change inside the window was read
};

}  // namespace wavescan::values
