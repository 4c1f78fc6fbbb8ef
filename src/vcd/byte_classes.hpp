// Byte classes of the VCD tokenizer and the scan of vector digits, shared by
// the parser's inline fast paths and its general code.
#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wavescan::vcd::detail {

// Byte classes of the tokenizer.
enum : std::uint8_t {
    kSpace = 1,    // ' ', '\t', '\r', '\n': separates tokens
    kBinary = 2,   // '0', '1'
    kUnknown = 4,  // x, z and the nine-state letters, either case, and -
};

// Returns the class of every byte.
constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    t[' '] = t['\t'] = t['\r'] = t['\n'] = kSpace;
    t['0'] = t['1'] = kBinary;
    // x and z, and the other states of nine-valued logic (U, W, L, H, -).
    for (const char c : {'x', 'X', 'z', 'Z', 'u', 'U', 'w', 'W', 'l', 'L', 'h', 'H', '-'}) {
        t[static_cast<unsigned char>(c)] = kUnknown;
    }
    return t;
}
inline constexpr std::array<std::uint8_t, 256> classes = make_classes();

// Returns whether c separates tokens.
inline bool is_space(unsigned char c) { return classes[c] & kSpace; }

// What a run of vector digits held: kBinary and kUnknown bits.
struct VectorDigits {
    const char* stop;  // first byte that is not a valid digit, or end
    unsigned seen;
};

// Skips valid logic-value digits from p, sixteen at a time where SSE2 is
// there, stopping at the first other byte (a separator or an invalid one).
inline VectorDigits scan_vector_digits(const char* p, const char* end) {
    unsigned seen = 0;
#if defined(__SSE2__)
    const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i zero_one = _mm_set1_epi8('0');
    const __m128i lower = _mm_set1_epi8(0x20);
    const __m128i x = _mm_set1_epi8('x');
    const __m128i z = _mm_set1_epi8('z');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i binary = _mm_cmpeq_epi8(_mm_and_si128(v, fe), zero_one);
        const __m128i folded = _mm_or_si128(v, lower);
        const __m128i unknown = _mm_or_si128(_mm_cmpeq_epi8(folded, x), _mm_cmpeq_epi8(folded, z));
        const unsigned binary_mask = static_cast<unsigned>(_mm_movemask_epi8(binary));
        const unsigned unknown_mask = static_cast<unsigned>(_mm_movemask_epi8(unknown));
        const unsigned valid = binary_mask | unknown_mask;
        if (valid == 0xFFFF) {
            seen |= (binary_mask ? unsigned{kBinary} : 0u) | (unknown_mask ? unsigned{kUnknown} : 0u);
            p += 16;
            continue;
        }
        const unsigned n = static_cast<unsigned>(__builtin_ctz(~valid));
        const unsigned before = (1u << n) - 1;
        seen |= ((binary_mask & before) ? unsigned{kBinary} : 0u) | ((unknown_mask & before) ? unsigned{kUnknown} : 0u);
        return {p + n, seen};
    }
#endif
    for (; p != end; ++p) {
        const unsigned k = classes[static_cast<unsigned char>(*p)];
        if (k == 0 || (k & kSpace)) break;
        seen |= k;
    }
    return {p, seen};
}

}  // namespace wavescan::vcd::detail
