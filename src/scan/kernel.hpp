// The scan kernel: one loop that reads a body's commands, keeps the time,
// applies the window and the requested codes, and pushes each kept change
// to a job's visitor, inlined. The same loop serves a scan on the calling
// thread and every worker of a parallel scan.
//
// A job provides:
// - Output: what one piece of a scan collects, reused from piece to piece;
// - void clear(Output&) const, and bool full(const Output&) const, which
//   hands a piece over before its stretch ends (so that the consumer starts
//   early and memory stays bounded);
// - static constexpr bool every_change: true for a job that gets every
//   change (at slot 0) and every time, with no window; otherwise the scan's
//   ScanFilter says which changes it gets;
// - Chunk, built from the job for each scan of a chunk, with
//   void change(std::uint64_t time, std::uint32_t slot, const vcd::Command&, Output&)
//   and, optionally, void time(std::uint64_t time, Output&) for each time
//   read, void before(std::uint64_t time, std::uint32_t slot, const
//   vcd::Command&, Output&) for each change of a kept code at a time before
//   the window's start, and void end_piece(Output&) each time a run ends
//   (the output is then handed over, or the scan ends).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vcd/command.hpp"
#include "vcd/parser.hpp"

namespace wavescan::scan {

// Commands read between two interruption checks of a scan.
constexpr std::uint64_t check_interval = 4096;

// The inclusive window of times whose changes a scan keeps. The scan ends
// at the first time past end.
struct Window {
    std::uint64_t start = 0;
    std::uint64_t end = UINT64_MAX;
};

// The identifier codes a scan keeps, each mapped to a dense slot.
class SlotTable {
public:
    static constexpr std::uint32_t none = UINT32_MAX;
    // Codes below this index a flat table; larger ones a hash map.
    static constexpr std::uint64_t flat_limit = std::uint64_t{1} << 20;

    SlotTable() = default;
    // Maps each code of codes to its index; the flat table reaches at least
    // to reach, so that the test per change nearly always takes it.
    SlotTable(std::span<const std::uint64_t> codes, std::uint64_t reach);

    // Returns the slot of code, or none.
    std::uint32_t slot(std::uint64_t code) const noexcept {
        if (code < flat_.size()) return flat_[code];
        if (large_.empty()) return none;
        const auto it = large_.find(code);
        return it == large_.end() ? none : it->second;
    }
    // Returns the number of slots.
    std::uint32_t size() const noexcept { return size_; }
    // Returns the flat table of small codes and whether any code lies beyond it.
    std::span<const std::uint32_t> flat() const noexcept { return flat_; }
    bool has_large() const noexcept { return !large_.empty(); }

private:
    std::vector<std::uint32_t> flat_;
    std::unordered_map<std::uint64_t, std::uint32_t> large_;
    std::uint32_t size_ = 0;
};

inline SlotTable::SlotTable(std::span<const std::uint64_t> codes, std::uint64_t reach)
    : size_(static_cast<std::uint32_t>(codes.size())) {
    std::uint64_t top = reach < flat_limit ? reach : 0;
    for (const std::uint64_t code : codes) {
        if (code < flat_limit && code > top) top = code;
    }
    flat_.assign(static_cast<std::size_t>(top) + 1, none);
    for (std::uint32_t s = 0; s < size_; ++s) {
        const std::uint64_t code = codes[s];
        if (code < flat_limit) {
            flat_[static_cast<std::size_t>(code)] = s;
        } else {
            large_.emplace(code, s);
        }
    }
}

// What a scan keeps and what cancels it: inputs of the scan, which every
// job of it shares.
struct ScanFilter {
    ScanFilter() = default;
    ScanFilter(const SlotTable* kept, Window kept_window) : slots(kept), window(kept_window) {}

    // The codes kept, each with its slot; unused when the job takes every
    // change. Must outlive the scan.
    const SlotTable* slots = nullptr;
    Window window;
    // Set when the call is being cancelled; a scan's workers ask it every
    // check_interval commands. May be null.
    const std::atomic<bool>* cancel = nullptr;

    // Returns whether the call is being cancelled.
    bool cancelled() const noexcept { return cancel && cancel->load(std::memory_order_relaxed); }
};

// Why a run of the kernel returned.
enum class Event : std::uint8_t {
    Full,         // the job's output is full; the scan goes on at the next run
    Crossed,      // the last command read made the reader pass a later chunk's start; it is held
    EndOfData,    // the reader found no more bytes
    Failed,       // the parser failed; its error is in the parser
    Stopped,      // a time past the window's end was read
    Interrupted,  // the watch asked to stop
};

// The state of one scan of a chunk (or of a whole body): its parser, the
// current time, the command held across a crossing, the counters.
template <class Job>
class ChunkScanner {
public:
    using Output = typename Job::Output;

    ChunkScanner(const ScanFilter& filter, const Job& job, vcd::Parser& parser)
        : filter_(filter), job_(job), parser_(parser), chunk_(job) {}

    // Reads commands into out until an event. watch is asked after each
    // command whether the reader crossed a chunk start (crossed()), and every
    // check_interval commands whether to stop (stop()).
    template <class Watch>
    Event run(Output& out, Watch& watch) {
        const Event event = read(out, watch);
        if constexpr (requires { chunk_.end_piece(out); }) chunk_.end_piece(out);
        return event;
    }

    // Returns whether a $dumpvars, $dumpall, $dumpon or $dumpoff block is open.
    bool block_open() const noexcept { return block_open_; }
    // Returns the command held after a crossing, and whether it was read.
    const vcd::Command& held() const noexcept { return cmd_; }
    bool held_read() const noexcept { return got_; }
    // Returns the last time read (0 before any).
    std::uint64_t now() const noexcept { return now_; }

private:
    template <class Watch>
    Event read(Output& out, Watch& watch);

    const ScanFilter& filter_;
    const Job& job_;
    vcd::Parser& parser_;
    typename Job::Chunk chunk_;
    vcd::Command cmd_;
    bool got_ = false;
    bool holding_ = false;  // cmd_ was read and not yet taken
    bool block_open_ = false;
    std::uint64_t now_ = 0;
    std::uint64_t commands_ = 0;
};

template <class Job>
template <class Watch>
Event ChunkScanner<Job>::read(Output& out, Watch& watch) {
    // What every change is tested against, in locals: stores through the
    // job's output may alias anything, and would make members be read again.
    std::span<const std::uint32_t> flat;
    const SlotTable* slots = nullptr;
    Window window;
    if constexpr (!Job::every_change) {
        slots = filter_.slots;
        flat = slots->flat();
        window = filter_.window;
    }
    const bool large = slots && slots->has_large();
    std::uint64_t now = now_;
    for (;;) {
        if (!holding_) {
            got_ = parser_.next(cmd_);
            if (watch.crossed()) {
                holding_ = true;
                now_ = now;
                return Event::Crossed;
            }
        }
        holding_ = false;
        if (!got_) {
            now_ = now;
            return parser_.error() ? Event::Failed : Event::EndOfData;
        }
        if (++commands_ % check_interval == 0 && watch.stop()) {
            now_ = now;
            return Event::Interrupted;
        }
        switch (cmd_.kind) {
            case vcd::CommandKind::Timestamp:
                now = cmd_.time;
                if constexpr (requires { chunk_.time(now, out); }) chunk_.time(now, out);
                if constexpr (!Job::every_change) {
                    if (now > window.end) {
                        now_ = now;
                        return Event::Stopped;
                    }
                }
                break;
            case vcd::CommandKind::ScalarChange:
            case vcd::CommandKind::VectorChange:
            case vcd::CommandKind::RealChange:
            case vcd::CommandKind::StringChange:
                if constexpr (Job::every_change) {
                    chunk_.change(now, 0, cmd_, out);
                } else {
                    const std::uint64_t code = cmd_.id;
                    const std::uint32_t slot = code < flat.size() ? flat[code]
                                               : large               ? slots->slot(code)
                                                                     : SlotTable::none;
                    if (slot == SlotTable::none) break;
                    if (now < window.start) {
                        if constexpr (requires { chunk_.before(now, slot, cmd_, out); }) {
                            chunk_.before(now, slot, cmd_, out);
                        }
                        break;
                    }
                    chunk_.change(now, slot, cmd_, out);
                }
                break;
            case vcd::CommandKind::Begin: block_open_ = true; break;
            case vcd::CommandKind::End: block_open_ = false; break;
            default: break;
        }
        if (job_.full(out)) {
            now_ = now;
            return Event::Full;
        }
    }
}

}  // namespace wavescan::scan
