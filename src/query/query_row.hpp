// One row of a query: a value change of one requested name.
#pragma once

#include <cstdint>

#include "query/value.hpp"
#include "support/shared_text.hpp"

namespace wavescan::query {

// One delivered row. Rows of one name share its text with the catalog.
struct QueryRow {
    QueryValue value;
    support::SharedText signal;
    std::uint64_t position = 0;  // of the name in the caller's request list
    std::uint64_t time = 0;
};

}  // namespace wavescan::query
