// The job that packs every kept change of a scan: extract's rows and
// compare's changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/held_before.hpp"
#include "values/value.hpp"
#include "scan/kernel.hpp"

namespace wavescan::ops {

// Packs the changes of the slots' codes inside the window.
class ChangeJob {
public:
    using Output = values::PackedChanges;
    static constexpr bool every_change = false;

    // Packed bytes of one piece: the consumer starts on a chunk's changes
    // before the chunk is read to its end, and unconsumed changes stay small.
    static constexpr std::size_t bytes_per_piece = 256 * 1024;

    // With keep_before, the changes before the window's start are packed
    // too, up to the first change inside it that the chunk's scan reads:
    // each signal's last one of each piece (see values::HeldBefore). They
    // tell what each signal held when the window opened.
    // slots is the number of the scan's slots.
    explicit ChangeJob(std::uint32_t slots, bool keep_before = false) : slots_(slots), keep_before_(keep_before) {}

    void clear(Output& out) const { out.clear(); }
    bool full(const Output& out) const { return out.size() >= bytes_per_piece; }

    // The scan of one chunk.
    struct Chunk {
        explicit Chunk(const ChangeJob& job) : held(job.slots_, job.keep_before_) {}
        [[gnu::always_inline]] void change(std::uint64_t time, std::uint32_t slot, const vcd::Command& cmd,
                                           Output& out) {
            held.inside(out);
            out.add(time, slot, cmd);
        }
        void before(std::uint64_t time, std::uint32_t slot, const vcd::Command& cmd, Output&) {
            held.before(time, slot, cmd);
        }
        void end_piece(Output& out) { held.end_piece(out); }

        values::BeforeWindow held;
    };

private:
    std::uint32_t slots_;
    bool keep_before_;
};

}  // namespace wavescan::ops
