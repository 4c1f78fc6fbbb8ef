// One row of a query: a value change of one requested name.
#pragma once

#include <cstdint>

#include "query/resolution.hpp"
#include "query/value.hpp"

namespace wavescan::query {

// One delivered row.
struct QueryRow {
    QueryValue value;
    // The requested name the row belongs to, with its position in the
    // caller's request list. Borrowed from the running query: valid until
    // the query is released.
    const RequestedSignal* request = nullptr;
    std::uint64_t time = 0;
};

}  // namespace wavescan::query
