// The job that packs every kept change of a scan: extract's rows and
// compare's changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/held_before.hpp"
#include "query/value.hpp"
#include "scan/kernel.hpp"

namespace wavescan::ops {

// Packs the changes of the slots' codes inside the window.
class ChangeJob {
public:
    using Output = query::PackedChanges;
    static constexpr bool every_change = false;

    // Packed bytes of one piece: the consumer starts on a chunk's changes
    // before the chunk is read to its end, and unconsumed changes stay small.
    static constexpr std::size_t bytes_per_piece = 256 * 1024;

    // With keep_before, the changes before the window's start are packed
    // too, up to the first change inside it that the chunk's scan reads:
    // each signal's last one of each piece (see query::HeldBefore). They
    // tell what each signal held when the window opened.
    // slots is the number of the scan's slots.
    explicit ChangeJob(std::uint32_t slots, bool keep_before = false) : slots_(slots), keep_before_(keep_before) {}

    void clear(Output& out) const { out.clear(); }
    bool full(const Output& out) const { return out.size() >= bytes_per_piece; }

    // The scan of one chunk.
    struct Chunk {
        explicit Chunk(const ChangeJob& job)
            : held(job.keep_before_ ? job.slots_ : 0), keeping(job.keep_before_) {}
        [[gnu::always_inline]] void change(std::uint64_t time, std::uint32_t slot, const vcd::Command& cmd,
                                           Output& out) {
            if (!inside) [[unlikely]] {
                inside = true;
                held.pack(out);
            }
            out.add(time, slot, cmd);
        }
        void before(std::uint64_t time, std::uint32_t slot, const vcd::Command& cmd, Output&) {
            if (!inside && keeping) held.hold(time, slot, cmd);
        }
        void end_piece(Output& out) { held.pack(out); }

        query::HeldBefore held;
        bool keeping = false;
        bool inside = false;  // a change inside the window was read
    };

private:
    std::uint32_t slots_;
    bool keep_before_;
};

}  // namespace wavescan::ops
