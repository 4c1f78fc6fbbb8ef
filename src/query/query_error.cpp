/*
 * Builds the query errors that carry data, words them, and turns them into application errors.
 * Each factory fills just the fields its kind uses, and both text and the conversion pick fields
 * by kind, so kind and payload must be set together. The conversion moves the payload out, which
 * leaves the query error spent.
 */
#include "query/query_error.hpp"

namespace wavescan::query {

using support::AppError;

const char* limit_kind_text(LimitKind kind) {
    switch (kind) {
        case LimitKind::Signals: return "signals";
        case LimitKind::Rows: return "rows";
        case LimitKind::ResultBytes: return "result_bytes";
        case LimitKind::Commands: return "commands";
    }
    // Reached only with a value outside the enumeration; without a default case a compiler can
    // warn about an enumerator left out.
    return "";
}

QueryError QueryError::limit_exceeded(LimitKind kind, std::uint64_t limit, std::uint64_t actual) {
    QueryError e(Kind::LimitExceeded);
    e.limit_kind_ = kind;
    e.limit_ = limit;
    e.actual_ = actual;
    return e;
}

QueryError QueryError::source_changed(AppError app) {
    QueryError e(Kind::SourceChanged);
    e.app_ = std::move(app);
    return e;
}

QueryError QueryError::source_unavailable(support::IoError io) {
    QueryError e(Kind::SourceUnavailable);
    e.io_ = std::move(io);
    return e;
}

QueryError QueryError::source(AppError app) {
    QueryError e(Kind::Source);
    e.app_ = std::move(app);
    return e;
}

QueryError QueryError::internal(std::string text) {
    QueryError e(Kind::Internal);
    e.internal_ = std::move(text);
    return e;
}

QueryError QueryError::from_verification(support::IoError io) {
    if (io.is_generation_mismatch()) return source_changed(AppError::io(std::move(io)));
    return source_unavailable(std::move(io));
}

std::string QueryError::text() const {
    switch (kind_) {
        case Kind::Cancelled: return "query cancelled";
        case Kind::DeadlineExceeded: return "query deadline exceeded";
        case Kind::LimitExceeded:
            // A limit of 10 rows met by an eleventh reads "query rows limit exceeded: limit 10,
            // actual 11".
            return std::string("query ") + limit_kind_text(limit_kind_) + " limit exceeded: limit " +
                   std::to_string(limit_) + ", actual " + std::to_string(actual_);
        case Kind::SourceChanged:
        // app_ needs no test: both factories of these kinds fill it.
        case Kind::Source: return app_->message();
        case Kind::QueueFull: return "query queue is full";
        case Kind::SourceUnavailable: return "source unavailable: " + io_->text();
        case Kind::Internal: return "internal query error: " + internal_;
    }
    return {};
}

AppError to_app_error(QueryError&& e) {
    switch (e.kind_) {
        case QueryError::Kind::Cancelled:
        case QueryError::Kind::DeadlineExceeded:
        case QueryError::Kind::LimitExceeded:
        case QueryError::Kind::QueueFull:
        // These kinds hold no AppError or IoError to pass on, so their text alone goes into a
        // parse error.
        case QueryError::Kind::Internal: return AppError::parse(e.text());
        case QueryError::Kind::SourceUnavailable: return AppError::io(std::move(*e.io_));
        case QueryError::Kind::SourceChanged:
        case QueryError::Kind::Source: return std::move(*e.app_);
    }
    return AppError::parse(e.text());
}

}  // namespace wavescan::query
