// The value of one change and its two text forms.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "support/uint128.hpp"

namespace wavescan::query {

// A change's value: Integer (index 0), Real (1) or Text (2).
using QueryValue = std::variant<support::u128, double, std::string>;

enum ValueKind : std::size_t { Integer = 0, Real = 1, Text = 2 };

// Moves from into to. Two texts trade buffers, so that both stay allocated
// for reuse; a number is copied, without the generic variant swap.
inline void take_value(QueryValue& to, QueryValue& from) {
    if (from.index() == Text) {
        if (to.index() == Text) {
            std::get<Text>(to).swap(std::get<Text>(from));
        } else {
            to = std::move(from);
        }
        return;
    }
    to = from;
}

// Appends the text callers see for v: decimal integers, shortest round-trip
// reals without exponent, texts unchanged.
void append_display_text(const QueryValue& v, std::string& out);

// Returns the display text of v.
std::string display_text(const QueryValue& v);

// Appends the comparison text of v: the display text, lower-cased (texts by
// the full Unicode mapping, a real NaN as "nan").
void append_match_text(const QueryValue& v, std::string& out);

// Returns the comparison text of v.
std::string match_text(const QueryValue& v);

// Appends the shortest round-trip decimal text of d, without exponent.
void append_real_text(double d, std::string& out);

}  // namespace wavescan::query
