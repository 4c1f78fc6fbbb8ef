// The text toggles compares: the display text, except that a number of a
// signal two or more bits wide is written in zero-padded hexadecimal.
#pragma once

#include <cstdint>
#include <string>

#include "values/value.hpp"

namespace wavescan::ops {

// Returns the number of hexadecimal digits of a signal of width bits.
constexpr std::uint64_t hex_digits_for_width(std::uint32_t width) { return (std::uint64_t{width} + 3) / 4; }

// Appends the toggle text of v for a signal of the given width.
void append_toggle_text(const values::ValueView& v, std::uint32_t width, std::string& out);

// Returns whether a and b have the same toggle text at width. Values of one
// kind compare without writing a text: numbers by value, reals by their
// bits (every NaN alike), texts by their bytes.
inline bool same_toggle_text(const values::ValueView& a, const values::ValueView& b, std::uint32_t width);

// Returns whether a and b, of different kinds, have the same toggle text.
bool same_toggle_text_slow(const values::ValueView& a, const values::ValueView& b, std::uint32_t width);

inline bool same_toggle_text(const values::ValueView& a, const values::ValueView& b, std::uint32_t width) {
    using values::ValueKind;
    if (a.is_text() && b.is_text()) return a.text == b.text;
    if (a.kind == ValueKind::Binary && b.kind == ValueKind::Binary) return a.number == b.number;
    return same_toggle_text_slow(a, b, width);
}

}  // namespace wavescan::ops
