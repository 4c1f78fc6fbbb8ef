// compare's collecting walk: every change of both files held, each signal's
// in a packed list of its own, then each signal walked over its two lists.
// It serves files whose times go backwards, where the walk depends on the
// order of each list.
#include "ops/change_job.hpp"
#include "ops/compare/engine.hpp"
#include "scan/body_scan.hpp"
#include "scan/resolution.hpp"

namespace wavescan::ops {

using support::err;

namespace {

// Every change of each compared signal of one file, in file order.
using ChangeLists = std::vector<values::PackedChanges>;

// Scans one file and files each change under every compared name that
// carries its code. The scan proves the file it read; compare proves both
// paths once at its end.
support::Result<ChangeLists, support::AppError> collect(const opened::SourceRef& source,
                                                        const std::vector<std::string>& compared,
                                                        scan::Window window, const scan::CallContext& context,
                                                        CompareReport::End& end) {
    ChangeLists lists(compared.size());
    {
        auto names = scan::resolve_signals(source->header.catalog, compared);
        if (!names) return err(names.take_error());
        auto scan = scan::BodyScan<ChangeJob>::start(source, context, {&names.value().slots, window},
                                                      ChangeJob(names.value().slots.size()), scan::ScanPlace::Auto,
                                                      scan::EndCheck::Handle);
        if (!scan) return err(scan.take_error());
        for (;;) {
            auto piece = scan.value()->next();
            if (!piece) return err(piece.take_error());
            if (!piece.value()) break;
            std::size_t offset = 0;
            values::PackedChanges::Change change;
            while (piece.value()->out.read(offset, change)) {
                for (const scan::RequestedName& name : names.value().names[change.slot]) {
                    lists[name.position].add(change.time, 0, change.value());
                }
            }
        }
        end = {scan.value()->last_time(), scan.value()->read_to_end()};
    }
    return lists;
}

}  // namespace

scan::CallStatus collecting_walk(const CompareInputs& in, CompareReport& report, std::uint8_t& failed_file) {
    const scan::Window window = in.options.window.window();
    failed_file = 1;
    auto changes1 = collect(in.source1, in.compared, window, in.context, report.end1);
    if (!changes1) return err(changes1.take_error());
    failed_file = 2;
    auto changes2 = collect(in.source2, in.compared, window, in.context, report.end2);
    if (!changes2) return err(changes2.take_error());
    failed_file = 0;
    for (std::size_t k = 0; k < in.compared.size(); ++k) {
        auto found = compare_signal(in.signals[k].name, changes1.value()[k], changes2.value()[k], in.signals[k].logic,
                                    in.options.ignore_unknown, in.options.max_mismatches, in.context,
                                    report.mismatches);
        if (!found) return err(found.take_error());
        if (found.value() != 0) ++report.signals_with_mismatches;
        // This signal's changes are freed once walked.
        changes1.value()[k] = values::PackedChanges();
        changes2.value()[k] = values::PackedChanges();
    }
    return {};
}

}  // namespace wavescan::ops
