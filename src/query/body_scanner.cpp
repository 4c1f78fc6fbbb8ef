/*
 * Hands out the value changes of the requested signals one call at a time, and turns each parsed
 * change into an integer, real or text value. A scanner built with a reader parses on the calling
 * thread and keeps its time and item count between calls; one built with a file takes its changes
 * from ChunkedChanges, and a null chunked_ tells the two apart. The end of a scan goes through
 * finish_scan, which verifies the file, while a scan error goes through fail, which does not. Both
 * set finished_, after which next_change returns false.
 */
#include "query/body_scanner.hpp"

#include <bit>
#include <cstring>
#include <string_view>

#include "query/chunked_changes.hpp"
#include "query/source_check.hpp"
#include "support/saturating.hpp"

namespace wavescan::query {

using support::err;

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the number written by at most 128 binary digits, most significant
// first. Eight digits at a time: the multiply moves the low bit of byte i
// to bit 63 - i, and no two partial products meet below bit 64.
support::u128 binary_value(std::string_view digits) {
    support::u128 v = 0;
    const char* p = digits.data();
    std::size_t n = digits.size();
    // The word step needs the first digit in the lowest byte, so on other byte orders the loop
    // below takes all the digits.
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // '0' is 0x30 and '1' is 0x31, so the mask keeps just the digit's value. For
            // "00000101" bytes 5 and 7 land on bits 58 and 56, and the shift leaves 4 + 1 = 5.
            const std::uint64_t bits = ((word & 0x0101010101010101ULL) * 0x8040201008040201ULL) >> 56;
            v = (v << 8) | bits;
        }
    }
    // Takes the digits left over: the last two of ten, or none of an empty text, which gives 0.
    for (; n != 0; ++p, --n) v = (v << 1) | static_cast<unsigned>(*p - '0');
    return v;
}

// Items between two interruption checks when nothing else triggers one.
constexpr std::uint64_t check_every = 4096;

}  // namespace

void convert_change(const vcd::Command& change, QueryValue& out) {
    switch (change.kind) {
        case vcd::CommandKind::VectorChange:
            // 128 digits just fill a u128. Longer vectors, and those not marked binary, are kept
            // as text.
            if (change.binary && change.text.size() <= 128) {
                out = binary_value(change.text);
                return;
            }
            [[fallthrough]];
        case vcd::CommandKind::ScalarChange: {
            if (out.index() != Text) out = std::string();
            std::string& text = std::get<Text>(out);
            if (change.kind == vcd::CommandKind::ScalarChange) {
                text.assign(1, lower_ascii(change.scalar));
            } else {
                text.assign(change.text);
                // Lowering makes X and x the same value; a string change below keeps its case.
                for (char& c : text) c = lower_ascii(c);
            }
            return;
        }
        case vcd::CommandKind::RealChange: out = change.real; return;
        case vcd::CommandKind::StringChange:
            if (out.index() != Text) out = std::string();
            std::get<Text>(out).assign(change.text);
            return;
        default: return;
    }
}

BodyScanner::BodyScanner(TimeWindow window, QueryContext context, std::unique_ptr<opened::BodyReader> reader,
                         ResolvedSignals signals)
    : window_(window), context_(std::move(context)), reader_(std::move(reader)), signals_(std::move(signals)) {}

// context_ is declared before chunked_, so it is already filled when passed on here. The signals
// move into the chunked source, and reader_ stays null.
BodyScanner::BodyScanner(TimeWindow window, QueryContext context, opened::SourceRef source, support::File file,
                         ResolvedSignals signals)
    : window_(window),
      context_(std::move(context)),
      chunked_(std::make_unique<ChunkedChanges>(window, context_, std::move(source), std::move(file),
                                                std::move(signals))) {}

// Defaulted here, where ChunkedChanges is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
BodyScanner::BodyScanner(BodyScanner&&) noexcept = default;
BodyScanner::~BodyScanner() = default;

support::Result<bool, QueryError> BodyScanner::fail(QueryError e) {
    finished_ = true;
    return err(std::move(e));
}

support::Result<bool, QueryError> BodyScanner::next_chunked_change(ValueChange& out) {
    std::optional<QueryError> error;
    switch (chunked_->next(out, error)) {
        case ChunkedChanges::Step::Change: return true;
        case ChunkedChanges::Step::End:
            if (auto s = finish_scan(); !s) return err(s.take_error());
            return false;
        case ChunkedChanges::Step::Failed: break;
    }
    // This path skips finish_scan, so the workers are stopped here. A Failed step has always
    // filled error, which the dereference relies on.
    chunked_->stop();
    return fail(std::move(*error));
}

support::Result<bool, QueryError> BodyScanner::next_change(ValueChange& out) {
    if (finished_) return false;
    if (chunked_) return next_chunked_change(out);
    vcd::Parser& parser = reader_->parser();
    // Without a limit the bound is UINT64_MAX, which no count can exceed.
    const std::uint64_t command_limit = context_.max_commands.value_or(UINT64_MAX);
    const std::uint64_t start = window_.start.value_or(0);
    const std::uint64_t end = window_.end.value_or(UINT64_MAX);
    // The loop works on local copies of the counter and the time, written
    // back before every return.
    std::uint64_t commands = commands_;
    // Continues from the last timestamp an earlier call read; changes ahead of the first timestamp
    // count as time 0.
    std::uint64_t now = current_time_;
    auto keep = [&] {
        commands_ = commands;
        current_time_ = now;
    };
    // The requested codes, held in locals so that the test per change is
    // one bounds check and one load; it yields the names that carry code.
    const std::span<const std::int32_t> small = signals_.small_codes();
    const bool large = signals_.has_large_codes();
    auto requested = [&](std::uint64_t code) -> const std::vector<RequestedSignal>* {
        // A negative entry marks a code nobody asked for; any other entry is the index of its
        // group of names. Codes past the table need the lookup, skipped when no large code was
        // requested.
        if (code < small.size()) return small[code] < 0 ? nullptr : &signals_.group(small[code]);
        return large ? signals_.find(code) : nullptr;
    };
    vcd::Command cmd;
    for (;;) {
        const bool got = parser.next(cmd);
        if (!got && !parser.error()) {
            keep();
            if (auto s = finish_scan(); !s) return err(s.take_error());
            return false;
        }
        // Every item counts, errors included; the checks run in this order.
        commands = support::saturating_inc(commands);
        // The mask works because check_every is a power of two: items 4096, 8192 and so on are
        // periodic. A periodic item that is also a timestamp gets the poll and then the check.
        const bool periodic = (commands & (check_every - 1)) == 0;
        const bool timestamp = got && cmd.kind == vcd::CommandKind::Timestamp;
        if (periodic || timestamp) {
            keep();
            if (auto s = periodic ? poll_interrupt(context_) : check_interrupt(context_); !s) {
                return fail(s.take_error());
            }
            if (periodic && timestamp) {
                if (auto again = check_interrupt(context_); !again) return fail(again.take_error());
            }
        }
        // With a limit of 10 the eleventh item fails, even if that item is itself a parse error,
        // because the limit is tested first.
        if (commands > command_limit) {
            keep();
            return fail(QueryError::limit_exceeded(LimitKind::Commands, command_limit, commands));
        }
        if (!got) {
            keep();
            return fail(QueryError::source(vcd::body_error(parser.take_error())));
        }
        switch (cmd.kind) {
            case vcd::CommandKind::Timestamp:
                now = cmd.time;
                // The end is inclusive: with an end of 20, changes at time 20 are delivered and
                // timestamp 21 finishes the scan.
                if (now > end) {
                    // Nothing later can be inside the window.
                    keep();
                    if (auto s = finish_scan(); !s) return err(s.take_error());
                    return false;
                }
                continue;
            case vcd::CommandKind::ScalarChange:
            case vcd::CommandKind::VectorChange:
            case vcd::CommandKind::RealChange:
            case vcd::CommandKind::StringChange: {
                const auto* names = requested(cmd.id);
                if (!names || now < start || now > end) continue;
                keep();
                // An interruption seen here wins over the change, which is then not delivered.
                if (auto s = check_interrupt(context_); !s) return fail(s.take_error());
                convert_change(cmd, out.value);
                out.requested = names;
                out.time = now;
                return true;
            }
            default: continue;
        }
    }
}

QueryStatus BodyScanner::verify_source() {
    return verify_between_checks(context_,
                                 [this] { return chunked_ ? chunked_->verify() : reader_->verify_at_position(); });
}

// A second call, or one after an error, returns success without verifying again. finished_ is set
// before the verification, so a failed one is reported once and not retried.
QueryStatus BodyScanner::finish_scan() {
    if (finished_) return {};
    // Workers may still be reading ahead past the end: nothing needs them now.
    if (chunked_) chunked_->stop();
    finished_ = true;
    return verify_source();
}

}  // namespace wavescan::query
