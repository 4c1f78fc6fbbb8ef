// display_text and match_text of query values: decimal integers, reals as
// the shortest round-trip digits written without exponent, texts unchanged
// or lower-cased by the full Unicode mapping.
#include "query/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "test_files.hpp"

namespace {

using wavescan::query::display_text;
using wavescan::query::match_text;
using wavescan::query::QueryValue;
using wavescan::support::u128;
using wavescan_test_files::CaseName;

// Writes a number given in Python's repr form ("1.7976931348623157e+308",
// "1e-07", "2.0") in plain decimal: no exponent, no trailing fractional
// zeros, no point for integral values.
std::string plain_from_repr(std::string_view repr) {
    std::string sign;
    // The sign comes off first, so the digit count and the point position below cover the
    // magnitude alone; it goes back on at the return, which is how "-0.0" keeps its minus and
    // becomes "-0".
    if (!repr.empty() && repr.front() == '-') {
        sign = "-";
        repr.remove_prefix(1);
    }
    int exponent = 0;
    std::string_view mantissa = repr;
    if (const std::size_t e = repr.find('e'); e != std::string_view::npos) {
        // std::stoi accepts both the explicit plus of "+308" and the leading zero of "-07"; it
        // throws if no number follows the 'e'.
        exponent = std::stoi(std::string(repr.substr(e + 1)));
        mantissa = repr.substr(0, e);
    }
    const std::size_t dot = mantissa.find('.');
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    // Number of digits that stand before the decimal point once the exponent is applied; zero or
    // negative means the value starts behind the point. "1.2345678901234568e+20" has its dot at 1,
    // so point is 21.
    const long point = static_cast<long>(dot == std::string_view::npos ? mantissa.size() : dot) + exponent;
    std::string out;
    if (point <= 0) {
        // "1e-07" gives point 1 - 7 = -6, hence six zeros between "0." and the digit 1.
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // With point 21 and 17 digits, four zeros fill up the integer part. No point is written
        // here, which keeps these zeros out of the trimming below.
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        // Both parts are non-empty because 0 < point < digits.size(); "2.0" passes here as "2" and
        // "0".
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    // Only zeros behind a point may go: without this check "1e+21" would shrink to "1". The point
    // itself stops the loop.
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        // A point left bare goes too, so "2.0" ends as "2" after passing through "2.".
        if (out.back() == '.') out.pop_back();
    }
    while (out.size() > 1 && out[0] == '0' && out[1] != '.') out.erase(0, 1);
    return sign + out;
}

// The real cases take their expected text from this helper, so it is checked here against
// literals, one or more for each of its three point positions.
TEST(PlainFromRepr, HelperWritesPlainDecimal) {
    EXPECT_EQ(plain_from_repr("1e+21"), "1000000000000000000000");
    EXPECT_EQ(plain_from_repr("1e-07"), "0.0000001");
    EXPECT_EQ(plain_from_repr("2.0"), "2");
    EXPECT_EQ(plain_from_repr("123.456"), "123.456");
    EXPECT_EQ(plain_from_repr("2.5e-05"), "0.000025");
    EXPECT_EQ(plain_from_repr("-1.5e+2"), "-150");
}

// value and python_repr must name the same double; the strtod comparison in the test fails if they
// drift apart.
struct RealCase {
    std::string name;
    double value;
    std::string python_repr;  // repr(value) in Python
};

class RealText : public testing::TestWithParam<RealCase> {};

TEST_P(RealText, ShortestRoundTripDigitsWithoutExponent) {
    const RealCase& c = GetParam();
    const std::string expected = plain_from_repr(c.python_repr);
    EXPECT_EQ(display_text(QueryValue{c.value}), expected);
    // The finite reals listed yield only digits, a point and a minus, so lower-casing leaves the
    // text as it is.
    EXPECT_EQ(match_text(QueryValue{c.value}), expected);
    // The text reads back as the same value.
    EXPECT_EQ(std::strtod(expected.c_str(), nullptr), c.value);
}

// The stored double for 1e23 lies slightly below that number, yet its shortest round-trip form is
// a 1 with 23 zeros, so printing the exact stored value would fail. For 5e-324 the helper writes
// 323 zeros between "0." and the 5.
INSTANTIATE_TEST_SUITE_P(
    Reals, RealText,
    testing::Values(RealCase{"two", 2.0, "2.0"}, RealCase{"tenth", 0.1, "0.1"}, RealCase{"third", 1.0 / 3, "0.3333333333333333"},
                    RealCase{"fraction", 123.456, "123.456"}, RealCase{"four_35", 4.35, "4.35"},
                    RealCase{"small", 1e-7, "1e-07"}, RealCase{"small_25", 2.5e-5, "2.5e-05"},
                    RealCase{"e16", 1e16, "1e+16"}, RealCase{"e21", 1e21, "1e+21"},
                    RealCase{"two_pow_53", 9007199254740992.0, "9007199254740992.0"},
                    RealCase{"seventeen_digits_e20", 123456789012345680000.0, "1.2345678901234568e+20"},
                    RealCase{"e23", 1e23, "1e+23"}, RealCase{"e300", 1.5e300, "1.5e+300"},
                    RealCase{"largest", 1.7976931348623157e308, "1.7976931348623157e+308"},
                    RealCase{"smallest_normal", 2.2250738585072014e-308, "2.2250738585072014e-308"},
                    RealCase{"smallest_subnormal", 5e-324, "5e-324"}, RealCase{"negative", -0.5, "-0.5"},
                    RealCase{"negative_large", -1e23, "-1e+23"}),
    CaseName{});

// Both texts are spelled out by hand, since match can differ from display in length as well as in
// case.
struct TextCase {
    std::string name;
    QueryValue value;
    std::string display;
    std::string match;
};

class ValueText : public testing::TestWithParam<TextCase> {};

TEST_P(ValueText, DisplayAndMatch) {
    const TextCase& c = GetParam();
    EXPECT_EQ(display_text(c.value), c.display);
    EXPECT_EQ(match_text(c.value), c.match);
}

constexpr double inf = std::numeric_limits<double>::infinity();
// All 128 bits set, 2^128 - 1, the largest integer the type holds.
const u128 u128_max = ~u128{0};

// The sign survives on zero and infinity but not on NaN. Capital sigma becomes U+03C2 when a
// letter precedes it and none follows, and U+03C3 otherwise, so a lone sigma takes the latter.
// U+0130 turns into two code points, which a mapping of one character to one character could not
// produce.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueText,
    testing::Values(
        TextCase{"integer_zero", QueryValue{u128{0}}, "0", "0"}, TextCase{"integer_five", QueryValue{u128{5}}, "5", "5"},
        TextCase{"integer_two_pow_64", QueryValue{u128{1} << 64}, "18446744073709551616", "18446744073709551616"},
        TextCase{"integer_max", QueryValue{u128_max}, "340282366920938463463374607431768211455",
                 "340282366920938463463374607431768211455"},
        TextCase{"real_zero", QueryValue{0.0}, "0", "0"}, TextCase{"real_negative_zero", QueryValue{-0.0}, "-0", "-0"},
        TextCase{"real_inf", QueryValue{inf}, "inf", "inf"}, TextCase{"real_negative_inf", QueryValue{-inf}, "-inf", "-inf"},
        TextCase{"real_nan", QueryValue{std::nan("")}, "NaN", "nan"},
        TextCase{"real_negative_nan", QueryValue{-std::nan("")}, "NaN", "nan"},
        TextCase{"text_empty", QueryValue{std::string()}, "", ""},
        TextCase{"text_scalar", QueryValue{std::string("x")}, "x", "x"},
        TextCase{"text_ascii_upper", QueryValue{std::string("ABC x")}, "ABC x", "abc x"},
        TextCase{"text_final_sigma", QueryValue{std::string("\u03a3\u0391\u03a3")}, "\u03a3\u0391\u03a3",
                 "\u03c3\u03b1\u03c2"},
        TextCase{"text_lone_sigma", QueryValue{std::string("\u03a3")}, "\u03a3", "\u03c3"},
        TextCase{"text_sigma_before_blank", QueryValue{std::string("A\u03a3 B")}, "A\u03a3 B", "a\u03c2 b"},
        TextCase{"text_sigma_before_point", QueryValue{std::string("\u0391\u03a3.")}, "\u0391\u03a3.",
                 "\u03b1\u03c2."},
        TextCase{"text_dotted_capital_i", QueryValue{std::string("\u0130")}, "\u0130", "i\u0307"},
        TextCase{"text_capital_sharp_s", QueryValue{std::string("\u1e9e")}, "\u1e9e", "\u00df"}),
    CaseName{});

}  // namespace
