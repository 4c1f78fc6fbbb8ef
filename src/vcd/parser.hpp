// The VCD tokenizer and command parser, shared by the header parse (over
// text in memory) and the body reader (over a file, through large reads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "support/io_error.hpp"
#include "support/result.hpp"
#include "vcd/byte_classes.hpp"
#include "vcd/command.hpp"
#include "vcd/parse_error.hpp"

namespace wavescan::vcd {

// Supplies bytes to a Parser from a file or any other stream.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads up to n bytes into dst; returns the count, 0 at end of input.
    virtual support::Result<std::size_t, support::IoError> read_some(char* dst, std::size_t n) = 0;
};

// Reads VCD commands one per call. Syntax errors read "<kind> at line <n>";
// running out of input inside a command is "unexpected end of VCD file"
// (kind unexpected end); a failed read keeps its I/O error.
class Parser {
public:
    // Parses a copy of text, kept with the padding every parser's buffer
    // keeps after its bytes.
    explicit Parser(std::string_view text);
    // Parses bytes pulled from reader through a buffer of buffer_size bytes,
    // which doubles whenever a single command fills it.
    Parser(ByteReader& reader, std::size_t buffer_size);

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Reads the next command into out. Returns false at the end of input or
    // on an error; error() tells which.
    bool next(Command& out);

    // Returns the error that stopped the parser, if any.
    const std::optional<ParseError>& error() const noexcept { return error_; }
    // Returns the error that stopped the parser, moved out.
    ParseError take_error() { return std::move(*error_); }

    // Returns the number of bytes read from the reader but not yet parsed.
    std::size_t buffered() const noexcept { return static_cast<std::size_t>(end_ - cur_); }
    // Drops the buffered bytes; the next read continues from the reader's
    // current position. Only valid between commands.
    void discard_buffer() noexcept { cur_ = end_ = buf_; }

    // Returns the current line number (1-based), as errors report it. A line
    // ends at a line feed, or at a carriage return that no line feed follows.
    std::uint64_t line() const noexcept { return 1 + newlines_ - (last_newline_ ? 1 : 0); }

private:
    bool refill();
    bool parse_command_at(unsigned char c, Command& out);
    bool fast_vector(Command& out);
    bool fail_syntax(const char* kind);
    bool fail_eof();
    bool end_fast_token(const char* p);
    bool end_fast_token_at_cr(const char* p);
    bool fast_id(std::uint64_t& id);
    bool fast_timestamp(std::uint64_t& time);
    bool skip_whitespace();
    bool skip_blanks();
    bool take_token(std::string_view& tok, std::size_t limit);
    bool read_token(std::string_view& tok, std::size_t limit);
    bool read_id(std::uint64_t& id, bool skip_leading);
    bool read_string_command(std::string_view& text);
    bool read_command_end();
    bool parse_command(Command& out);
    bool parse_timestamp(Command& out);
    bool parse_scalar(char value, Command& out);
    bool parse_vector(Command& out);
    bool parse_real(Command& out);
    bool parse_string(Command& out);
    bool parse_timescale(Command& out);
    bool parse_timezero(Command& out);
    bool parse_scope(Command& out);
    bool parse_var(Command& out);
    bool utf8_ok(std::string_view s);
    // Counts the separator at sep, just consumed: a line feed ends a line,
    // and so does a carriage return that no line feed follows.
    void note_separator(const char* sep) noexcept {
        const auto c = static_cast<unsigned char>(*sep);
        if (c == '\r') [[unlikely]] {
            note_carriage_return(sep + 1);
            return;
        }
        newlines_ += c == '\n';
        last_newline_ = c == '\n';
    }
    // Counts a carriage return consumed just before after. At the end of the
    // buffer it counts as a line end until the next refill shows a line feed.
    void note_carriage_return(const char* after) noexcept {
        cr_at_end_ = after == end_;
        const bool ends_line = cr_at_end_ || *after != '\n';
        newlines_ += ends_line;
        last_newline_ = ends_line;
    }

    // Start of the command being parsed; refills keep the bytes from here.
    const char* mark_ = nullptr;

    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    char* buf_ = nullptr;
    std::size_t cap_ = 0;
    std::unique_ptr<char[]> owned_;
    ByteReader* reader_ = nullptr;
    bool eof_ = false;
    bool last_newline_ = false;
    bool cr_at_end_ = false;  // the buffer ends in a carriage return counted as a line end
    std::uint64_t newlines_ = 0;
    std::optional<SimulationCommand> open_simulation_;
    std::optional<ParseError> error_;
};

// The hot path: the commonest commands (a scalar 0 or 1, a vector, a time)
// are read without leaving the caller's loop when they lie wholly in the
// buffer; everything else goes through parse_command_at.
[[gnu::always_inline]] inline bool Parser::next(Command& out) {
    for (;;) {
        if (cur_ == end_ && !refill()) return false;
        const auto c = static_cast<unsigned char>(*cur_++);
        if (c == '\n') {
            ++newlines_;
            last_newline_ = true;
            continue;
        }
        last_newline_ = false;
        if (c == ' ' || c == '\t') continue;
        if (c == '\r') {
            note_carriage_return(cur_);
            continue;
        }
        if (c == '0' || c == '1') {
            if (fast_id(out.id)) {
                out.kind = CommandKind::ScalarChange;
                out.scalar = static_cast<char>(c);
                return true;
            }
        } else if (c == 'b') {
            if (fast_vector(out)) return true;
        } else if (c == '#') {
            if (fast_timestamp(out.time)) {
                out.kind = CommandKind::Timestamp;
                return true;
            }
        }
        return parse_command_at(c, out);
    }
}

// Ends a token read by a fast path at p: it must be non-empty and followed,
// inside the buffer, by a separator, which is consumed with the token. One
// test tells a blank, tab or line feed from everything else; a carriage
// return is then looked at on its own.
inline bool Parser::end_fast_token(const char* p) {
    if (p == cur_ || p == end_) return false;
    const auto c = static_cast<unsigned char>(*p);
    if (detail::classes[c] != detail::kSpace) return c == '\r' && end_fast_token_at_cr(p);
    newlines_ += c == '\n';
    last_newline_ = c == '\n';
    cur_ = p + 1;
    return true;
}

// Ends a fast token at the carriage return at p, which ends a line unless a
// line feed follows; at the end of the buffer the general path decides.
inline bool Parser::end_fast_token_at_cr(const char* p) {
    if (p + 1 == end_) return false;
    const bool bare = p[1] != '\n';
    newlines_ += bare;
    last_newline_ = bare;
    cur_ = p + 1;
    return true;
}

// Reads an identifier code of at most nine characters that lies wholly in
// the buffer and ends at a separator, without any checks that such a code
// cannot fail. Returns false, consuming nothing, in every other case.
inline bool Parser::fast_id(std::uint64_t& id) {
    const char* p = cur_;
    const char* stop = end_ - p > 9 ? p + 9 : end_;
    std::uint64_t r = 0, scale = 1;
    while (p != stop) {
        const unsigned c = static_cast<unsigned char>(*p);
        if (c - 33u > 93u) break;
        r += (c - 32u) * scale;
        scale *= 94;
        ++p;
    }
    if (!end_fast_token(p)) return false;
    id = r - 1;
    return true;
}

// Reads a time of at most 19 digits that lies wholly in the buffer and ends
// at a separator. Returns false, consuming nothing, in every other case.
inline bool Parser::fast_timestamp(std::uint64_t& time) {
    const char* p = cur_;
    const char* stop = end_ - p > 19 ? p + 19 : end_;
    std::uint64_t v = 0;
    while (p != stop) {
        const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (d > 9) break;
        v = v * 10 + d;
        ++p;
    }
    if (!end_fast_token(p)) return false;
    time = v;
    return true;
}

// Reads "b<digits> <code>" lying wholly in the buffer. Returns false,
// consuming nothing, in every other case, also where the digit scan stops
// at a rarer digit for the general path to read.
inline bool Parser::fast_vector(Command& out) {
    const char* const start = cur_;
    const detail::VectorDigits run = detail::scan_vector_digits(start, end_);
    const char* const stop = run.stop;
    if (stop == start || stop == end_ || (*stop != ' ' && *stop != '\t')) return false;
    cur_ = stop + 1;
    if (!fast_id(out.id)) {  // also fails, consuming nothing, on a separator or the buffer's end
        cur_ = start;
        return false;
    }
    out.kind = CommandKind::VectorChange;
    out.binary = (run.seen & detail::kUnknown) == 0;
    out.text = PaddedText(std::string_view(start, static_cast<std::size_t>(stop - start)));
    return true;
}

}  // namespace wavescan::vcd
