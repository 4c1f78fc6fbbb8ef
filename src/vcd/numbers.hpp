// Number parsing with the error texts the VCD reader reports.
#pragma once

#include <cstdint>
#include <string_view>

namespace wavescan::vcd {

// Why a number token does not parse.
enum class NumberError : std::uint8_t { None, Empty, InvalidDigit, Overflow, Underflow, InvalidFloat };

// Returns the message of a number error ("invalid digit found in string", ...).
const char* number_error_text(NumberError e);

// Reads an unsigned decimal with an optional leading '+'.
NumberError parse_u64(std::string_view s, std::uint64_t& out);
NumberError parse_u32(std::string_view s, std::uint32_t& out);
// Reads a signed decimal with an optional leading '+' or '-'.
NumberError parse_i32(std::string_view s, std::int32_t& out);
NumberError parse_i64(std::string_view s, std::int64_t& out);
// Reads a decimal float: optional sign, digits with an optional point and
// exponent, or inf, infinity, nan in any case. Out-of-range values become
// infinities or zeros.
NumberError parse_real(std::string_view s, double& out);

}  // namespace wavescan::vcd
