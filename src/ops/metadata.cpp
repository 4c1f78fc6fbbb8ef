// metadata: signal count and timescale from the header, first and last time
// from one pass over the body.
#include "ops/metadata.hpp"

#include "opened/body_reader.hpp"
#include "ops/operations.hpp"

namespace wavescan::ops {

using support::AppError;
using support::err;

support::Result<BodyTimeSpan, support::IoError> scan_time_span(vcd::Parser& parser) {
    BodyTimeSpan span;
    bool seen = false;
    std::uint64_t now = 0;
    vcd::Command cmd;
    while (parser.next(cmd)) {
        switch (cmd.kind) {
            case vcd::CommandKind::Timestamp:
                if (!seen) span.start = cmd.time;
                seen = true;
                now = cmd.time;
                break;
            case vcd::CommandKind::ScalarChange:
            case vcd::CommandKind::VectorChange:
            case vcd::CommandKind::RealChange:
            case vcd::CommandKind::StringChange:
                if (!seen) span.start = now;
                seen = true;
                break;
            default: break;
        }
    }
    if (parser.error()) return err(parser.take_error());
    if (!seen) return BodyTimeSpan{};
    span.end = now;
    return span;
}

support::Result<opened::VcdMetadata, AppError> build_metadata(const opened::SourceRef& source) {
    auto reader = opened::BodyReader::open(source);
    if (!reader) return err(AppError::io(reader.take_error()));
    auto span = scan_time_span(reader.value()->parser());
    if (!span) return err(AppError::io(span.take_error()));
    if (auto verified = reader.value()->verify_at_position(); !verified) {
        return err(AppError::io(verified.take_error()));
    }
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

OpResult<MetadataReport> metadata(const std::string& path) {
    auto source = opened::open_source(path);
    if (!source) return err(source.take_error());
    const opened::SourceRef& src = source.value();
    auto shared = src->metadata.request([&src] { return build_metadata(src); });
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

OpResult<std::optional<std::string>> header_timescale(const std::string& path) {
    auto source = opened::open_source(path);
    if (!source) return err(source.take_error());
    const std::optional<vcd::Timescale>& timescale = source.value()->header.timescale;
    if (!timescale) return std::optional<std::string>{};
    return std::optional<std::string>{timescale_text(timescale->number, timescale->unit)};
}

}  // namespace wavescan::ops
