#include "vcd/parser.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>
#include <string>


#include "support/unicode.hpp"
#include "vcd/byte_classes.hpp"
#include "vcd/id_code.hpp"
#include "vcd/numbers.hpp"

namespace wavescan::vcd {

const char* timescale_unit_text(TimescaleUnit u) {
    switch (u) {
        case TimescaleUnit::S: return "s";
        case TimescaleUnit::Ms: return "ms";
        case TimescaleUnit::Us: return "us";
        case TimescaleUnit::Ns: return "ns";
        case TimescaleUnit::Ps: return "ps";
        case TimescaleUnit::Fs: return "fs";
    }
    return "";
}

using detail::classes;
using detail::is_space;
using detail::kSpace;
using detail::kUnknown;
using detail::scan_vector_digits;
using detail::VectorDigits;

namespace {

// Keywords, types, widths, identifier codes, times and reals are at most
// this long.
constexpr std::size_t max_token = 32;

// Scope types of Verilog, SystemVerilog and VHDL dumps, and "unknown".
constexpr std::string_view scope_types[] = {
    "module",         "task",           "function",          "begin",
    "fork",           "interface",      "package",           "program",
    "class",          "struct",         "union",             "sv_array",
    "clocking",       "generate",       "vhdl_architecture", "vhdl_record",
    "vhdl_package",   "vhdl_for_generate", "vhdl_if_generate", "vhdl_generate",
    "vhdl_block",     "vhdl_process",   "vhdl_procedure",    "vhdl_function",
    "unknown",
};

// Variable types of Verilog, SystemVerilog and VHDL dumps.
constexpr std::string_view var_types[] = {
    "event",    "integer",  "parameter", "real",      "reg",       "supply0",       "supply1",
    "time",     "tri",      "triand",    "trior",     "trireg",    "tri0",          "tri1",
    "wand",     "wire",     "wor",       "string",    "logic",     "realtime",      "bit",
    "int",      "shortint", "longint",   "byte",      "enum",      "shortreal",     "port",
    "sparray",  "real_parameter",
};

}  // namespace

const char* var_type_text(std::uint8_t index) {
    constexpr std::size_t count = sizeof var_types / sizeof var_types[0];
    return index < count ? var_types[index].data() : "";
}

namespace {

// Variable types whose changes are reals or strings, not logic values.
constexpr std::string_view value_var_types[] = {"real", "realtime", "shortreal", "real_parameter", "string"};

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
    for (const auto& item : list) {
        if (s == item) return true;
    }
    return false;
}

bool parse_unit(std::string_view s, TimescaleUnit& unit) {
    static constexpr std::pair<std::string_view, TimescaleUnit> units[] = {
        {"s", TimescaleUnit::S},   {"ms", TimescaleUnit::Ms}, {"us", TimescaleUnit::Us},
        {"ns", TimescaleUnit::Ns}, {"ps", TimescaleUnit::Ps}, {"fs", TimescaleUnit::Fs},
    };
    for (const auto& [text, u] : units) {
        if (s == text) {
            unit = u;
            return true;
        }
    }
    return false;
}

bool parse_index(std::string_view tok, ReferenceIndex& index) {
    if (tok.size() < 2 || tok.front() != '[' || tok.back() != ']') return false;
    tok = tok.substr(1, tok.size() - 2);
    const auto colon = tok.find(':');
    std::int32_t msb = 0;
    if (parse_i32(support::trim_unicode_whitespace(tok.substr(0, colon)), msb) != NumberError::None) {
        return false;
    }
    index.msb = msb;
    index.lsb.reset();
    if (colon != std::string_view::npos) {
        std::int32_t lsb = 0;
        if (parse_i32(support::trim_unicode_whitespace(tok.substr(colon + 1)), lsb) != NumberError::None) {
            return false;
        }
        index.lsb = lsb;
    }
    return true;
}

}  // namespace

Parser::Parser(std::string_view text) : owned_(new char[text.size() + read_padding]()), eof_(true) {
    if (!text.empty()) text.copy(owned_.get(), text.size());
    buf_ = owned_.get();
    cur_ = buf_;
    end_ = buf_ + text.size();
}

Parser::Parser(ByteReader& reader, std::size_t buffer_size)
    : cap_(buffer_size), owned_(new char[buffer_size + read_padding]), reader_(&reader) {
    buf_ = owned_.get();
    cur_ = end_ = buf_;
}

// Pulls more bytes from the reader, keeping the bytes of the command being
// parsed (from mark_, which moves with them) or, between commands, the
// unread ones.
bool Parser::refill() {
    if (eof_) return false;
    const char* keep = mark_ ? mark_ : cur_;
    const std::size_t kept = static_cast<std::size_t>(end_ - keep);
    const std::size_t cur_offset = static_cast<std::size_t>(cur_ - keep);
    if (keep != buf_ && kept != 0) std::memmove(buf_, keep, kept);
    if (kept == cap_) {
        // One command fills the whole buffer (a very long vector, string
        // or comment): grow instead of failing.
        std::unique_ptr<char[]> bigger(new char[cap_ * 2 + read_padding]);
        std::memcpy(bigger.get(), buf_, kept);
        owned_ = std::move(bigger);
        buf_ = owned_.get();
        cap_ *= 2;
    }
    if (mark_) mark_ = buf_;
    cur_ = buf_ + cur_offset;
    end_ = buf_ + kept;
    auto r = reader_->read_some(buf_ + kept, cap_ - kept);
    if (!r) {
        error_ = ParseError::io(r.take_error());
        eof_ = true;
        return false;
    }
    if (r.value() == 0) {
        eof_ = true;
        return false;
    }
    // A carriage return that ended the buffer counted as a line end; a line
    // feed right after it ends that line instead.
    if (cr_at_end_ && *end_ == '\n') {
        --newlines_;
        last_newline_ = false;
    }
    cr_at_end_ = false;
    end_ += r.value();
    return true;
}

bool Parser::fail_syntax(const char* kind) {
    error_ = ParseError::syntax(kind, line());
    return false;
}

bool Parser::fail_eof() {
    if (!error_) error_ = ParseError::unexpected_end("unexpected end of VCD file");
    return false;
}

bool Parser::utf8_ok(std::string_view s) {
    if (support::is_valid_utf8(s.data(), s.size())) return true;
    return fail_syntax("invalid UTF-8");
}

// Parses the command that starts with c (already consumed), the general way.
bool Parser::parse_command_at(unsigned char c, Command& out) {
    mark_ = cur_ - 1;
    bool ok = false;
    switch (c) {
        case '#': ok = parse_timestamp(out); break;
        case '0':
        case '1':
        case 'x':
        case 'X':
        case 'z':
        case 'Z':
        case 'u':
        case 'U':
        case 'w':
        case 'W':
        case 'l':
        case 'L':
        case 'h':
        case 'H':
        case '-':
            if (fast_id(out.id)) {
                out.kind = CommandKind::ScalarChange;
                out.scalar = static_cast<char>(c);
                ok = true;
            } else {
                ok = parse_scalar(static_cast<char>(c), out);
            }
            break;
        case 'b':
        case 'B': ok = parse_vector(out); break;
        case 'r':
        case 'R': ok = parse_real(out); break;
        case 's':
        case 'S': ok = parse_string(out); break;
        case '$': ok = parse_command(out); break;
        default: ok = fail_syntax("unexpected character at start of command"); break;
    }
    mark_ = nullptr;
    return ok;
}

// Skips separators before a token; running out of input is an error here.
bool Parser::skip_whitespace() {
    for (;;) {
        if (cur_ == end_ && !refill()) return fail_eof();
        if (!is_space(static_cast<unsigned char>(*cur_))) return true;
        note_separator(cur_++);
    }
}

// Skips blanks and tabs, but no line end, before a token on the same line.
bool Parser::skip_blanks() {
    for (;;) {
        if (cur_ == end_ && !refill()) return !error_;
        if (*cur_ != ' ' && *cur_ != '\t') return true;
        ++cur_;
    }
}

// Takes the bytes from cur_ up to a separator (consumed) or the end of
// input as tok. Fails with "token too long" beyond limit bytes.
bool Parser::take_token(std::string_view& tok, std::size_t limit) {
    const std::size_t start = static_cast<std::size_t>(cur_ - mark_);
    for (;;) {
        const char* p = cur_;
        while (p != end_ && !is_space(static_cast<unsigned char>(*p))) ++p;
        cur_ = p;
        if (p != end_) break;
        if (static_cast<std::size_t>(cur_ - mark_) - start > limit) return fail_syntax("token too long");
        if (!refill()) {
            if (error_) return false;
            break;  // the end of input ends the token
        }
    }
    const char* begin = mark_ + start;
    tok = std::string_view(begin, static_cast<std::size_t>(cur_ - begin));
    if (cur_ != end_) {
        note_separator(cur_++);
    } else if (tok.empty()) {
        return fail_eof();
    }
    if (tok.size() > limit) return fail_syntax("token too long");
    return true;
}

// Reads one token: separators, then bytes up to a separator (consumed) or
// the end of input.
bool Parser::read_token(std::string_view& tok, std::size_t limit) {
    if (!skip_whitespace()) return false;
    last_newline_ = false;
    return take_token(tok, limit);
}

// Reads an identifier code: after separators, or (a scalar's code, which
// follows its value directly) at once.
bool Parser::read_id(std::uint64_t& id, bool skip_leading) {
    std::string_view tok;
    if (!(skip_leading ? read_token(tok, max_token) : take_token(tok, max_token))) return false;
    if (!utf8_ok(tok)) return false;
    const IdCodeError e = parse_id_code(tok, id);
    if (e != IdCodeError::None) return fail_syntax(id_code_error_text(e));
    return true;
}

// Reads the text of $comment, $date, $version, $attrbegin or $attrend up to
// the first "$end".
bool Parser::read_string_command(std::string_view& text) {
    const std::size_t start = static_cast<std::size_t>(cur_ - mark_);
    for (;;) {
        const void* found = std::memchr(cur_, '$', static_cast<std::size_t>(end_ - cur_));
        const char* stop = found ? static_cast<const char*>(found) : end_;
        for (const char* p = cur_; p != stop; ++p) {
            if (*p == '\n') {
                ++newlines_;
            } else if (*p == '\r') {
                note_carriage_return(p + 1);
            }
        }
        if (found) {
            cur_ = stop + 1;
            while (end_ - cur_ < 3) {
                if (!refill()) return fail_eof();
            }
            if (std::memcmp(cur_, "end", 3) == 0) {
                cur_ += 3;
                last_newline_ = false;
                const char* begin = mark_ + start;
                text = std::string_view(begin, static_cast<std::size_t>(cur_ - 4 - begin));
                return utf8_ok(text);
            }
            continue;
        }
        cur_ = end_;
        if (!refill()) return fail_eof();
    }
}

bool Parser::read_command_end() {
    std::string_view tok;
    if (!read_token(tok, max_token)) return false;
    if (tok != "$end") return fail_syntax("expected `$end`");
    return true;
}

bool Parser::parse_timestamp(Command& out) {
    std::string_view tok;
    if (!read_token(tok, max_token) || !utf8_ok(tok)) return false;
    const NumberError e = parse_u64(tok, out.time);
    if (e != NumberError::None) return fail_syntax(number_error_text(e));
    out.kind = CommandKind::Timestamp;
    return true;
}

bool Parser::parse_scalar(char value, Command& out) {
    // Some writers put blanks between the value and its identifier code; a
    // line end there still leaves the code empty.
    if (!skip_blanks() || !read_id(out.id, false)) return false;
    out.kind = CommandKind::ScalarChange;
    out.scalar = value;
    return true;
}

// The digits are the rest of the token after 'b', possibly none (the value
// 0); the identifier code is the next token.
bool Parser::parse_vector(Command& out) {
    const std::size_t start = static_cast<std::size_t>(cur_ - mark_);
    unsigned seen = 0;
    for (;;) {
        const char* p = cur_;
        for (;;) {
            const VectorDigits run = scan_vector_digits(p, end_);
            seen |= run.seen;
            p = run.stop;
            if (p == end_) break;
            const unsigned k = classes[static_cast<unsigned char>(*p)];
            if (k & kSpace) break;
            if (k == 0) {
                cur_ = p + 1;
                return fail_syntax("invalid VCD logic value");
            }
            seen |= k;
            ++p;
        }
        cur_ = p;
        if (p != end_) break;
        if (!refill()) return fail_eof();
    }
    const std::size_t len = static_cast<std::size_t>(cur_ - mark_) - start;
    note_separator(cur_++);
    if (!(fast_id(out.id) || read_id(out.id, true))) {
        return false;
    }
    out.kind = CommandKind::VectorChange;
    out.binary = (seen & kUnknown) == 0;
    out.text = PaddedText(std::string_view(mark_ + start, len));
    return true;
}

bool Parser::parse_real(Command& out) {
    std::string_view tok;
    if (!read_token(tok, max_token) || !utf8_ok(tok)) return false;
    if (vcd::parse_real(tok, out.real) != NumberError::None) return fail_syntax("invalid float literal");
    if (!read_id(out.id, true)) return false;
    out.kind = CommandKind::RealChange;
    return true;
}

// The text is the rest of the token after 's', possibly empty; the
// identifier code is the next token.
bool Parser::parse_string(Command& out) {
    std::string_view tok;
    if (!take_token(tok, SIZE_MAX) || !utf8_ok(tok)) return false;
    const std::size_t start = static_cast<std::size_t>(tok.data() - mark_);
    const std::size_t len = tok.size();
    if (!read_id(out.id, true)) return false;
    out.kind = CommandKind::StringChange;
    out.text = PaddedText(std::string_view(mark_ + start, len));
    return true;
}

bool Parser::parse_command(Command& out) {
    // The keyword's 32 bytes include its '$'.
    std::string_view cmd;
    if (!read_token(cmd, max_token - 1)) return false;
    if (cmd == "comment" || cmd == "date" || cmd == "version" || cmd == "attrbegin" || cmd == "attrend") {
        // Attributes carry nothing the queries use: they read like comments.
        out.kind = cmd == "comment" || cmd == "attrbegin" || cmd == "attrend" ? CommandKind::Comment
                 : cmd == "date"    ? CommandKind::Date
                                    : CommandKind::Version;
        std::string_view text;
        const bool read = read_string_command(text);
        out.text = PaddedText(text);
        return read;
    }
    if (cmd == "timescale") return parse_timescale(out);
    if (cmd == "timezero") return parse_timezero(out);
    if (cmd == "scope") return parse_scope(out);
    if (cmd == "upscope") {
        out.kind = CommandKind::Upscope;
        return read_command_end();
    }
    if (cmd == "var") return parse_var(out);
    if (cmd == "enddefinitions") {
        out.kind = CommandKind::Enddefinitions;
        return read_command_end();
    }
    static constexpr std::pair<std::string_view, SimulationCommand> simulation[] = {
        {"dumpall", SimulationCommand::Dumpall},
        {"dumpoff", SimulationCommand::Dumpoff},
        {"dumpon", SimulationCommand::Dumpon},
        {"dumpvars", SimulationCommand::Dumpvars},
    };
    for (const auto& [name, which] : simulation) {
        if (cmd == name) {
            open_simulation_ = which;
            out.kind = CommandKind::Begin;
            out.simulation = which;
            return true;
        }
    }
    if (cmd == "end") {
        if (!open_simulation_) return fail_syntax("unmatched `$end`");
        out.kind = CommandKind::End;
        out.simulation = *open_simulation_;
        open_simulation_.reset();
        return true;
    }
    return fail_syntax("unknown command");
}

bool Parser::parse_timescale(Command& out) {
    std::string_view tok;
    if (!read_token(tok, max_token) || !utf8_ok(tok)) return false;
    std::size_t digits = 0;
    while (digits < tok.size() && tok[digits] >= '0' && tok[digits] <= '9') ++digits;
    std::string_view number = tok.substr(0, digits);
    std::string_view unit = tok.substr(digits);
    if (digits == tok.size()) {
        // "1 ns": the unit is the next token.
        const std::size_t offset = static_cast<std::size_t>(tok.data() - mark_);
        if (!read_token(unit, max_token) || !utf8_ok(unit)) return false;
        number = std::string_view(mark_ + offset, digits);
    }
    const NumberError e = parse_u32(number, out.timescale_number);
    if (e != NumberError::None) return fail_syntax(number_error_text(e));
    if (!parse_unit(unit, out.timescale_unit)) return fail_syntax("invalid timescale unit");
    out.kind = CommandKind::Timescale;
    return read_command_end();
}

// Reads $timezero: an offset that FST tools write, checked and then ignored,
// since times are kept exactly as written.
bool Parser::parse_timezero(Command& out) {
    std::string_view tok;
    if (!read_token(tok, max_token) || !utf8_ok(tok)) return false;
    std::int64_t offset = 0;
    const NumberError e = parse_i64(tok, offset);
    if (e != NumberError::None) return fail_syntax(number_error_text(e));
    out.kind = CommandKind::Timezero;
    return read_command_end();
}

bool Parser::parse_scope(Command& out) {
    std::string_view tok;
    if (!read_token(tok, max_token) || !utf8_ok(tok)) return false;
    if (!one_of(tok, scope_types)) return fail_syntax("invalid scope type");
    if (!read_token(tok, SIZE_MAX) || !utf8_ok(tok)) return false;
    out.kind = CommandKind::Scope;
    // Some writers leave a scope without a name: "$scope module $end".
    if (tok == "$end") {
        out.text = {};
        return true;
    }
    const std::size_t start = static_cast<std::size_t>(tok.data() - mark_);
    const std::size_t len = tok.size();
    if (!read_command_end()) return false;
    out.text = PaddedText(std::string_view(mark_ + start, len));
    return true;
}

bool Parser::parse_var(Command& out) {
    std::string_view tok;
    if (!read_token(tok, max_token) || !utf8_ok(tok)) return false;
    const auto type = std::find(std::begin(var_types), std::end(var_types), tok);
    if (type == std::end(var_types)) return fail_syntax("invalid variable type");
    out.var_type = static_cast<std::uint8_t>(type - std::begin(var_types));
    out.logic_type = !one_of(tok, value_var_types);
    if (!read_token(tok, max_token) || !utf8_ok(tok)) return false;
    const NumberError e = parse_u32(tok, out.width);
    if (e != NumberError::None) return fail_syntax(number_error_text(e));
    if (!read_id(out.id, true)) return false;
    if (!read_token(tok, SIZE_MAX) || !utf8_ok(tok)) return false;
    const std::size_t start = static_cast<std::size_t>(tok.data() - mark_);
    const std::size_t len = tok.size();
    if (!read_token(tok, max_token) || !utf8_ok(tok)) return false;
    out.index.reset();
    if (!tok.empty() && tok.front() == '[') {
        ReferenceIndex index;
        if (!parse_index(tok, index)) return fail_syntax("invalid reference index");
        out.index = index;
        if (!read_token(tok, max_token)) return false;
    }
    if (tok != "$end") return fail_syntax("expected `$end`");
    out.kind = CommandKind::Var;
    out.text = PaddedText(std::string_view(mark_ + start, len));
    return true;
}

}  // namespace wavescan::vcd
