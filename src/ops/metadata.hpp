// The body pass behind metadata, reachable from C++ tests.
#pragma once

#include <cstdint>

#include "opened/opened_source.hpp"
#include "ops/operations.hpp"
#include "scan/context.hpp"
#include "support/app_error.hpp"
#include "support/result.hpp"
#include "vcd/parse_error.hpp"
#include "vcd/parser.hpp"

namespace wavescan::ops {

// First and last time of a body.
struct BodyTimeSpan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// What a stretch of a body tells about its times, as it is read.
struct TimeSpanPart {
    bool seen = false;        // an event (a time or a change) was read
    std::uint64_t start = 0;  // the time of the first event
    bool timed = false;       // a time was read
    std::uint64_t last = 0;   // the last time read

    // Takes a time read.
    void time(std::uint64_t t) {
        if (!seen) start = t;
        seen = true;
        timed = true;
        last = t;
    }
    // Takes a change read at time now.
    void change(std::uint64_t now) {
        if (!seen) start = now;
        seen = true;
    }

    // Adds the part read right after this one.
    void append(const TimeSpanPart& next) {
        if (next.seen && !seen) {
            seen = true;
            start = next.start;
        }
        if (next.timed) {
            timed = true;
            last = next.last;
        }
    }

    // Returns the span of a whole body read as this part: (0, 0) without
    // events, else the first event's time and the last time (0 without one).
    BodyTimeSpan span() const { return seen ? BodyTimeSpan{start, timed ? last : 0} : BodyTimeSpan{}; }
};

// Returns the timescale the source's header declares ("100 ps"), if any.
std::optional<std::string> timescale_of(const opened::OpenedSource& source);

// Builds the metadata of source: reopens it, scans the body and verifies
// the file at the end. The body is read as context.scan says; the build
// stops with the cancellation error when context.poll asks it to.
support::Result<MetadataReport, support::AppError> build_metadata(const opened::SourceRef& source,
                                                                  const scan::CallContext& context = {});

}  // namespace wavescan::ops
