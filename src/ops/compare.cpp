// compare: two files signal by signal over the signals both declare.
#include <algorithm>
#include <unordered_set>

#include "opened/opened_source.hpp"
#include "ops/change_store.hpp"
#include "ops/compare_walk.hpp"
#include "ops/operations.hpp"
#include "query/query_stream.hpp"
#include "query/source_check.hpp"

namespace wavescan::ops {

using support::err;

namespace {

// Runs one query over the compared names and files each row under its name,
// then re-checks the file.
support::Result<ChangeStore, query::QueryError> collect(const opened::SourceRef& source,
                                                        const std::vector<std::string>& compared,
                                                        query::TimeWindow window,
                                                        const query::QueryContext& context) {
    // The compared names are distinct, so a row's request position is its slot.
    ChangeStore table(compared.size());
    {
        // The stream lives in this inner block, so it is destroyed before verify_source runs on
        // the same file.
        auto stream = query::start_query(source, compared, window, context);
        if (!stream) return err(stream.take_error());
        query::QueryRow row;
        for (;;) {
            // next_row has three outcomes: an error, false once the rows are used up, or true with
            // row filled in.
            auto got = stream.value()->next_row(row);
            if (!got) return err(got.take_error());
            if (!got.value()) break;
            table.append(static_cast<std::size_t>(row.request->position), row.time, row.value);
        }
    }
    // A file that fails this check yields no table, even though all its rows were read.
    if (auto s = query::verify_source(*source, context); !s) return err(s.take_error());
    return table;
}

// The part of compare that runs under the query context. On failure,
// failed_file is the position (1 or 2) of the file the failing step read,
// or 0 when it read neither.
support::Result<CompareReport, query::QueryError> run_compare(const opened::SourceRef& source1,
                                                              const opened::SourceRef& source2,
                                                              const CompareOptions& options,
                                                              const query::QueryContext& context,
                                                              std::uint8_t& failed_file) {
    if (auto s = query::check_interrupt(context); !s) return err(s.take_error());
    const auto& signals1 = source1->header.catalog.signals();
    const auto& signals2 = source2->header.catalog.signals();
    // The sets hold views of the catalogs' own strings, so no name is copied. They are valid only
    // while both sources stay open, which the caller's references ensure.
    std::unordered_set<std::string_view> names1, names2;
    names1.reserve(signals1.size());
    names2.reserve(signals2.size());
    for (const auto& e : signals1) names1.insert(*e.name);
    for (const auto& e : signals2) names2.insert(*e.name);

    CompareReport report;
    for (const auto& e : signals1) {
        (names2.contains(*e.name) ? report.common_signals : report.signals_only_in_file1).push_back(*e.name);
    }
    // Names found in one file only keep their catalog's order; just the common names are sorted
    // below.
    for (const auto& e : signals2) {
        if (!names1.contains(*e.name)) report.signals_only_in_file2.push_back(*e.name);
    }
    // This order carries over to compared, and so to the order in which signals are walked and
    // their mismatches are recorded.
    std::sort(report.common_signals.begin(), report.common_signals.end());

    std::vector<std::string> compared;
    // An empty request means every common signal.
    if (options.signals.empty()) {
        compared = report.common_signals;
    } else {
        const std::unordered_set<std::string_view> wanted(options.signals.begin(), options.signals.end());
        // Walking the common names instead of the requested ones keeps the sorted order, makes
        // repeated requests harmless and leaves out names that either file lacks. With a, b and c
        // in common, a request for c, a, a and x compares a and then c.
        for (const std::string& name : report.common_signals) {
            if (wanted.contains(name)) compared.push_back(name);
        }
    }
    if (auto s = query::check_interrupt(context); !s) return err(s.take_error());
    // The number of signals is checked before either file is queried, while failed_file still
    // names no file.
    if (auto s = query::check_signal_count(context, compared.size()); !s) return err(s.take_error());

    // failed_file is set before each step that reads a file, so an early return already carries
    // the right position. File 1 is collected whole before file 2 is started, so when both would
    // fail, file 1's error is the one reported.
    failed_file = 1;
    auto changes1 = collect(source1, compared, options.window, context);
    if (!changes1) return err(changes1.take_error());
    failed_file = 2;
    auto changes2 = collect(source2, compared, options.window, context);
    if (!changes2) return err(changes2.take_error());
    failed_file = 0;

    const catalog::SignalCatalog& catalog1 = source1->header.catalog;
    const catalog::SignalCatalog& catalog2 = source2->header.catalog;
    for (std::size_t k = 0; k < compared.size(); ++k) {
        // The lookups are dereferenced unchecked because each compared name came from
        // common_signals and is therefore in both catalogs. The two entries can still differ in
        // logic_type, so both types are handed to compare_signal.
        const catalog::SignalEntry& entry1 = catalog1.entry(*catalog1.lookup(compared[k]));
        const catalog::SignalEntry& entry2 = catalog2.entry(*catalog2.lookup(compared[k]));
        const support::SharedText& name = entry1.name;
        // Only this signal's changes are expanded, and they are freed here.
        const std::vector<TimedValue> list1 = changes1.value().take(k);
        const std::vector<TimedValue> list2 = changes2.value().take(k);
        // New records are appended to the shared report.mismatches, which leaves them grouped by
        // signal in compared order.
        auto found = compare_signal(name, list1, list2, {entry1.logic_type, entry2.logic_type}, options.ignore_unknown,
                                    options.max_mismatches, context, report.mismatches);
        if (!found) return err(found.take_error());
        // A signal counts once here, however many mismatches it has.
        if (found.value() != 0) ++report.signals_with_mismatches;
    }

    if (auto s = query::check_interrupt(context); !s) return err(s.take_error());
    // collect checked each file right after reading it, but file 1 may have changed while file 2
    // was read, and either may have changed during the walk. Both are checked again so that a
    // report is returned only if they still pass at the end.
    failed_file = 1;
    if (auto s = query::verify_source(*source1, context); !s) return err(s.take_error());
    failed_file = 2;
    if (auto s = query::verify_source(*source2, context); !s) return err(s.take_error());
    failed_file = 0;
    if (auto s = query::check_interrupt(context); !s) return err(s.take_error());

    report.total_mismatches = report.mismatches.size();
    // Only recorded mismatches decide the result: signals that one file lacks are listed in the
    // report but do not make it fail.
    report.passed = report.total_mismatches == 0;
    return report;
}

}  // namespace

OpResult<CompareReport> compare(const std::string& file1, const std::string& file2, const CompareOptions& options) {
    auto source1 = opened::open_source(file1);
    if (!source1) return err(source1.take_error().in_file(1));
    auto source2 = opened::open_source(file2);
    if (!source2) return err(source2.take_error().in_file(2));
    const query::QueryContext context;
    std::uint8_t failed_file = 0;
    auto report = run_compare(source1.value(), source2.value(), options, context, failed_file);
    // A failed_file of 0 is passed on too, for errors such as an interruption that belong to
    // neither file.
    if (!report) return err(query::to_app_error(report.take_error()).in_file(failed_file));
    return report.take();
}

}  // namespace wavescan::ops
