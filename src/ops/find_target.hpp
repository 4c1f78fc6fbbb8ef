// The target value of find, parsed once from the caller's text into the
// forms the values it is compared with take.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"
#include "support/uint128.hpp"
#include "vcd/command.hpp"

namespace wavescan::ops {

// Returns the comparison text of a target: a decimal or "0x" hexadecimal
// number of at most 128 bits, its digits optionally led by one '+' ("+7",
// "0x+ff"), becomes its decimal digits; anything else is the text trimmed
// of white space and lower-cased.
std::string target_match_text(std::string_view value);

// What find looks for: a change whose comparison text (the display text,
// lower-cased) equals the target's; a number, also written as a Verilog
// literal (8'h03, 4'b0011, 'd12) or as a dump writes a vector (b011); vector
// digits with x or z, written either way (4'b1x0z, 8'hx3, b1x), extended on
// the left as IEEE 1364 extends them; a real of the same value as a target
// written as a decimal number, else a real of the same text.
class FindTarget {
public:
    // Returns the target value reads as, or the message of a malformed
    // Verilog literal ("invalid Verilog literal: 8'hzzg").
    static support::Result<FindTarget, std::string> parse(std::string_view value);

    // Returns whether the value change makes matches; scratch is working
    // space kept between calls.
    bool matches(const vcd::Command& change, std::string& scratch) const;

    // Returns the comparison text a matching value has.
    const std::string& text() const noexcept { return text_; }

private:
    FindTarget() = default;

    // How a real matches: never, as any NaN, as exactly one value, or by
    // its display text.
    enum class RealMatch : std::uint8_t { Never, NaN, Value, Text };

    bool matches_string(std::string_view text, std::string& scratch) const;
    bool matches_digits(std::string_view digits) const;

    std::string text_;
    std::string pattern_;  // the digits of a literal with x or z, with its extension digits cut
    std::optional<support::u128> number_;  // the number text_ writes in decimal
    RealMatch real_ = RealMatch::Never;
    double real_value_ = 0;
};

}  // namespace wavescan::ops
