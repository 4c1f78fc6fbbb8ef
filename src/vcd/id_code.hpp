// Identifier codes: printable ASCII read as a bijective base-94 number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wavescan::vcd {

// Why an identifier code does not read as a number.
enum class IdCodeError : std::uint8_t { None, Empty, InvalidChars, TooLong };

// Returns the text of an identifier code error.
const char* id_code_error_text(IdCodeError e);

// Reads an identifier code: first character least significant, digit value
// = character code - 32, result minus 1. Characters must lie in '!'..'~'.
IdCodeError parse_id_code(std::string_view text, std::uint64_t& code);

// Returns the shortest identifier text of code (the inverse of parse_id_code).
std::string format_id_code(std::uint64_t code);

}  // namespace wavescan::vcd
