// The walk over two change lists of one signal, and the rules that decide
// when two values differ.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ops/operations.hpp"
#include "query/context.hpp"
#include "query/value.hpp"

namespace wavescan::ops {

// One change of a compared signal.
struct TimedValue {
    std::uint64_t time = 0;
    query::QueryValue value;
};

// Returns whether v is a one-byte text x, X, z or Z.
bool is_unknown(const query::QueryValue& v);

// Tells, for each file, whether the compared signal's declaration holds
// logic values, so that its texts are vector digits (not string values).
struct LogicSides {
    bool file1 = false;
    bool file2 = false;
};

// Returns whether two current values are equal: integers by value, reals by
// bit pattern, texts by ASCII case folding, different kinds by match text.
// Where both sides hold logic values, vector digits are first extended on
// the left as IEEE 1364 extends a value shorter than its vector.
bool values_equal(const query::QueryValue& a, const query::QueryValue& b, LogicSides logic);

// Walks both lists in time order, comparing at every change time, and
// appends a record per differing time (at most max_mismatches, 0 acting as
// 1). Returns the number of records appended.
support::Result<std::uint64_t, query::QueryError> compare_signal(
    const support::SharedText& name, const std::vector<TimedValue>& file1, const std::vector<TimedValue>& file2,
    LogicSides logic, bool ignore_unknown, std::optional<std::uint64_t> max_mismatches,
    const query::QueryContext& context, std::vector<Mismatch>& out);

}  // namespace wavescan::ops
