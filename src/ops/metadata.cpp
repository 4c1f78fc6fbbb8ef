// metadata: signal count and timescale from the header, first and last time
// from one pass over the body.
#include "ops/metadata.hpp"

#include "opened/body_reader.hpp"
#include "ops/operations.hpp"
#include "scan/chunked_scan.hpp"

namespace wavescan::ops {

using support::AppError;
using support::err;

namespace {

// Commands between two interruption checks.
constexpr std::uint64_t check_every = 4096;

// Reads the parser to its end into part; asks interrupted after every few
// thousand commands and returns false as soon as it answers true.
template <class Interrupted>
bool read_time_span(vcd::Parser& parser, TimeSpanPart& part, Interrupted&& interrupted) {
    std::uint64_t now = 0;
    std::uint64_t commands = 0;
    vcd::Command cmd;
    while (parser.next(cmd)) {
        if (++commands % check_every == 0 && interrupted()) return false;
        part.take(cmd, now);
    }
    return true;
}

// The workers' part of metadata: the times of each piece.
class TimeSpanJob {
public:
    using Output = TimeSpanPart;

    explicit TimeSpanJob(const query::QueryContext& context) : context_(context) {}

    void clear(Output& out) const { out = TimeSpanPart{}; }
    bool full(const Output&) const { return false; }

    // The scan of one chunk: its current time.
    class Chunk {
    public:
        explicit Chunk(const TimeSpanJob& job) : job_(job) {}
        scan::Take take(const vcd::Command& cmd, Output& out) {
            out.take(cmd, now_);
            return scan::Take::Continue;
        }
        bool interrupted() const { return !query::check_interrupt(job_.context_).ok(); }

    private:
        const TimeSpanJob& job_;
        std::uint64_t now_ = 0;
    };

private:
    query::QueryContext context_;
};

// Returns the error of an interrupted build.
AppError interruption(const query::QueryContext& context) {
    auto s = query::check_interrupt(context);
    return query::to_app_error(s ? query::QueryError::cancelled() : s.take_error());
}

// Reads the body on the calling thread and verifies the file at the end.
support::Result<BodyTimeSpan, AppError> sequential_span(const opened::SourceRef& source,
                                                         const query::QueryContext& context) {
    auto reader = opened::BodyReader::open(source);
    if (!reader) return err(AppError::io(reader.take_error()));
    vcd::Parser& parser = reader.value()->parser();
    TimeSpanPart part;
    if (!read_time_span(parser, part, [&] { return !query::poll_interrupt(context).ok(); })) {
        return err(interruption(context));
    }
    if (parser.error()) return err(vcd::body_error(parser.take_error()));
    if (auto verified = reader.value()->verify_at_position(); !verified) {
        return err(AppError::io(verified.take_error()));
    }
    return part.span();
}

// Reads the body with worker threads and verifies the file at the end.
support::Result<BodyTimeSpan, AppError> parallel_span(const opened::SourceRef& source,
                                                       const query::QueryContext& context) {
    auto file = opened::open_verified(*source);
    if (!file) return err(AppError::io(file.take_error()));
    TimeSpanPart whole;
    {
        const identity::SourceIdentity& identity = source->header.identity;
        scan::ChunkedScan<TimeSpanJob> chunks(file.value(), identity.body_offset,
                                              context.scan.for_body(identity.size - identity.body_offset),
                                              TimeSpanJob(context));
        for (;;) {
            const auto* piece = chunks.next([&] { return !query::poll_interrupt(context).ok(); });
            if (!piece || !query::poll_interrupt(context)) return err(interruption(context));
            whole.append(piece->out);
            if (piece->end != scan::PieceEnd::Final) continue;
            if (piece->reason == scan::FinalReason::Failed) return err(vcd::body_error(*piece->error));
            if (piece->reason == scan::FinalReason::Interrupted) return err(interruption(context));
            break;
        }
    }
    if (auto verified = opened::verify_handle_and_path(*source, file.value()); !verified) {
        return err(AppError::io(verified.take_error()));
    }
    return whole.span();
}

}  // namespace

support::Result<BodyTimeSpan, vcd::ParseError> scan_time_span(vcd::Parser& parser) {
    TimeSpanPart part;
    read_time_span(parser, part, [] { return false; });
    if (parser.error()) return err(parser.take_error());
    return part.span();
}

support::Result<opened::VcdMetadata, AppError> build_metadata(const opened::SourceRef& source,
                                                              const query::QueryContext& context) {
    const identity::SourceIdentity& identity = source->header.identity;
    auto span = context.scan.parallel_for(identity.size - identity.body_offset) ? parallel_span(source, context)
                                                                                : sequential_span(source, context);
    if (!span) return err(span.take_error());
    opened::VcdMetadata m;
    m.signal_count = source->header.catalog.count();
    m.start_time = span.value().start;
    m.end_time = span.value().end;
    if (source->header.timescale) {
        m.timescale_number = source->header.timescale->number;
        m.timescale_unit = static_cast<std::uint8_t>(source->header.timescale->unit);
    }
    return m;
}

namespace {

// Returns the timescale text: the number, a blank and the unit ("100 ps").
std::string timescale_text(std::uint64_t number, vcd::TimescaleUnit unit) {
    return std::to_string(number) + " " + vcd::timescale_unit_text(unit);
}

}  // namespace

OpResult<MetadataReport> metadata(const std::string& path, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    const opened::SourceRef& src = source.value();
    const query::QueryContext context = run.query_context();
    auto shared = src->metadata.request([&src, &context] { return build_metadata(src, context); });
    if (!shared) return err(shared.take_error());
    const opened::VcdMetadata& m = *shared.value();
    MetadataReport report;
    report.signal_count = m.signal_count;
    report.start_time = m.start_time;
    report.end_time = m.end_time;
    if (m.timescale_unit != 255) {
        report.timescale = timescale_text(m.timescale_number, static_cast<vcd::TimescaleUnit>(m.timescale_unit));
    }
    return report;
}

OpResult<std::optional<std::string>> header_timescale(const std::string& path, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    const std::optional<vcd::Timescale>& timescale = source.value()->header.timescale;
    if (!timescale) return std::optional<std::string>{};
    return std::optional<std::string>{timescale_text(timescale->number, timescale->unit)};
}

}  // namespace wavescan::ops
