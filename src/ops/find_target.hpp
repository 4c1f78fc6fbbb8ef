// The target value of find, parsed once from the caller's text.
#pragma once

#include <string>
#include <string_view>

namespace wavescan::ops {

// Returns the comparison text of a target: a decimal or "0x" hexadecimal
// number of at most 128 bits, its digits optionally led by one '+' ("+7",
// "0x+ff"), becomes its decimal digits; anything else is the text trimmed
// of white space and lower-cased.
std::string target_match_text(std::string_view value);

}  // namespace wavescan::ops
