// Why the parser stopped: a syntax error in the text, or a failed read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/app_error.hpp"
#include "support/io_error.hpp"

namespace wavescan::vcd {

// A parse failure: a syntax error ("<kind> at line <n>"), input that ends
// inside a command or before the header does, or a read that failed.
class ParseError {
public:
    enum class Kind : std::uint8_t { Syntax, UnexpectedEnd, Io };

    static ParseError syntax(std::string text) { return ParseError(Kind::Syntax, std::move(text), {}); }
    static ParseError unexpected_end(std::string text) {
        return ParseError(Kind::UnexpectedEnd, std::move(text), {});
    }
    static ParseError io(support::IoError e) { return ParseError(Kind::Io, {}, std::move(e)); }

    Kind kind() const noexcept { return kind_; }
    // Returns the failed read's error, or null for an error of the text.
    const support::IoError* io_error() const noexcept { return io_ ? &*io_ : nullptr; }
    // Returns the error's text.
    std::string text() const { return io_ ? io_->text() : text_; }

private:
    ParseError(Kind kind, std::string text, std::optional<support::IoError> io)
        : kind_(kind), text_(std::move(text)), io_(std::move(io)) {}

    Kind kind_;
    std::string text_;
    std::optional<support::IoError> io_;
};

// Returns the application error of a failure met in a body: a failed read is
// an I/O error, an error of the text a syntax error.
inline support::AppError body_error(const ParseError& e) {
    if (e.kind() == ParseError::Kind::Io) return support::AppError::io(*e.io_error());
    return support::AppError::syntax(e.text());
}

}  // namespace wavescan::vcd
