// The text toggles compares: the display text, except that an integer of a
// signal two or more bits wide is written in zero-padded hexadecimal.
#pragma once

#include <cstdint>
#include <string>

#include "query/value.hpp"
#include "support/uint128.hpp"

namespace wavescan::ops {

// The toggle text of one value, kept compact: an integer of a wide signal
// is held as its number and compared as its padded hexadecimal text, which
// is never built (for very wide signals it would be huge).
class ToggleText {
public:
    // Sets the toggle text of v for a signal of the given width.
    void assign(const query::QueryValue& v, std::uint32_t width);
    // Returns whether both texts are the same bytes.
    bool same_as(const ToggleText& other) const;
    // Returns the text itself (for tests and diagnostics).
    std::string text() const;

private:
    // Returns whether text_ equals the padded hexadecimal text of number.
    static bool hex_text_equals(const std::string& text, support::u128 number, std::uint32_t width);

    bool is_hex_ = false;
    support::u128 number_ = 0;
    std::uint32_t width_ = 0;
    std::string text_;
};

// Returns the number of hexadecimal digits of a signal of width bits.
constexpr std::uint64_t hex_digits_for_width(std::uint32_t width) { return (std::uint64_t{width} + 3) / 4; }

}  // namespace wavescan::ops
