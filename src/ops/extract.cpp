// extract: every change of the named signals inside the window, in file order.
#include "opened/opened_source.hpp"
#include "ops/change_job.hpp"
#include "ops/operations.hpp"
#include "scan/body_scan.hpp"
#include "values/initial_values.hpp"

namespace wavescan::ops {

using support::err;

support::Status<support::AppError> extract_each(const std::string& path, const std::vector<std::string>& signals,
                                                TimeBounds window, RowSink& sink, const RunOptions& run,
                                                bool initial) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    const scan::CallContext context = run.call_context();
    if (auto s = scan::check_interrupt(context); !s) return s;
    auto resolved = scan::resolve_signals(source.value()->header.catalog, signals);
    if (!resolved) return err(resolved.take_error());
    const scan::ResolvedSignals& names = resolved.value();
    // Values held at a start of 0 would be changes before the body's first time: there are none.
    const std::uint64_t start = window.start.value_or(0);
    const bool with_initial = initial && start > 0;
    auto scan = scan::BodyScan<ChangeJob>::start(source.take(), context, {&names.slots, window.window()},
                                                  ChangeJob(names.slots.size(), with_initial));
    if (!scan) return err(scan.take_error());
    values::InitialValues held(with_initial ? names.slots.size() : 0);
    values::PackedChanges opening;
    auto open = [&] {
        held.open(start, opening);
        if (!opening.empty()) sink.accept(RowBatch(opening, names.names, 0, true));
    };
    for (;;) {
        auto piece = scan.value()->next();
        if (!piece) return err(piece.take_error());
        if (!piece.value()) break;
        const values::PackedChanges& changes = piece.value()->out;
        if (with_initial && !held.opened() && held.hold_before(changes, start)) open();
        // The changes before the start went into the values held.
        if (!changes.empty()) sink.accept(RowBatch(changes, names.names, with_initial ? start : 0));
    }
    if (with_initial && !held.opened()) open();
    return {};
}

}  // namespace wavescan::ops
