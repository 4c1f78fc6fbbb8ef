// The I/O error value: a kind plus an OS code, a message, or the generation
// mismatch marker.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace wavescan::support {

// Categories of I/O failure. The kind is never shown to Python callers.
enum class IoKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    InvalidData,
    UnexpectedEof,
    IsADirectory,
    Other,
};

// Marks a file that no longer matches the identity it was opened with.
// Recognised by type, never by text.
struct GenerationMismatch {
    static constexpr const char* message = "VCD source does not match the opened generation";
};

// An I/O error: its kind and where its text comes from.
class IoError {
public:
    // Returns the error for an operating-system error code (errno).
    static IoError from_os(int code);
    // Returns an error with a message of its own.
    static IoError with_message(IoKind kind, std::string message);
    // Returns the generation-mismatch error (kind invalid data).
    static IoError generation_mismatch();

    IoKind kind() const noexcept { return kind_; }
    bool is_generation_mismatch() const noexcept {
        return std::holds_alternative<GenerationMismatch>(source_);
    }
    // Returns the OS error code, or 0 when the error has none.
    int os_code() const noexcept;
    // Returns the text shown to callers.
    std::string text() const;

private:
    IoError(IoKind kind, std::variant<int, std::string, GenerationMismatch> source)
        : kind_(kind), source_(std::move(source)) {}

    IoKind kind_;
    std::variant<int, std::string, GenerationMismatch> source_;
};

}  // namespace wavescan::support
