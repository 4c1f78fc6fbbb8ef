#include "ops/find_target.hpp"

#include <optional>

#include "support/uint128.hpp"
#include "support/unicode.hpp"

namespace wavescan::ops {

namespace {

// Reads an optional '+' then one or more digits of the radix, within 128 bits.
std::optional<support::u128> parse_u128(std::string_view s, unsigned radix) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    support::u128 v = 0;
    const support::u128 max = ~support::u128{0};
    for (const char c : s) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (d >= radix || v > (max - d) / radix) return std::nullopt;
        v = v * radix + d;
    }
    return v;
}

}  // namespace

std::string target_match_text(std::string_view value) {
    std::string lowered = support::to_lower_full(support::trim_unicode_whitespace(value));
    std::optional<support::u128> number;
    if (lowered.size() >= 2 && lowered.compare(0, 2, "0x") == 0) number = parse_u128(std::string_view(lowered).substr(2), 16);
    if (!number) number = parse_u128(lowered, 10);
    if (number) return support::to_decimal(*number);
    return lowered;
}

}  // namespace wavescan::ops
