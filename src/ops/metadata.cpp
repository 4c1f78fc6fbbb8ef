// metadata: signal count and timescale from the header, first and last time
// from one pass over the body.
#include "ops/metadata.hpp"

#include "ops/operations.hpp"
#include "scan/body_scan.hpp"
#include "source/byte_source.hpp"

namespace wavescan::ops {

using support::AppError;
using support::err;

namespace {

// The workers' part of metadata: the times of each piece, from every
// command of the body.
class TimeSpanJob {
public:
    using Output = TimeSpanPart;
    // The first event and the last time may belong to any signal, and build_metadata passes an
    // empty selection, so this job cannot be narrowed to named slots.
    static constexpr bool every_change = true;

    void clear(Output& out) const { out = TimeSpanPart{}; }
    // A part is four plain fields however much of the body it covers, so it never asks to be
    // handed over early.
    bool full(const Output&) const { return false; }

    // The scan of one chunk.
    struct Chunk {
        explicit Chunk(const TimeSpanJob&) {}
        void time(std::uint64_t t, Output& out) { out.time(t); }
        // A change can fix the start of the span but never moves its last time.
        void change(std::uint64_t now, std::uint32_t, const vcd::Command&, Output& out) { out.change(now); }
    };
};

// Returns the timescale text: the number, a blank and the unit ("100 ps").
std::string timescale_text(std::uint64_t number, vcd::TimescaleUnit unit) {
    return std::to_string(number) + " " + vcd::timescale_unit_text(unit);
}

}  // namespace

std::optional<std::string> timescale_of(const opened::OpenedSource& source) {
    const std::optional<vcd::Timescale>& timescale = source.header.timescale;
    if (!timescale) return std::nullopt;
    return timescale_text(timescale->number, timescale->unit);
}

support::Result<MetadataReport, AppError> build_metadata(const opened::SourceRef& source,
                                                         const scan::CallContext& context) {
    auto scan = scan::BodyScan<TimeSpanJob>::start(source, context, {}, TimeSpanJob());
    if (!scan) return err(scan.take_error());
    TimeSpanPart whole;
    for (;;) {
        auto piece = scan.value()->next();
        // A failure in any piece ends the build with its error; no partial report is returned.
        if (!piece) return err(piece.take_error());
        if (!piece.value()) break;
        // Parts must be appended in the order next() yields them: the start comes from the first
        // part with an event, the end from the last part with a time. Parts spanning 5 to 10 and
        // 10 to 40 give 5 to 40. The end is the time read last, not the largest.
        whole.append(piece.value()->out);
    }
    const BodyTimeSpan span = whole.span();
    MetadataReport report;
    report.signal_count = source->header.catalog.count();
    report.start_time = span.start;
    report.end_time = span.end;
    report.timescale = timescale_of(*source);
    return report;
}

OpResult<MetadataReport> metadata(const std::string& path, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    // The same poll that served the opening goes on into the scan through the call context.
    return build_metadata(source.value(), run.call_context());
}

OpResult<std::optional<std::string>> header_timescale(const std::string& path, const RunOptions& run) {
    auto source = opened::open_source(path, run.poll);
    if (!source) return err(source.take_error());
    return timescale_of(*source.value());
}

OpResult<std::optional<std::string>> file_compression(const std::string& path) {
    auto file = support::File::open_read(path);
    if (!file) return err(support::AppError::io(file.take_error()));
    auto detected = source::detect_file(file.value());
    if (!detected) return err(support::AppError::io(detected.take_error()));
    // A plain file is a success holding an empty optional, which keeps it apart from a file that
    // could not be read.
    if (detected.value() == source::Compression::None) return std::optional<std::string>();
    return std::optional<std::string>(source::compression_name(detected.value()));
}

}  // namespace wavescan::ops
