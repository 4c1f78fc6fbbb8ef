// Tables of a dump delivered as Arrow record batches while its body is
// scanned: the changes of extract, and one row per edge of a clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "opened/opened_source.hpp"
#include "ops/operations.hpp"
#include "ops/tables/arrow_c.hpp"
#include "scan/context.hpp"

namespace wavescan::ops::tables {

// A table read a batch at a time. The scan starts with the first batch.
class TableStream {
public:
    virtual ~TableStream() = default;
    // Writes the schema of the batches into out.
    virtual void schema(ArrowSchema* out) const = 0;
    // Writes the next batch into out, or marks out released at the end; on
    // failure out is left untouched and the rows not yet handed over are dropped.
    virtual support::Status<support::AppError> next(ArrowArray* out) = 0;
};

// What a table is read from: a source opened and its names resolved when
// the table was asked for, so that those errors come at once. Each stream
// scans the body afresh.
class TableRequest {
public:
    virtual ~TableRequest() = default;
    // Returns a stream that scans and polls as context says.
    virtual std::unique_ptr<TableStream> stream(const scan::CallContext& context) const = 0;
};

// Opens path and resolves signals for a stream of extract's rows: columns
// signal (dictionary of the requested names), time, value (the display
// text), value_uint (logic values of only 0 and 1 that fit 64 bits, of a
// signal declared at most 64 bits wide) and value_real (reals). With
// initial, the rows of the values held at the window's start come first,
// as extract_each gives them, and a column initial marks them.
OpResult<std::unique_ptr<TableRequest>> change_table(const std::string& path, const std::vector<std::string>& signals,
                                                     TimeBounds window, bool initial, const RunOptions& run = {});

// Which changes of the clock are edges.
enum class Edge : std::uint8_t { Rising, Falling, Both };

// Opens path and resolves signals and clock for a stream of one row per
// edge of the clock inside the window: columns time, then one per signal
// (its full name) with the display text the signal held just before the
// edge's time step, or at its end when at_step_end; null before the
// signal's first change. A rising edge is a change to 1 from 0, x or z; a
// falling one a change to 0 from 1, x or z.
OpResult<std::unique_ptr<TableRequest>> sample_table(const std::string& path, const std::vector<std::string>& signals,
                                                     const std::string& clock, Edge edge, bool at_step_end,
                                                     TimeBounds window, const RunOptions& run = {});

}  // namespace wavescan::ops::tables
