// compare: two files signal by signal over the signals both declare.
#include <algorithm>
#include <unordered_set>

#include "ops/compare/engine.hpp"
#include "ops/metadata.hpp"
#include "ops/operations.hpp"
#include "scan/source_check.hpp"

namespace wavescan::ops {

using support::err;

namespace {

// The part of compare that runs under the call context. On failure,
// failed_file is the position (1 or 2) of the file the failing step read,
// or 0 when it read neither.
support::Result<CompareReport, support::AppError> run_compare(const opened::SourceRef& source1,
                                                              const opened::SourceRef& source2,
                                                              const CompareOptions& options,
                                                              const scan::CallContext& context,
                                                              CompareWalk walk, const CompareTuning& tuning,
                                                              std::uint8_t& failed_file) {
    // observe is empty unless a caller sets it, and calling an empty std::function throws, hence
    // the test.
    auto observe = [&](ComparePoint point) {
        if (tuning.observe) tuning.observe(point);
    };
    if (auto s = scan::check_interrupt(context); !s) return err(s.take_error());
    const auto& signals1 = source1->header.catalog.signals();
    const auto& signals2 = source2->header.catalog.signals();
    // Both sets view strings owned by the catalogs, which the source references keep alive for the
    // whole call.
    std::unordered_set<std::string_view> names1, names2;
    names1.reserve(signals1.size());
    names2.reserve(signals2.size());
    for (const auto& e : signals1) names1.insert(*e.name);
    for (const auto& e : signals2) names2.insert(*e.name);

    CompareReport report;
    for (const auto& e : signals1) {
        (names2.contains(*e.name) ? report.common_signals : report.signals_only_in_file1).push_back(*e.name);
    }
    for (const auto& e : signals2) {
        if (!names1.contains(*e.name)) report.signals_only_in_file2.push_back(*e.name);
    }
    std::sort(report.common_signals.begin(), report.common_signals.end());

    std::vector<std::string> compared;
    if (options.signals.empty()) {
        compared = report.common_signals;
    } else {
        // Requested names serve only as a filter over the sorted common names, so their order and
        // repeats have no effect, and a name missing from either file is dropped without an error.
        const std::unordered_set<std::string_view> wanted(options.signals.begin(), options.signals.end());
        for (const std::string& name : report.common_signals) {
            if (wanted.contains(name)) compared.push_back(name);
        }
    }
    if (auto s = scan::check_interrupt(context); !s) return err(s.take_error());

    const catalog::SignalCatalog& catalog1 = source1->header.catalog;
    const catalog::SignalCatalog& catalog2 = source2->header.catalog;
    // Runs parallel to compared: signals[k] describes compared[k], and both walks index the two
    // lists with the same k.
    std::vector<ComparedSignal> signals;
    signals.reserve(compared.size());
    for (const std::string& name : compared) {
        // Every name here passed the membership test against both catalogs, so neither lookup can
        // come back empty.
        const catalog::SignalEntry& entry1 = catalog1.entry(*catalog1.lookup(name));
        const catalog::SignalEntry& entry2 = catalog2.entry(*catalog2.lookup(name));
        signals.push_back({entry1.name, {entry1.logic_type, entry2.logic_type}});
    }

    observe(ComparePoint::Opened);
    // CompareInputs holds references only, so compared and signals must stay alive and unchanged
    // until the walk returns.
    const CompareInputs inputs{source1, source2, compared, signals, options, context};
    bool collecting = walk == CompareWalk::Collecting;
    if (!collecting) {
        auto walked = lockstep_walk(inputs, tuning, report, failed_file);
        if (!walked) return err(walked.take_error());
        // The lockstep walk moves its records into report only when it reaches the end of both
        // files. After this outcome report still has no mismatches, so the collecting walk can
        // start from the beginning without counting anything twice.
        if (walked.value() == LockstepEnd::TimesWentBackwards) {
            observe(ComparePoint::FellBack);
            collecting = true;
        }
    }
    // A separate test rather than an else, because it serves both a call that asked for the
    // collecting walk and one that fell back to it.
    if (collecting) {
        if (auto s = collecting_walk(inputs, report, failed_file); !s) return err(s.take_error());
    }
    observe(ComparePoint::Walked);
    // Each walk's scans proved the files they read through their handles;
    // the paths are proved here, once each, after both files were read.
    if (auto s = scan::check_interrupt(context); !s) return err(s.take_error());
    // The position is set before each check, so a failure names the file whose path was being
    // checked, and it returns to 0 before the last interruption check, which concerns neither.
    failed_file = 1;
    if (auto s = scan::verify_source(*source1, context); !s) return err(s.take_error());
    failed_file = 2;
    if (auto s = scan::verify_source(*source2, context); !s) return err(s.take_error());
    failed_file = 0;
    if (auto s = scan::check_interrupt(context); !s) return err(s.take_error());

    // Counts the records kept, so where max_mismatches stopped a signal early, its later
    // differences are not in the total.
    report.total_mismatches = report.mismatches.size();
    report.passed = report.total_mismatches == 0;
    return report;
}

}  // namespace

// Opens file 1 before file 2, so if neither opens, the error names file 1. Everything after that
// runs in run_compare, which reports through failed_file which file an error belongs to.
OpResult<CompareReport> compare_with(const std::string& file1, const std::string& file2,
                                     const CompareOptions& options, const scan::CallContext& context,
                                     CompareWalk walk, const CompareTuning& tuning) {
    auto source1 = opened::open_source(file1, context.poll);
    if (!source1) return err(source1.take_error().in_file(1));
    auto source2 = opened::open_source(file2, context.poll);
    if (!source2) return err(source2.take_error().in_file(2));
    std::uint8_t failed_file = 0;
    auto report = run_compare(source1.value(), source2.value(), options, context, walk, tuning, failed_file);
    if (!report) return err(report.take_error().in_file(failed_file));
    // The timescales are filled in only for a finished report; they are reported side by side and
    // play no part in passed.
    report.value().timescale1 = timescale_of(*source1.value());
    report.value().timescale2 = timescale_of(*source2.value());
    return report.take();
}

// Runs the lockstep walk with default tuning, so no observer is called; the collecting walk is
// still used when a file's times go backwards.
OpResult<CompareReport> compare(const std::string& file1, const std::string& file2, const CompareOptions& options,
                                const RunOptions& run) {
    return compare_with(file1, file2, options, run.call_context(), CompareWalk::Lockstep);
}

}  // namespace wavescan::ops
