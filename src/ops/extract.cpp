// extract: every change of the named signals inside the window, in file order.
#include "opened/opened_source.hpp"
#include "ops/operations.hpp"
#include "query/query_stream.hpp"

namespace wavescan::ops {

using support::err;

OpResult<std::vector<ChangeRow>> extract(const std::string& path, const std::vector<std::string>& signals,
                                         TimeBounds window) {
    auto source = opened::open_source(path);
    if (!source) return err(source.take_error());
    const query::QueryContext context;
    auto stream = query::start_query(source.take(), signals, {window.start, window.end}, context);
    if (!stream) return err(query::to_app_error(stream.take_error()));
    std::vector<ChangeRow> rows;
    query::QueryRow row;
    for (;;) {
        auto got = stream.value()->next_row(row);
        if (!got) return err(query::to_app_error(got.take_error()));
        if (!got.value()) break;
        if (rows.empty()) rows.reserve(4);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace wavescan::ops
