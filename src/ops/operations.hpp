// The six operations the Python module offers, as plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/context.hpp"
#include "scan/resolution.hpp"
#include "values/value.hpp"
#include "scan/kernel.hpp"
#include "scan/scan_settings.hpp"
#include "support/app_error.hpp"
#include "support/result.hpp"
#include "support/shared_text.hpp"
#include "support/stop_poll.hpp"

namespace wavescan::ops {

template <class T>
using OpResult = support::Result<T, support::AppError>;

// Optional inclusive time bounds, in the file's own units.
struct TimeBounds {
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;

    // Returns the window a scan keeps.
    scan::Window window() const { return {start.value_or(0), end.value_or(UINT64_MAX)}; }
};

// What the caller of an operation decides besides its arguments: how bodies
// are scanned, and whom to ask, on the calling thread, whether to stop.
struct RunOptions {
    scan::ScanSettings scan;            // the default scans on the calling thread
    support::StopPoll* poll = nullptr;  // may be null

    // Returns a fresh call context that scans and polls as these options say.
    scan::CallContext call_context() const {
        scan::CallContext context;
        context.scan = scan;
        context.poll = poll;
        return context;
    }
};

// Returns the full names declared in the file, in declaration order, keeping
// only those containing filter when one is given.
OpResult<std::vector<std::string>> list_signals(const std::string& path,
                                                const std::optional<std::string>& filter,
                                                const RunOptions& run = {});

// What the header declares of one signal.
struct SignalInfo {
    std::string name;       // the full name
    std::string scope;      // the scope path, dot-separated ("" at the top)
    std::string reference;  // the reference as declared
    std::optional<std::string> index;  // "[7:0]", "[3]", absent without an index
    std::string type;       // the declared type: "wire", "reg", "real", ...
    std::uint32_t width = 0;
    std::vector<std::string> aliases;  // the other names of its identifier code, in declaration order
};

// Returns what the header declares of each signal, in declaration order,
// keeping only those whose full name contains filter when one is given.
OpResult<std::vector<SignalInfo>> signal_info(const std::string& path, const std::optional<std::string>& filter,
                                              const RunOptions& run = {});

// Signal count, first and last time, and timescale of a file.
struct MetadataReport {
    std::uint64_t signal_count = 0;
    std::uint64_t start_time = 0;
    std::uint64_t end_time = 0;
    std::optional<std::string> timescale;  // "1 ns"; absent without $timescale
};

// Returns the metadata of the file, from its header and one pass over its body.
OpResult<MetadataReport> metadata(const std::string& path, const RunOptions& run = {});

// Returns the timescale the file's header declares, written as metadata
// writes it ("1 ns"), or nothing without $timescale. Reads the header only.
OpResult<std::optional<std::string>> header_timescale(const std::string& path, const RunOptions& run = {});

// Returns the name of the compression the file is stored with ("gzip",
// "zstd", "xz", "bzip2"), or nothing for a plain file. Reads its first bytes only.
OpResult<std::optional<std::string>> file_compression(const std::string& path);

// The rows of one piece of extract's scan, in file order: each kept change
// once for every requested name that carries its code, in request order.
// Changes before from are passed over.
class RowBatch {
public:
    RowBatch(const values::PackedChanges& changes, const std::vector<std::vector<scan::RequestedName>>& names,
             std::uint64_t from = 0, bool initial = false)
        : changes_(changes), names_(names), from_(from), initial_(initial) {}

    // Calls row(name, time, value) for each row; name and value are only
    // valid during the call.
    template <class Row>
    void for_each(Row&& row) const {
        std::size_t offset = 0;
        values::PackedChanges::Change change;
        while (changes_.read(offset, change)) {
            if (change.time < from_) continue;
            for (const scan::RequestedName& name : names_[change.slot]) row(name, change.time, change.value());
        }
    }

    // Returns whether the rows are the values held at the window's start.
    bool initial() const noexcept { return initial_; }

private:
    const values::PackedChanges& changes_;
    const std::vector<std::vector<scan::RequestedName>>& names_;
    std::uint64_t from_;
    bool initial_;
};

// Receives the rows of extract a batch at a time, in file order.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Takes a batch of rows; the batch is only valid during the call.
    virtual void accept(const RowBatch& rows) = 0;
};

// Hands every change of the named signals inside the window to sink, in file
// order. On failure the rows already handed over must be dropped by the
// caller: they are not a result.
//
// With initial and a start, one batch marked initial comes first: a row at
// the start for each requested name with the value its signal held then,
// its last change before the start (read before the first change inside
// the window, where times go back), in the order of the changes' rows. A
// signal that had not changed yet has none.
support::Status<support::AppError> extract_each(const std::string& path, const std::vector<std::string>& signals,
                                                TimeBounds window, RowSink& sink, const RunOptions& run = {},
                                                bool initial = false);

// Returns the toggle count of each distinct requested name, in order of first request.
OpResult<std::vector<std::pair<std::string, std::uint64_t>>> toggles(
    const std::string& path, const std::vector<std::string>& signals, TimeBounds window, const RunOptions& run = {});

// Outcome of find: the time and display value of the match, when found.
struct FindReport {
    bool found = false;
    std::string signal;
    std::optional<std::uint64_t> time;
    std::optional<std::string> value;
};

// Returns the time at which signal takes value for the occurrence-th time.
OpResult<FindReport> find(const std::string& path, const std::string& signal, const std::string& value,
                          std::uint64_t occurrence, TimeBounds window, const RunOptions& run = {});

// Options of compare.
struct CompareOptions {
    std::optional<std::uint64_t> max_mismatches;
    std::vector<std::string> signals;  // empty: compare every common signal
    bool ignore_unknown = false;
    TimeBounds window;
};

// One time at which the two files disagree on a signal.
struct Mismatch {
    std::string value1;  // display texts
    std::string value2;
    support::SharedText signal;
    std::uint64_t time = 0;
    bool is_unknown = false;
};

// Result of compare.
struct CompareReport {
    bool passed = true;
    std::vector<std::string> common_signals;
    std::vector<std::string> signals_only_in_file1;
    std::vector<std::string> signals_only_in_file2;
    std::uint64_t total_mismatches = 0;
    std::uint64_t signals_with_mismatches = 0;
    std::vector<Mismatch> mismatches;
    // Where each file's scan ended: the last time it read, and whether it
    // read to the end of the body rather than past the window.
    struct End {
        std::uint64_t last_time = 0;
        bool read_to_end = false;
    };
    End end1;
    End end2;
    // The timescale each file's header declares ("1 ns"), if any.
    std::optional<std::string> timescale1;
    std::optional<std::string> timescale2;
};

// Compares two files signal by signal. An error is marked with the position
// (1 or 2) of the file it concerns, when it concerns one.
OpResult<CompareReport> compare(const std::string& file1, const std::string& file2,
                                const CompareOptions& options, const RunOptions& run = {});

}  // namespace wavescan::ops
