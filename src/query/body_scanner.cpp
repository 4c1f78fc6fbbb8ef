#include "query/body_scanner.hpp"

#include "support/saturating.hpp"

namespace wavescan::query {

using support::err;

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Items between two interruption checks when nothing else triggers one.
constexpr std::uint64_t check_every = 4096;

}  // namespace

void convert_change(const vcd::Command& change, QueryValue& out) {
    switch (change.kind) {
        case vcd::CommandKind::VectorChange:
            if (change.binary && change.text.size() <= 128) {
                support::u128 v = 0;
                for (const char c : change.text) v = (v << 1) | static_cast<unsigned>(c - '0');
                out = v;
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
                         catalog::ResolvedSignals signals)
    : window_(window), context_(std::move(context)), reader_(std::move(reader)), signals_(std::move(signals)) {}

support::Result<bool, QueryError> BodyScanner::fail(QueryError e) {
    finished_ = true;
    return err(std::move(e));
}

support::Result<bool, QueryError> BodyScanner::next_change(ValueChange& out) {
    if (finished_) return false;
    vcd::Parser& parser = reader_->parser();
    for (;;) {
        const bool got = parser.next(cmd_);
        if (!got && !parser.error()) {
            if (auto s = finish_scan(); !s) return err(s.take_error());
            return false;
        }
        commands_ = support::saturating_inc(commands_);
        if (commands_ % check_every == 0) {
            if (auto s = check_interrupt(context_); !s) return fail(s.take_error());
        }
        if (got && cmd_.kind == vcd::CommandKind::Timestamp) {
            if (auto s = check_interrupt(context_); !s) return fail(s.take_error());
        }
        if (context_.max_commands && commands_ > *context_.max_commands) {
            return fail(QueryError::limit_exceeded(LimitKind::Commands, *context_.max_commands, commands_));
        }
        if (!got) return fail(QueryError::source(support::AppError::io(parser.take_error())));
        switch (cmd_.kind) {
            case vcd::CommandKind::Timestamp:
                current_time_ = cmd_.time;
                if (window_.end && current_time_ > *window_.end) {
                    // Nothing later can be inside the window.
                    if (auto s = finish_scan(); !s) return err(s.take_error());
                    return false;
                }
                continue;
            case vcd::CommandKind::ScalarChange:
            case vcd::CommandKind::VectorChange:
            case vcd::CommandKind::RealChange:
            case vcd::CommandKind::StringChange:
                if (!signals_.contains(cmd_.id)) continue;
                if ((window_.start && current_time_ < *window_.start) ||
                    (window_.end && current_time_ > *window_.end)) {
                    continue;
                }
                if (auto s = check_interrupt(context_); !s) return fail(s.take_error());
                convert_change(cmd_, out.value);
                out.id_code = cmd_.id;
                out.time = current_time_;
                return true;
            default: continue;
        }
    }
}

QueryStatus BodyScanner::verify_source() {
    auto verified = reader_->verify_at_position();
    if (!verified) return err(QueryError::from_verification(verified.take_error()));
    return {};
}

QueryStatus BodyScanner::finish_scan() {
    if (finished_) return {};
    if (auto s = check_interrupt(context_); !s) {
        finished_ = true;
        return s;
    }
    if (auto s = verify_source(); !s) {
        finished_ = true;
        return s;
    }
    if (auto s = check_interrupt(context_); !s) {
        finished_ = true;
        return s;
    }
    finished_ = true;
    return {};
}

}  // namespace wavescan::query
