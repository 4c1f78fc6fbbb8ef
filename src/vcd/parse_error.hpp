// Why the parser stopped: a syntax error in the text, or a failed read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/app_error.hpp"
#include "support/io_error.hpp"

namespace wavescan::vcd {

// A parse failure: a syntax error ("<kind> at line <n>"), input that ends
// inside a command or before the header does, or a read that failed.
class ParseError {
public:
    enum class Kind : std::uint8_t { Syntax, UnexpectedEnd, Io };

    // Returns the syntax error "<kind> at line <line>".
    static ParseError syntax(std::string_view kind, std::uint64_t line) {
        ParseError e(Kind::Syntax, std::string(kind), {});
        e.line_ = line;
        return e;
    }
    static ParseError unexpected_end(std::string text) {
        return ParseError(Kind::UnexpectedEnd, std::move(text), {});
    }
    static ParseError io(support::IoError e) { return ParseError(Kind::Io, {}, std::move(e)); }

    Kind kind() const noexcept { return kind_; }
    // Returns the failed read's error, or null for an error of the text.
    const support::IoError* io_error() const noexcept { return io_ ? &*io_ : nullptr; }
    // Returns the error's text.
    std::string text() const {
        if (io_) return io_->text();
        return kind_ == Kind::Syntax ? text_ + " at line " + std::to_string(line_) : text_;
    }
    // Returns the line a syntax error names, or 0 for other errors.
    std::uint64_t line() const noexcept { return line_; }
    // Returns the error with the line a syntax error names moved down by
    // lines: an error met in a chunk that does not start the body, whose
    // lines were counted from the chunk's start.
    ParseError moved_down(std::uint64_t lines) && {
        if (kind_ == Kind::Syntax) line_ += lines;
        return std::move(*this);
    }

private:
    ParseError(Kind kind, std::string text, std::optional<support::IoError> io)
        : kind_(kind), text_(std::move(text)), io_(std::move(io)) {}

    Kind kind_;
    std::string text_;
    std::optional<support::IoError> io_;
    std::uint64_t line_ = 0;
};

// Returns the application error of a failure met in a body whose header
// takes header_lines lines: a failed read is an I/O error, an error of the
// text a syntax error, which knows its line in the body and in the file.
inline support::AppError body_error(const ParseError& e, std::uint64_t header_lines) {
    if (e.kind() == ParseError::Kind::Io) return support::AppError::io(*e.io_error());
    support::AppError error = support::AppError::syntax(e.text());
    if (e.kind() != ParseError::Kind::Syntax) return error;
    return std::move(error).at_line(e.line(), header_lines + e.line());
}

}  // namespace wavescan::vcd
