// find: the time at which one signal takes a value for the N-th time.
// Workers look for matches inside each piece of the body; the pieces are
// taken in file order until the N-th match.
#include "opened/opened_source.hpp"
#include "ops/find_target.hpp"
#include "ops/operations.hpp"
#include "scan/body_scan.hpp"

namespace wavescan::ops {

using support::AppError;
using support::err;

namespace {

// The matches of a piece, in file order.
struct FindPart {
    values::PackedChanges matches;
    std::uint64_t count = 0;
};

// Looks for the target's matches inside each piece.
class FindJob {
public:
    using Output = FindPart;
    static constexpr bool every_change = false;

    // Match bytes of one piece at most.
    static constexpr std::size_t bytes_per_piece = 256 * 1024;

    FindJob(const FindTarget& target, std::uint64_t occurrence) : target_(&target), occurrence_(occurrence) {}

    void clear(Output& out) const {
        out.matches.clear();
        out.count = 0;
    }
    // A piece that holds the occurrence-th match, counting from its start,
    // is handed over at once: a scan on the calling thread stops there.
    bool full(const Output& out) const {
        return out.count >= occurrence_ || out.matches.size() >= bytes_per_piece;
    }

    // The scan of one chunk.
    class Chunk {
    public:
        explicit Chunk(const FindJob& job) : target_(*job.target_) {}
        void change(std::uint64_t time, std::uint32_t slot, const vcd::Command& cmd, Output& out) {
            if (!target_.matches(cmd, scratch_)) return;
            out.matches.add(time, slot, cmd);
            ++out.count;
        }

    private:
        const FindTarget& target_;
        std::string scratch_;
    };

private:
    const FindTarget* target_;
    std::uint64_t occurrence_;
};

}  // namespace

OpResult<FindReport> find(const std::string& path, const std::string& signal, const std::string& value,
                          std::uint64_t occurrence, TimeBounds window, const RunOptions& run) {
    auto parsed = FindTarget::parse(value);
    if (!parsed) return err(AppError::invalid_target(parsed.take_error()));
    const FindTarget target = parsed.take();
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    if (occurrence == 0) return err(AppError::invalid_occurrence());
    const scan::CallContext context = run.call_context();
    if (auto s = scan::check_interrupt(context); !s) return err(s.take_error());
    if (!source.value()->header.catalog.lookup(signal)) return err(AppError::signal_not_found(signal));
    auto resolved = scan::resolve_signals(source.value()->header.catalog, {signal});
    if (!resolved) return err(resolved.take_error());
    auto scan = scan::BodyScan<FindJob>::start(source.take(), context, {&resolved.value().slots, window.window()},
                                                FindJob(target, occurrence));
    if (!scan) return err(scan.take_error());
    FindReport report;
    report.signal = signal;
    std::uint64_t seen = 0;
    for (;;) {
        auto piece = scan.value()->next();
        if (!piece) return err(piece.take_error());
        if (!piece.value()) return report;
        const FindPart& part = piece.value()->out;
        if (part.count < occurrence - seen) {
            seen += part.count;
            continue;
        }
        std::size_t offset = 0;
        values::PackedChanges::Change match;
        for (std::uint64_t k = occurrence - seen; k != 0; --k) part.matches.read(offset, match);
        report.found = true;
        report.time = match.time;
        report.value = values::display_text(match.value());
        if (auto s = scan.value()->finish(); !s) return err(s.take_error());
        return report;
    }
}

}  // namespace wavescan::ops
