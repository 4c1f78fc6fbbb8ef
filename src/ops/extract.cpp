// extract: every change of the named signals inside the window, in file order.
#include "opened/opened_source.hpp"
#include "ops/operations.hpp"
#include "query/query_stream.hpp"

namespace wavescan::ops {

using support::err;

support::Status<support::AppError> extract_each(const std::string& path, const std::vector<std::string>& signals,
                                                TimeBounds window, RowSink& sink, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    const query::QueryContext context = run.query_context();
    auto stream = query::start_query(source.take(), signals, window, context);
    if (!stream) return err(query::to_app_error(stream.take_error()));
    query::QueryRow row;
    for (;;) {
        auto got = stream.value()->next_row(row);
        if (!got) return err(query::to_app_error(got.take_error()));
        if (!got.value()) return {};
        sink.accept(row);
    }
}

namespace {

// Collects the rows into a vector.
class RowCollector final : public RowSink {
public:
    void accept(const query::QueryRow& row) override {
        if (rows.empty()) rows.reserve(4);
        rows.push_back({row.value, row.request->name, row.request->position, row.time});
    }
    std::vector<ChangeRow> rows;
};

}  // namespace

OpResult<std::vector<ChangeRow>> extract(const std::string& path, const std::vector<std::string>& signals,
                                         TimeBounds window, const RunOptions& run) {
    RowCollector collector;
    if (auto done = extract_each(path, signals, window, collector, run); !done) return err(done.take_error());
    return std::move(collector.rows);
}

}  // namespace wavescan::ops
