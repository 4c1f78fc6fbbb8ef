// find: the time at which one signal takes a value for the N-th time.
#include "opened/opened_source.hpp"
#include "ops/find_target.hpp"
#include "ops/operations.hpp"
#include "query/query_stream.hpp"

namespace wavescan::ops {

using support::AppError;
using support::err;

namespace {

// The time and value of the change that matched.
struct Match {
    std::uint64_t time = 0;
    query::QueryValue value;
};

// Runs the search over an opened source; the target is already parsed.
support::Result<std::optional<Match>, query::QueryError> run_find(
    const opened::SourceRef& source, const std::string& signal, const std::string& target,
    std::uint64_t occurrence, TimeBounds window, const query::QueryContext& context) {
    auto stream = query::start_query(source, {signal}, window, context);
    if (!stream) return err(stream.take_error());
    std::uint64_t matches = 0;
    std::string text;
    query::QueryRow row;
    for (;;) {
        auto got = stream.value()->next_row(row);
        if (!got) return err(got.take_error());
        if (!got.value()) return std::optional<Match>();
        text.clear();
        query::append_match_text(row.value, text);
        if (text != target || ++matches < occurrence) continue;
        if (auto s = stream.value()->finish_query(); !s) return err(s.take_error());
        return std::optional<Match>(Match{row.time, std::move(row.value)});
    }
}

}  // namespace

OpResult<FindReport> find(const std::string& path, const std::string& signal, const std::string& value,
                          std::uint64_t occurrence, TimeBounds window, const RunOptions& run) {
    const std::string target = target_match_text(value);
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    if (occurrence == 0) return err(AppError::invalid_occurrence());
    const query::QueryContext context = run.query_context();
    if (auto s = query::check_interrupt(context); !s) return err(query::to_app_error(s.take_error()));
    if (!source.value()->header.catalog.lookup(signal)) return err(AppError::signal_not_found(signal));
    auto found = run_find(source.value(), signal, target, occurrence, window, context);
    if (!found) return err(query::to_app_error(found.take_error()));
    FindReport report;
    report.signal = signal;
    if (!found.value()) return report;
    const Match& match = *found.value();
    report.found = true;
    report.time = match.time;
    report.value = query::display_text(match.value);
    return report;
}

}  // namespace wavescan::ops
