// compare's collecting walk: every change of both files held, then each
// signal walked over its two lists. It serves files whose times go
// backwards, where the walk depends on the order of each list.
#include "ops/change_store.hpp"
#include "ops/compare_engine.hpp"
#include "ops/compare_walk.hpp"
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
        auto stream = query::start_query(source, compared, window, context);
        if (!stream) return err(stream.take_error());
        query::QueryRow row;
        for (;;) {
            auto got = stream.value()->next_row(row);
            if (!got) return err(got.take_error());
            if (!got.value()) break;
            table.append(static_cast<std::size_t>(row.request->position), row.time, row.value);
        }
    }
    if (auto s = query::verify_source(*source, context); !s) return err(s.take_error());
    return table;
}

}  // namespace

query::QueryStatus collecting_walk(const CompareInputs& in, CompareReport& report, std::uint8_t& failed_file) {
    failed_file = 1;
    auto changes1 = collect(in.source1, in.compared, in.options.window, in.context);
    if (!changes1) return err(changes1.take_error());
    failed_file = 2;
    auto changes2 = collect(in.source2, in.compared, in.options.window, in.context);
    if (!changes2) return err(changes2.take_error());
    failed_file = 0;
    for (std::size_t k = 0; k < in.compared.size(); ++k) {
        // Only this signal's changes are expanded, and they are freed here.
        const std::vector<TimedValue> list1 = changes1.value().take(k);
        const std::vector<TimedValue> list2 = changes2.value().take(k);
        auto found = compare_signal(in.signals[k].name, list1, list2, in.signals[k].logic, in.options.ignore_unknown,
                                    in.options.max_mismatches, in.context, report.mismatches);
        if (!found) return err(found.take_error());
        if (found.value() != 0) ++report.signals_with_mismatches;
    }
    return {};
}

}  // namespace wavescan::ops
