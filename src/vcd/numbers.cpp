/*
 * Converts text to integers and doubles without exceptions, reporting the outcome as an error
 * code. The whole string must be a number: blanks or trailing characters make it fail. The output
 * argument is written only on success, so a caller's old value survives a failure. The integer
 * entry points share two templates, one for each signedness, while reals pass a grammar check
 * before the standard library converts them.
 */
#include "vcd/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace wavescan::vcd {

const char* number_error_text(NumberError e) {
    switch (e) {
        case NumberError::None: return "";
        case NumberError::Empty: return "cannot parse integer from empty string";
        case NumberError::InvalidDigit: return "invalid digit found in string";
        case NumberError::Overflow: return "number too large to fit in target type";
        case NumberError::Underflow: return "number too small to fit in target type";
        case NumberError::InvalidFloat: return "invalid float literal";
    }
    return "";
}

namespace {

// Accumulates digits from the left and stops at the first problem, so a text that overflows before
// a bad character reports Overflow, not InvalidDigit. Leading zeros are harmless, and "+42" gives
// 42.
template <class U>
NumberError parse_unsigned(std::string_view s, U& out) {
    if (s.empty()) return NumberError::Empty;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        // A lone sign has no digits; an unsigned number takes no minus.
        if (s.size() == 1 || s[0] == '-') return NumberError::InvalidDigit;
        i = 1;
    }
    U r = 0;
    for (; i < s.size(); ++i) {
        // Characters below '0' wrap to huge unsigned values, so the single comparison with 9
        // rejects both sides of the digit range.
        const unsigned d = static_cast<unsigned char>(s[i]) - unsigned{'0'};
        if (d > 9) return NumberError::InvalidDigit;
        if (__builtin_mul_overflow(r, U{10}, &r) || __builtin_add_overflow(r, static_cast<U>(d), &r)) {
            return NumberError::Overflow;
        }
    }
    out = r;
    return NumberError::None;
}

// Only one sign is taken off; a second one, as in "--5", then fails as a digit. For 32 bits,
// "-2147483648" reaches -214748364, then -2147483640, and subtracting 8 lands exactly on the
// minimum, whereas building 2147483648 first would overflow.
template <class S>
NumberError parse_signed(std::string_view s, S& out) {
    if (s.empty()) return NumberError::Empty;
    const bool negative = s[0] == '-';
    std::string_view digits = s;
    if (s[0] == '+' || s[0] == '-') {
        if (s.size() == 1) return NumberError::InvalidDigit;
        digits.remove_prefix(1);
    }
    S r = 0;
    for (const char c : digits) {
        const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
        if (d > 9) return NumberError::InvalidDigit;
        // Negative numbers are built downwards, so the most negative one fits.
        if (__builtin_mul_overflow(r, S{10}, &r) ||
            (negative ? __builtin_sub_overflow(r, static_cast<S>(d), &r)
                      : __builtin_add_overflow(r, static_cast<S>(d), &r))) {
            return negative ? NumberError::Underflow : NumberError::Overflow;
        }
    }
    out = r;
    return NumberError::None;
}

// Only a is folded to lower case, so b must already be lower case.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal float grammar: digits [. digits] [e [sign] digits],
// with at least one mantissa digit.
bool valid_decimal(std::string_view s) {
    // Digits on both sides of the point add to one mantissa count, so "5." and ".5" pass while "."
    // and the empty string fail. A sign is not accepted here, since parse_real has already removed
    // it.
    std::size_t i = 0, n = s.size(), mantissa = 0;
    while (i < n && is_digit(s[i])) ++i, ++mantissa;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i, ++mantissa;
    }
    if (mantissa == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == n;
}

// Returns the power of ten of the leading digit of a valid decimal text,
// plus one; saturates far beyond the range of double.
long decimal_exponent(std::string_view s) {
    // Counts integer digits from the first nonzero one: "123.4" gives 3. If there is none, each
    // zero right after the point lowers the result: "0.001" gives -2. The written exponent is then
    // added, so "1e400" gives 401 and "1e-400" gives -399.
    std::size_t i = 0, n = s.size();
    long k = 0;
    bool seen = false;
    while (i < n && is_digit(s[i])) {
        if (s[i] != '0' || seen) { seen = true; ++k; }
        ++i;
    }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) {
            if (!seen) {
                if (s[i] != '0') seen = true; else --k;
            }
            ++i;
        }
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool neg = i < n && s[i] == '-';
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        long e = 0;
        while (i < n && is_digit(s[i])) {
            // Digits past this bound are skipped, not added, which keeps e below 1000000000 and
            // free of overflow however long the exponent is.
            if (e < 100000000) e = e * 10 + (s[i] - '0');
            ++i;
        }
        k += neg ? -e : e;
    }
    return k;
}

}  // namespace

NumberError parse_u64(std::string_view s, std::uint64_t& out) { return parse_unsigned(s, out); }
NumberError parse_u32(std::string_view s, std::uint32_t& out) { return parse_unsigned(s, out); }

NumberError parse_i32(std::string_view s, std::int32_t& out) { return parse_signed(s, out); }
NumberError parse_i64(std::string_view s, std::int64_t& out) { return parse_signed(s, out); }

NumberError parse_real(std::string_view s, double& out) {
    bool negative = false;
    std::string_view body = s;
    // The sign is taken off here because from_chars does not accept a leading plus; it is put back
    // at the end, so "-0" yields negative zero.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return NumberError::None;
    }
    if (ascii_iequal(body, "nan")) {
        out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
        return NumberError::None;
    }
    // This must come before from_chars, which would accept a valid prefix such as "1.5" in
    // "1.5abc" and stop there without an error.
    if (!valid_decimal(body)) return NumberError::InvalidFloat;
    double v = 0;
    const auto res = std::from_chars(body.data(), body.data() + body.size(), v);
    // Values beyond the range of double are not errors: "1e400" becomes infinity and "1e-400"
    // becomes zero, each with the sign of the text.
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves v alone when the value is out of range: it is
        // an infinity when its decimal exponent is positive, else zero.
        v = decimal_exponent(body) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    out = negative ? -v : v;
    return NumberError::None;
}

}  // namespace wavescan::vcd
