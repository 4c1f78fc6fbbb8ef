// The body pass behind metadata, reachable from C++ tests.
#pragma once

#include <cstdint>

#include "opened/metadata_slot.hpp"
#include "opened/opened_source.hpp"
#include "support/io_error.hpp"
#include "support/result.hpp"
#include "vcd/parser.hpp"

namespace wavescan::ops {

// First and last time of a body.
struct BodyTimeSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Runs the parser to the end: the first event's time (changes before any
// timestamp are at 0) and the last timestamp; (0, 0) without events.
support::Result<BodyTimeSpan, support::IoError> scan_time_span(vcd::Parser& parser);

// Builds the metadata of source: reopens it, scans the body and verifies
// the file at the end.
support::Result<opened::VcdMetadata, support::AppError> build_metadata(const opened::SourceRef& source);

}  // namespace wavescan::ops
