// The query engine's error and its conversion into the application error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/app_error.hpp"
#include "support/io_error.hpp"

namespace wavescan::query {

// The four limits a query can run into.
enum class LimitKind : std::uint8_t { Signals = 0, Rows = 1, ResultBytes = 2, Commands = 3 };

// Returns "signals", "rows", "result_bytes" or "commands".
const char* limit_kind_text(LimitKind kind);

// Why a query stopped.
class QueryError {
public:
    enum class Kind : std::uint8_t {
        Cancelled,
        DeadlineExceeded,
        LimitExceeded,
        SourceChanged,
        QueueFull,
        SourceUnavailable,
        Source,
        Internal,
    };

    static QueryError cancelled() { return QueryError(Kind::Cancelled); }
    static QueryError deadline_exceeded() { return QueryError(Kind::DeadlineExceeded); }
    static QueryError limit_exceeded(LimitKind kind, std::uint64_t limit, std::uint64_t actual);
    static QueryError source_changed(support::AppError e);
    static QueryError queue_full() { return QueryError(Kind::QueueFull); }
    static QueryError source_unavailable(support::IoError e);
    static QueryError source(support::AppError e);
    static QueryError internal(std::string text);

    // Maps a failed reopening or verification: a generation mismatch is
    // SourceChanged, any other I/O error SourceUnavailable.
    static QueryError from_verification(support::IoError e);

    Kind kind() const noexcept { return kind_; }
    LimitKind limit_kind() const noexcept { return limit_kind_; }
    std::uint64_t limit() const noexcept { return limit_; }
    std::uint64_t actual() const noexcept { return actual_; }
    const support::AppError* app_error() const noexcept { return app_ ? &*app_ : nullptr; }
    const support::IoError* io_error() const noexcept { return io_ ? &*io_ : nullptr; }

    // Returns the query error's own text.
    std::string text() const;

private:
    explicit QueryError(Kind kind) : kind_(kind) {}

    Kind kind_;
    LimitKind limit_kind_ = LimitKind::Signals;
    std::uint64_t limit_ = 0;
    std::uint64_t actual_ = 0;
    std::optional<support::AppError> app_;
    std::optional<support::IoError> io_;
    std::string internal_;

    friend support::AppError to_app_error(QueryError&& e);
};

// Converts a query error into the application error callers see.
support::AppError to_app_error(QueryError&& e);

}  // namespace wavescan::query
