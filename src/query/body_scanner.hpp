// Streams the value changes of the requested signals inside a time window
// out of a file's body, verifying the file before it reports the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "opened/body_reader.hpp"
#include "query/context.hpp"
#include "query/resolution.hpp"
#include "query/value.hpp"
#include "vcd/command.hpp"

namespace wavescan::query {

// Optional inclusive bounds on simulation time.
struct TimeWindow {
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
};

class ChunkedChanges;

// One change of a requested signal.
struct ValueChange {
    QueryValue value;
    // The requested names that carry the changed code, in request order.
    const std::vector<RequestedSignal>* requested = nullptr;
    std::uint64_t time = 0;
};

// Converts a parsed change into its value; reuses out's text storage.
void convert_change(const vcd::Command& change, QueryValue& out);

// The scan of one body: on the calling thread through a body reader, or by
// worker threads whose chunks are handed out in file order.
class BodyScanner {
public:
    // Scans through reader on the thread that asks for changes.
    BodyScanner(TimeWindow window, QueryContext context, std::unique_ptr<opened::BodyReader> reader,
                ResolvedSignals signals);
    // Scans with context.scan.threads worker threads reading file, a handle
    // verified against source.
    BodyScanner(TimeWindow window, QueryContext context, opened::SourceRef source, support::File file,
                ResolvedSignals signals);
    BodyScanner(BodyScanner&&) noexcept;
    ~BodyScanner();

    // Reads up to the next delivered change: true with out filled, false at
    // the end of the stream (after the file was verified), or an error.
    // After the end or an error every call returns false.
    support::Result<bool, QueryError> next_change(ValueChange& out);

    // Ends the scan: checks for interruption, verifies the file, checks again.
    QueryStatus finish_scan();

    // Verifies the file behind the scan's handle and at its path between two
    // interruption checks, mapping a failure to SourceChanged or
    // SourceUnavailable.
    QueryStatus verify_source();

    const QueryContext& context() const noexcept { return context_; }
    std::uint64_t commands() const noexcept { return commands_; }
    bool finished() const noexcept { return finished_; }

private:
    support::Result<bool, QueryError> fail(QueryError e);
    support::Result<bool, QueryError> next_chunked_change(ValueChange& out);

    TimeWindow window_;
    QueryContext context_;
    std::unique_ptr<opened::BodyReader> reader_;
    ResolvedSignals signals_;
    std::unique_ptr<ChunkedChanges> chunked_;
    std::uint64_t current_time_ = 0;
    std::uint64_t commands_ = 0;
    bool finished_ = false;
};

}  // namespace wavescan::query
