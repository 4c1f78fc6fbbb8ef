// Unsigned 128-bit integers and their decimal and hexadecimal texts.
#pragma once

#include <string>

namespace wavescan::support {

__extension__ using u128 = unsigned __int128;

// Appends the decimal digits of v (no sign, no leading zeros) to out.
void append_decimal(u128 v, std::string& out);

// Appends the lowercase hexadecimal digits of v, zero-padded on the left to
// at least min_digits digits, to out.
void append_hex(u128 v, std::size_t min_digits, std::string& out);

// Returns the decimal text of v.
std::string to_decimal(u128 v);

}  // namespace wavescan::support
