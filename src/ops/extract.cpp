// extract: every change of the named signals inside the window, in file order.
#include "opened/opened_source.hpp"
#include "ops/change_job.hpp"
#include "ops/operations.hpp"
#include "query/body_scan.hpp"

namespace wavescan::ops {

using support::err;

support::Status<support::AppError> extract_each(const std::string& path, const std::vector<std::string>& signals,
                                                TimeBounds window, RowSink& sink, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    const query::QueryContext context = run.query_context();
    if (auto s = query::check_interrupt(context); !s) return s;
    auto resolved = query::resolve_signals(source.value()->header.catalog, signals);
    if (!resolved) return err(resolved.take_error());
    const query::ResolvedSignals& names = resolved.value();
    auto scan = query::BodyScan<ChangeJob>::start(source.take(), context,
                                                  ChangeJob(names.slots, window.window(), context));
    if (!scan) return err(scan.take_error());
    for (;;) {
        auto piece = scan.value()->next();
        if (!piece) return err(piece.take_error());
        if (!piece.value()) return {};
        if (!piece.value()->out.empty()) sink.accept(RowBatch(piece.value()->out, names.names));
    }
}

namespace {

// Collects the rows into a vector.
class RowCollector final : public RowSink {
public:
    void accept(const RowBatch& batch) override {
        batch.for_each([this](const query::RequestedName& name, std::uint64_t time, const query::ValueView& value) {
            rows.push_back({query::display_text(value), name.name, name.position, time});
        });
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
