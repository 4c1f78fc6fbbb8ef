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
    kCarriageReturn = 8,  // '\r', with kSpace: a separator that may end a line
};

// Returns the class of every byte.
constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    t[' '] = t['\t'] = t['\n'] = kSpace;
    t['\r'] = kSpace | kCarriageReturn;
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

#if defined(__SSE2__)
// Returns the end of the run of 0 and 1 bytes from p: the first other byte,
// or the last spot where fewer than 16 bytes are left.
inline const char* binary_run_end(const char* p, const char* end) {
    const __m128i fe = _mm_set1_epi8(static_cast<char>(0xFE));
    const __m128i zero_one = _mm_set1_epi8('0');
    auto binary_mask_of = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, fe), zero_one))));
    };
    // Runs of up to 63 digits, nearly all of them, end inside the first 64
    // bytes: one mask over four blocks spares a branch per block.
    if (end - p >= 64) {
        const std::uint64_t mask = binary_mask_of(p) | binary_mask_of(p + 16) << 16 |
                                   binary_mask_of(p + 32) << 32 | binary_mask_of(p + 48) << 48;
        if (~mask != 0) return p + __builtin_ctzll(~mask);
        p += 64;
    }
    while (end - p >= 16) {
        const std::uint64_t mask = binary_mask_of(p);
        if (mask != 0xFFFF) return p + __builtin_ctzll(~mask);
        p += 16;
    }
    return p;
}
#endif

// Skips valid logic-value digits from p, sixteen at a time where SSE2 is
// there, stopping at the first other byte (a separator or an invalid one).
// The sixteen-byte steps know 0, 1, x and z only and may also stop at one of
// the rarer nine-state digits, which the caller then reads on its own.
inline VectorDigits scan_vector_digits(const char* p, const char* end) {
    unsigned seen = 0;
#if defined(__SSE2__)
    // Most runs are 0 and 1 only: test for those alone until the first other
    // byte, and classify further only when that byte is not a separator.
    if (const char* q = binary_run_end(p, end); q != p) {
        if (q == end || is_space(static_cast<unsigned char>(*q))) return {q, unsigned{kBinary}};
        seen = kBinary;
        p = q;
    }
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
