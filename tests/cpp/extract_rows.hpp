// extract's rows collected into a vector, for tests that compare whole
// answers: the module streams them instead.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ops/operations.hpp"
#include "values/value.hpp"
#include "support/shared_text.hpp"

namespace wavescan_test_rows {

// One value change of a requested signal. Rows of one signal share its name.
struct ChangeRow {
    std::string value;  // the display text
    wavescan::support::SharedText signal;
    std::uint64_t position = 0;  // of the name in the caller's request list
    std::uint64_t time = 0;
    bool initial = false;  // the value held at the window's start, not a change
};

// Collects the rows of extract_each.
class RowCollector final : public wavescan::ops::RowSink {
public:
    void accept(const wavescan::ops::RowBatch& batch) override {
        batch.for_each([&](const wavescan::scan::RequestedName& name, std::uint64_t time,
                           const wavescan::values::ValueView& value) {
            rows.push_back({wavescan::values::display_text(value), name.name, name.position, time, batch.initial()});
        });
    }
    std::vector<ChangeRow> rows;
};

// Returns every change of the named signals inside the window, in file order.
inline wavescan::ops::OpResult<std::vector<ChangeRow>> extract(const std::string& path,
                                                                const std::vector<std::string>& signals,
                                                                wavescan::ops::TimeBounds window,
                                                                const wavescan::ops::RunOptions& run = {},
                                                                bool initial = false) {
    RowCollector collector;
    if (auto done = wavescan::ops::extract_each(path, signals, window, collector, run, initial); !done) {
        return wavescan::support::err(done.take_error());
    }
    return std::move(collector.rows);
}

}  // namespace wavescan_test_rows
