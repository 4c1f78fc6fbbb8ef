// The job that packs every kept change of a scan: extract's rows and
// compare's changes.
#pragma once

#include <cstddef>

#include "query/context.hpp"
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

    ChangeJob(const scan::SlotTable& slots, scan::Window window, const query::QueryContext& context)
        : slots_(&slots), window_(window), context_(context) {}

    void clear(Output& out) const { out.clear(); }
    bool full(const Output& out) const { return out.size() >= bytes_per_piece; }
    bool interrupted() const { return query::cancelled(context_); }
    const scan::SlotTable& slots() const { return *slots_; }
    scan::Window window() const { return window_; }

    // The scan of one chunk.
    struct Chunk {
        explicit Chunk(const ChangeJob&) {}
        [[gnu::always_inline]] void change(std::uint64_t time, std::uint32_t slot, const vcd::Command& cmd,
                                           Output& out) {
            out.add(time, slot, cmd);
        }
    };

private:
    const scan::SlotTable* slots_;
    scan::Window window_;
    query::QueryContext context_;
};

}  // namespace wavescan::ops
