// The values requested signals hold when a window opens, for a scan whose
// pieces also carry the changes before the window's start: each signal's
// last such change read before the first change inside the window. Where
// times never decrease, that is its last change before the start.
#pragma once

#include <cstdint>
#include <vector>

#include "values/value.hpp"

namespace wavescan::values {

class InitialValues {
public:
    explicit InitialValues(std::uint32_t slots) : held_(slots) {}

    // Returns whether the window opened: changes before it count no more.
    bool opened() const noexcept { return opened_; }

    // Takes the changes of a piece read before the window opened, up to the
    // first at or past start; returns whether there was one: the window
    // opens before it.
    bool hold_before(const PackedChanges& changes, std::uint64_t start) {
        std::size_t offset = 0;
        PackedChanges::Change change;
        while (changes.read(offset, change)) {
            if (change.time >= start) return true;
            held_[change.slot].assign(change);
        }
        return false;
    }

    // Opens the window: packs the value each slot held into out at time, in
    // slot order; a slot that had no change yet has none.
    void open(std::uint64_t time, PackedChanges& out) {
        opened_ = true;
        for (std::uint32_t slot = 0; slot < held_.size(); ++slot) {
            if (!held_[slot].empty()) out.add(time, slot, held_[slot].view());
        }
    }

private:
    std::vector<HeldValue> held_;
    bool opened_ = false;
};

}  // namespace wavescan::values
