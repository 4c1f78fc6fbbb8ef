// When two values of a compared signal differ, and the walk over two
// change lists of one signal that records where they do.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ops/operations.hpp"
#include "scan/context.hpp"
#include "values/value.hpp"

namespace wavescan::ops {

// Returns whether v is a one-byte text x, X, z or Z.
inline bool is_unknown(const values::ValueView& v) noexcept {
    if (!v.is_text() || v.text.size() != 1) return false;
    const char c = static_cast<char>(v.text[0] | 0x20);
    return c == 'x' || c == 'z';
}

// Tells, for each file, whether the compared signal's declaration holds
// logic values.
struct LogicSides {
    bool file1 = false;
    bool file2 = false;
};

// Returns whether two current values are equal: numbers by value, reals by
// bit pattern, texts by ASCII case folding, other pairs of kinds by their
// comparison texts. Where both sides hold logic values, vector digits (of a
// vector change, or a scalar's one state) are first extended on the left as
// IEEE 1364 extends a value shorter than its vector, and a number equals the
// digits that write it; a string change's text is no vector digits.
bool values_equal(const values::ValueView& a, const values::ValueView& b, LogicSides logic);

// The value each side holds before its first change: unknown, an x digit
// that extends to any width.
values::ValueView initial_value();

// Walks two change lists of one signal (each packed with slot 0, in file
// order) in time order, comparing at every change time, and appends a
// record per differing time (at most max_mismatches, 0 acting as 1).
// Returns the number of records appended.
support::Result<std::uint64_t, support::AppError> compare_signal(
    const support::SharedText& name, const values::PackedChanges& file1, const values::PackedChanges& file2,
    LogicSides logic, bool ignore_unknown, std::optional<std::uint64_t> max_mismatches,
    const scan::CallContext& context, std::vector<Mismatch>& out);

// Returns the record of a mismatch at time between a and b.
Mismatch mismatch_of(const support::SharedText& name, std::uint64_t time, const values::ValueView& a,
                     const values::ValueView& b);

}  // namespace wavescan::ops
