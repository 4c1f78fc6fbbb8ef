// The application error every operation fails with, and its message texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "support/io_error.hpp"

namespace wavescan::support {

// One application error: a kind and its payload.
class AppError {
public:
    enum class Kind : std::uint8_t {
        Io,
        MissingEnddefinitions,
        DuplicateSignal,
        SignalsNotFound,
        SignalNotFound,
        InvalidOccurrence,
        Parse,
        Syntax,
        Cancelled,
        InvalidTarget,
    };

    static AppError io(IoError e) { return AppError(Kind::Io, std::move(e), {}); }
    static AppError missing_enddefinitions() { return AppError(Kind::MissingEnddefinitions, {}, {}); }
    static AppError duplicate_signal(std::string name) {
        return AppError(Kind::DuplicateSignal, {}, std::move(name));
    }
    static AppError signals_not_found(std::string joined) {
        return AppError(Kind::SignalsNotFound, {}, std::move(joined));
    }
    static AppError signal_not_found(std::string name) {
        return AppError(Kind::SignalNotFound, {}, std::move(name));
    }
    static AppError invalid_occurrence() { return AppError(Kind::InvalidOccurrence, {}, {}); }
    static AppError parse(std::string message) { return AppError(Kind::Parse, {}, std::move(message)); }
    // Returns the error of a syntax error met in a file's body.
    static AppError syntax(std::string message) { return AppError(Kind::Syntax, {}, std::move(message)); }
    // Returns the error of a call stopped by its caller (whose own
    // exception, pending, is what the caller sees).
    static AppError cancelled() { return AppError(Kind::Cancelled, {}, {}); }
    // Returns the error of a find target that cannot be read; message says why.
    static AppError invalid_target(std::string message) { return AppError(Kind::InvalidTarget, {}, std::move(message)); }

    Kind kind() const noexcept { return kind_; }
    // Returns the I/O error of an Io error, else null.
    const IoError* io_error() const noexcept { return io_ ? &*io_ : nullptr; }
    // Returns the string payload (empty for kinds without one).
    const std::string& payload() const noexcept { return text_; }
    // Returns the full message shown to callers.
    std::string message() const;

    // Returns the error marked as concerning the call's file at position n
    // (1 for the first path argument, 2 for the second).
    AppError in_file(std::uint8_t n) && {
        file_ = n;
        return std::move(*this);
    }
    // Returns the position of the call's file the error concerns, or 0 when unmarked.
    std::uint8_t file() const noexcept { return file_; }

    // Returns the error marked as naming line (as its message counts it:
    // from the start of the body for a syntax error, of the file for a
    // header's parse error), which is file_line of the file.
    AppError at_line(std::uint64_t line, std::uint64_t file_line) && {
        line_ = line;
        file_line_ = file_line;
        return std::move(*this);
    }
    // Returns the line the message names, or 0 when it names none.
    std::uint64_t line() const noexcept { return line_; }
    // Returns the line of the file the message's line is, or 0 when it names none.
    std::uint64_t file_line() const noexcept { return file_line_; }

private:
    AppError(Kind kind, std::optional<IoError> io, std::string text)
        : kind_(kind), io_(std::move(io)), text_(std::move(text)) {}

    Kind kind_;
    std::optional<IoError> io_;
    std::string text_;
    std::uint8_t file_ = 0;
    std::uint64_t line_ = 0;
    std::uint64_t file_line_ = 0;
};

}  // namespace wavescan::support
