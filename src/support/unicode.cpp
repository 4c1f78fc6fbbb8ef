#include "support/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

#include "support/unicode_tables.hpp"

namespace wavescan::support {
namespace {

using unicode_tables::CodeRange;

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t high_bits = ones * 0x80;
constexpr char32_t capital_sigma = 0x3A3;
constexpr char32_t small_sigma = 0x3C3;
constexpr char32_t small_final_sigma = 0x3C2;
constexpr char replacement_character[] = "\xEF\xBF\xBD";

// Returns s's bytes as unsigned values.
inline const unsigned char* bytes_of(std::string_view s) noexcept {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Returns the 8 bytes at p as one word.
inline std::uint64_t load8(const unsigned char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Returns b with 'A'-'Z' mapped to 'a'-'z'.
constexpr unsigned char ascii_lower(unsigned char b) noexcept {
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

// Returns w with every byte 'A'-'Z' mapped to 'a'-'z' and all other bytes unchanged.
constexpr std::uint64_t ascii_lower_word(std::uint64_t w) noexcept {
    // Adding to 7-bit bytes cannot carry into the next byte.
    const std::uint64_t low7 = w & (ones * 0x7F);
    const std::uint64_t at_least_a = low7 + ones * (0x80 - 'A');
    const std::uint64_t above_z = low7 + ones * (0x7F - 'Z');
    return w | (((at_least_a ^ above_z) & ~w & high_bits) >> 2);
}

// Returns the offset of the first byte at or after i that is not ASCII, or n.
inline std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
    while (n - i >= 8 && (load8(p + i) & high_bits) == 0) i += 8;
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// Returns the length of the well-formed sequence at p[i] (i < n), or 0 with its bad prefix length in bad.
inline std::size_t sequence_length(const unsigned char* p, std::size_t i, std::size_t n,
                                   std::size_t& bad) noexcept {
    const unsigned lead = p[i];
    if (lead < 0x80) return 1;
    std::size_t tail = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead < 0xC2) {
        bad = 1;
        return 0;
    } else if (lead < 0xE0) {
        tail = 1;
    } else if (lead < 0xF0) {
        tail = 2;
        if (lead == 0xE0) low = 0xA0;       // overlong below U+0800
        if (lead == 0xED) high = 0x9F;      // surrogates
    } else if (lead < 0xF5) {
        tail = 3;
        if (lead == 0xF0) low = 0x90;       // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;      // past U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    if (n - i < 2 || p[i + 1] < low || p[i + 1] > high) {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 2; k <= tail; ++k) {
        if (n - i <= k || (p[i + k] & 0xC0) != 0x80) {
            bad = k;
            return 0;
        }
    }
    return tail + 1;
}

// Returns the offset of the first ill-formed sequence in p[i, n), or n, with its length in bad.
std::size_t find_invalid_utf8(const unsigned char* p, std::size_t i, std::size_t n,
                              std::size_t& bad) noexcept {
    for (;;) {
        i = skip_ascii(p, i, n);
        if (i == n) return n;
        do {
            const std::size_t len = sequence_length(p, i, n, bad);
            if (len == 0) return i;
            i += len;
        } while (i < n && p[i] >= 0x80);
    }
}

// Returns the code point of the well-formed sequence p[0, len).
inline char32_t decode(const unsigned char* p, std::size_t len) noexcept {
    std::uint32_t c = 0;
    switch (len) {
        case 1:
            c = p[0];
            break;
        case 2:
            c = (std::uint32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
            break;
        case 3:
            c = (std::uint32_t{p[0] & 0x0Fu} << 12) | (std::uint32_t{p[1] & 0x3Fu} << 6) |
                (p[2] & 0x3Fu);
            break;
        default:
            c = (std::uint32_t{p[0] & 0x07u} << 18) | (std::uint32_t{p[1] & 0x3Fu} << 12) |
                (std::uint32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
            break;
    }
    return static_cast<char32_t>(c);
}

// Appends the UTF-8 form of the scalar value c to out.
void append_utf8(char32_t c, std::string& out) {
    char b[4];
    std::size_t n = 0;
    if (c < 0x80) {
        b[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        b[n++] = static_cast<char>(0xC0 | (c >> 6));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        b[n++] = static_cast<char>(0xE0 | (c >> 12));
        b[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        b[n++] = static_cast<char>(0xF0 | (c >> 18));
        b[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        b[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.append(b, n);
}

// Returns whether c lies in one of the sorted, disjoint ranges.
bool in_ranges(std::span<const CodeRange> ranges, char32_t c) noexcept {
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                        [](char32_t v, const CodeRange& r) { return v < r.first; });
    return after != ranges.begin() && c <= std::prev(after)->last;
}

// Returns whether str.lower skips c as case-ignorable when placing a final sigma.
bool is_case_ignorable(char32_t c) noexcept {
    return in_ranges(unicode_tables::case_ignorable, c);
}

// Returns whether c counts as cased when str.lower places a final sigma.
bool is_cased(char32_t c) noexcept {
    return in_ranges(unicode_tables::cased, c);
}

// Stores c's lower-case form in lower and returns its length, or 0 when c lower-cases to itself.
std::size_t lower_mapping(char32_t c, char32_t (&lower)[3]) noexcept {
    const auto& runs = unicode_tables::lower_runs;
    const auto after = std::upper_bound(
        runs.begin(), runs.end(), c,
        [](char32_t v, const unicode_tables::LowerRun& r) { return v < r.first; });
    if (after != runs.begin()) {
        const auto& run = *std::prev(after);
        if (c <= run.last && (c - run.first) % run.stride == 0) {
            lower[0] = static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta);
            return 1;
        }
    }
    const auto& multi = unicode_tables::lower_multi;
    const auto it = std::lower_bound(
        multi.begin(), multi.end(), c,
        [](const unicode_tables::LowerMulti& m, char32_t v) { return m.code_point < v; });
    if (it == multi.end() || it->code_point != c) return 0;
    std::copy_n(it->lower, it->length, lower);
    return it->length;
}

// Returns the start of the code point ending at byte end (> 0), stored in c; stray bytes read as U+FFFD.
std::size_t previous_code_point(const unsigned char* p, std::size_t end, char32_t& c) noexcept {
    const std::size_t limit = end >= 4 ? end - 4 : 0;
    std::size_t start = end - 1;
    while (start > limit && (p[start] & 0xC0) == 0x80) --start;
    std::size_t bad = 0;
    if (sequence_length(p, start, end, bad) == end - start) {
        c = decode(p + start, end - start);
        return start;
    }
    c = 0xFFFD;
    return end - 1;
}

// Returns whether the sigma at p[i, i + 2) follows a cased letter and precedes none, skipping case-ignorables.
bool is_final_sigma(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
    char32_t c = 0;
    bool cased_before = false;
    for (std::size_t j = i; j > 0;) {
        j = previous_code_point(p, j, c);
        if (!is_case_ignorable(c)) {
            cased_before = is_cased(c);
            break;
        }
    }
    if (!cased_before) return false;
    for (std::size_t j = i + 2; j < n;) {
        std::size_t bad = 0;
        const std::size_t len = sequence_length(p, j, n, bad);
        if (len == 0) return true;
        c = decode(p + j, len);
        if (!is_case_ignorable(c)) return !is_cased(c);
        j += len;
    }
    return true;
}

// Appends the ASCII bytes p[0, n) to out with 'A'-'Z' mapped to 'a'-'z'.
void append_ascii_lower(const unsigned char* p, std::size_t n, std::string& out) {
    const std::size_t base = out.size();
    out.resize(base + n);
    char* d = out.data() + base;
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
        const std::uint64_t w = ascii_lower_word(load8(p + i));
        std::memcpy(d + i, &w, sizeof w);
    }
    for (; i < n; ++i) d[i] = static_cast<char>(ascii_lower(p[i]));
}

// Returns the length of the white-space character at p[i] (i < n), or 0.
inline std::size_t whitespace_length_at(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
    const unsigned lead = p[i];
    if (lead < 0x80) return is_unicode_whitespace(lead) ? 1 : 0;
    if (lead == 0xC2) return n - i >= 2 && (p[i + 1] == 0x85 || p[i + 1] == 0xA0) ? 2 : 0;
    if (lead < 0xE1 || lead > 0xE3 || n - i < 3) return 0;
    if ((p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return 0;
    return is_unicode_whitespace(decode(p + i, 3)) ? 3 : 0;
}

// Returns the length of the white-space character ending at byte end (> 0), or 0.
inline std::size_t whitespace_length_before(const unsigned char* p, std::size_t end) noexcept {
    const unsigned last = p[end - 1];
    if (last < 0x80) return is_unicode_whitespace(last) ? 1 : 0;
    if (end >= 2 && p[end - 2] == 0xC2) return last == 0x85 || last == 0xA0 ? 2 : 0;
    if (end >= 3 && whitespace_length_at(p, end - 3, end) == 3) return 3;
    return 0;
}

}  // namespace

bool is_valid_utf8(const char* p, std::size_t n) noexcept {
    if (n == 0) return true;
    std::size_t bad = 0;
    return find_invalid_utf8(reinterpret_cast<const unsigned char*>(p), 0, n, bad) == n;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    const unsigned char* p = bytes_of(bytes);
    const std::size_t n = bytes.size();
    std::size_t bad = 0;
    std::size_t at = find_invalid_utf8(p, 0, n, bad);
    if (at == n) return std::string(bytes);
    std::string out;
    out.reserve(n + n / 8 + 4);
    std::size_t done = 0;
    while (at != n) {
        out.append(bytes.data() + done, at - done);
        out.append(replacement_character, sizeof replacement_character - 1);
        done = at + bad;
        at = find_invalid_utf8(p, done, n, bad);
    }
    out.append(bytes.data() + done, n - done);
    return out;
}

std::string_view trim_start_unicode_whitespace(std::string_view s) noexcept {
    const unsigned char* p = bytes_of(s);
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t len = whitespace_length_at(p, i, n);
        if (len == 0) break;
        i += len;
    }
    return s.substr(i);
}

std::string_view trim_unicode_whitespace(std::string_view s) noexcept {
    s = trim_start_unicode_whitespace(s);
    const unsigned char* p = bytes_of(s);
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t len = whitespace_length_before(p, end);
        if (len == 0) break;
        end -= len;
    }
    return s.substr(0, end);
}

void split_unicode_whitespace(std::string_view s, std::vector<std::string_view>& out) {
    out.clear();
    const unsigned char* p = bytes_of(s);
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (;;) {
        std::size_t len = 0;
        while (i < n && (len = whitespace_length_at(p, i, n)) != 0) i += len;
        if (i == n) return;
        const std::size_t start = i;
        while (i < n && (len = whitespace_length_at(p, i, n)) == 0) ++i;
        out.push_back(s.substr(start, i - start));
    }
}

std::string to_lower_full(std::string_view s) {
    std::string out;
    append_lower_full(s, out);
    return out;
}

void append_lower_full(std::string_view s, std::string& out) {
    const unsigned char* p = bytes_of(s);
    const std::size_t n = s.size();
    out.reserve(out.size() + n);
    std::size_t i = 0;
    while (i < n) {
        const std::size_t ascii_end = skip_ascii(p, i, n);
        append_ascii_lower(p + i, ascii_end - i, out);
        i = ascii_end;
        while (i < n && p[i] >= 0x80) {
            std::size_t bad = 0;
            const std::size_t len = sequence_length(p, i, n, bad);
            if (len == 0) {
                out.append(s.data() + i, bad);
                i += bad;
                continue;
            }
            const char32_t c = decode(p + i, len);
            char32_t lower[3];
            if (c == capital_sigma) {
                append_utf8(is_final_sigma(p, i, n) ? small_final_sigma : small_sigma, out);
            } else if (const std::size_t k = lower_mapping(c, lower); k != 0) {
                for (std::size_t j = 0; j < k; ++j) append_utf8(lower[j], out);
            } else {
                out.append(s.data() + i, len);
            }
            i += len;
        }
    }
}

bool ascii_case_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    const unsigned char* pa = bytes_of(a);
    const unsigned char* pb = bytes_of(b);
    const std::size_t n = a.size();
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
        if (ascii_lower_word(load8(pa + i)) != ascii_lower_word(load8(pb + i))) return false;
    }
    for (; i < n; ++i) {
        if (ascii_lower(pa[i]) != ascii_lower(pb[i])) return false;
    }
    return true;
}

}  // namespace wavescan::support
