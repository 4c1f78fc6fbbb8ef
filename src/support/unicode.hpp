// UTF-8 validation and repair, Unicode white space, and full lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wavescan::support {

// Returns whether p[0, n) is well-formed UTF-8: no overlongs, surrogates, cut-offs or > U+10FFFF.
bool is_valid_utf8(const char* p, std::size_t n) noexcept;

// Returns bytes with each maximal ill-formed subpart replaced by U+FFFD, like bytes.decode('utf-8', 'replace').
std::string decode_utf8_lossy(std::string_view bytes);

// Returns whether c has the Unicode White_Space property.
constexpr bool is_unicode_whitespace(char32_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    if (c < 0x1680) return c == 0x85 || c == 0xA0;
    if (c < 0x2000) return c == 0x1680;
    if (c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns s without the Unicode white space at its start and end.
std::string_view trim_unicode_whitespace(std::string_view s) noexcept;

// Returns s without the Unicode white space at its start.
std::string_view trim_start_unicode_whitespace(std::string_view s) noexcept;

// Replaces out's contents with the non-empty pieces of s between runs of Unicode white space.
void split_unicode_whitespace(std::string_view s, std::vector<std::string_view>& out);

// Returns s lower-cased as Python's str.lower() does it; ill-formed bytes are copied unchanged.
std::string to_lower_full(std::string_view s);

// Appends s lower-cased as to_lower_full does it to out.
void append_lower_full(std::string_view s, std::string& out);

// Returns whether a and b have the same length and are equal once A-Z are mapped to a-z.
bool ascii_case_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace wavescan::support
