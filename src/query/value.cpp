/*
 * Turns query values into text, for display and for matching. Matching text falls back on the
 * display text except where letter case matters. Reals are written without an exponent, by placing
 * the decimal point among their shortest digits.
 */
#include "query/value.hpp"

#include <charconv>
#include <cmath>

#include "support/unicode.hpp"

namespace wavescan::query {

void append_real_text(double d, std::string& out) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest digits that read back as d, laid out without exponent.
    char buf[32];
    // The longest result, with sign, 17 digits, point and a three-digit exponent, takes 24
    // characters, so buf always suffices.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so a plus is skipped: "e+02" gives 2 and "e-07"
    // gives -7.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // The sign goes out first so that digits holds digits alone; negative zero becomes "-0".
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    digits.reserve(mantissa.size());
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    // The value is 0.d1d2d3... times 10^(exponent + 1).
    const long point = static_cast<long>(exponent) + 1;
    const long n = static_cast<long>(digits.size());
    // 1.5e-03 has digits 15 and point -2, giving 0.0015; 1.5e+02 has point 3, giving 150; 1.25e+01
    // has point 2, giving 12.5. A whole number gets no decimal point.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
}

void append_display_text(const QueryValue& v, std::string& out) {
    switch (v.index()) {
        case Integer: support::append_decimal(std::get<Integer>(v), out); break;
        case Real: append_real_text(std::get<Real>(v), out); break;
        default: out += std::get<Text>(v); break;
    }
}

std::string display_text(const QueryValue& v) {
    std::string s;
    append_display_text(v, s);
    return s;
}

void append_match_text(const QueryValue& v, std::string& out) {
    if (v.index() == Text) {
        support::append_lower_full(std::get<Text>(v), out);
    } else if (v.index() == Real && std::isnan(std::get<Real>(v))) {
        // Real texts compare case-insensitively too; "NaN" is the one with capitals.
        out += "nan";
    } else {
        append_display_text(v, out);
    }
}

std::string match_text(const QueryValue& v) {
    std::string s;
    append_match_text(v, s);
    return s;
}

}  // namespace wavescan::query
