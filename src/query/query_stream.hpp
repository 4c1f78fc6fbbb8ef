// A running query: rows of the requested names, in file order, fanned out
// to every requested name that uses the changed identifier code.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "query/body_scanner.hpp"
#include "query/query_row.hpp"

namespace wavescan::query {

// Returns the bytes a row counts toward the result-bytes limit.
std::uint64_t row_size(const QueryValue& value, std::size_t name_length);

class QueryStream;

// Resolves names, reopens and verifies the file, and sets up the scan.
support::Result<std::unique_ptr<QueryStream>, QueryError> start_query(opened::SourceRef source,
                                                                      const std::vector<std::string>& names,
                                                                      TimeWindow window,
                                                                      const QueryContext& context);

// One query's row stream.
class QueryStream {
public:
    QueryStream(BodyScanner scanner, QueryContext context)
        : scanner_(std::move(scanner)), context_(std::move(context)) {}

    // Returns true with the next row in out, false at the end, or an error.
    // After the end or an error every call returns false.
    support::Result<bool, QueryError> next_row(QueryRow& out);

    // For a caller that stops early: proves that the file is still the
    // opened generation.
    QueryStatus finish_query();

    std::uint64_t rows_delivered() const noexcept { return budget_.rows(); }
    std::uint64_t result_bytes() const noexcept { return budget_.bytes(); }

private:
    struct PendingRow {
        QueryValue value;
        const RequestedSignal* request;
        std::uint64_t time;
    };

    support::Result<bool, QueryError> deliver(QueryRow& row);

    BodyScanner scanner_;
    QueryContext context_;
    std::deque<PendingRow> pending_;
    RowBudget budget_;
    bool done_ = false;
    ValueChange change_;
};

}  // namespace wavescan::query
