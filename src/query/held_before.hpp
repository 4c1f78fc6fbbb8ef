// What a chunk's scan keeps of the changes before a window's start: each
// signal's last one, until the scan reads its first change inside the
// window. They are packed into the piece's output when a run ends, or just
// before that first change, so that a consumer gets one per signal and
// piece, however many there were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/value.hpp"
#include "vcd/command.hpp"

namespace wavescan::query {

class HeldBefore {
public:
    // Keeps nothing with slots 0.
    explicit HeldBefore(std::uint32_t slots) : held_(slots), times_(slots) {}

    void hold(std::uint64_t time, std::uint32_t slot, const vcd::Command& change) {
        if (held_[slot].empty()) touched_.push_back(slot);
        held_[slot].assign(view_of(change, scratch_));
        times_[slot] = time;
    }

    // Packs each value kept into out, in the order the slots were first
    // kept, and forgets them.
    void pack(PackedChanges& out) {
        for (const std::uint32_t slot : touched_) {
            out.add(times_[slot], slot, held_[slot].view());
            held_[slot].clear();
        }
        touched_.clear();
    }

private:
    std::vector<HeldValue> held_;
    std::vector<std::uint64_t> times_;
    std::vector<std::uint32_t> touched_;
    std::string scratch_;
};

}  // namespace wavescan::query
