/*
 * Writes 128-bit integers as text, working from the lowest digit up: the decimal form fills its
 * buffer from the back, the hexadecimal one stores digits in reverse and reads them backwards.
 */
#include "support/uint128.hpp"

#include <cstdint>

namespace wavescan::support {

void append_decimal(u128 v, std::string& out) {
    char buf[40];
    char* p = buf + sizeof buf;
    // Split off 19 digits at a time so that most divisions are 64-bit.
    constexpr std::uint64_t chunk = 10000000000000000000ULL;
    while (v > UINT64_MAX) {
        std::uint64_t low = static_cast<std::uint64_t>(v % chunk);
        v /= chunk;
        // Zeros are written too, since higher digits follow: 2 * 10^19 + 5 gives eighteen zeros
        // and a 5 here, then 2 below.
        for (int i = 0; i < 19; ++i) {
            *--p = static_cast<char>('0' + low % 10);
            low /= 10;
        }
    }
    std::uint64_t rest = static_cast<std::uint64_t>(v);
    // Runs at least once, so that zero gives "0".
    do {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

void append_hex(u128 v, std::size_t min_digits, std::string& out) {
    static constexpr char digits[] = "0123456789abcdef";
    char buf[32];
    std::size_t n = 0;
    do {
        buf[n++] = digits[static_cast<unsigned>(v & 0xf)];
        v >>= 4;
    } while (v != 0);
    if (min_digits > n) out.append(min_digits - n, '0');
    while (n > 0) out.push_back(buf[--n]);
}

std::string to_decimal(u128 v) {
    std::string s;
    append_decimal(v, s);
    return s;
}

}  // namespace wavescan::support
