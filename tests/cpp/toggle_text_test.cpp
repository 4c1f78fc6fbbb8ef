// The toggle text of a value: zero-padded hexadecimal for numbers of
// signals two or more bits wide (never cut, no width ceiling), the display
// text otherwise; and the test toggles counts with, that two values of one
// signal have the same toggle text, byte for byte, whatever their kinds.
#include "ops/toggle_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "test_files.hpp"
#include "values.hpp"

namespace {

using wavescan::ops::append_toggle_text;
using wavescan::ops::same_toggle_text;
using wavescan::values::ValueView;
using wavescan_test_files::CaseName;
using namespace wavescan_test_values;

std::string toggle_text(const ValueView& v, std::uint32_t width) {
    // The five bytes "kept " stand for text already in the caller's buffer; a function that
    // cleared or assigned the buffer would lose them and change what is returned.
    std::string out = "kept ";  // the text is appended
    append_toggle_text(v, width, out);
    // Drops the five-byte prefix again: "kept 0x01" gives "0x01".
    return out.substr(5);
}

// "0x", then zeros, then digits, 2 + zero_count + digits.size() bytes long.
std::string hex(std::size_t zero_count, const std::string& digits) {
    // The zeros are counted, not written out, so that expectations with tens of thousands of
    // digits stay readable: hex(3, "1") is "0x0001".
    return "0x" + std::string(zero_count, '0') + digits;
}

// One value, the width in bits of its signal, and the exact text expected for that pair. The name
// becomes part of the test's name through CaseName.
struct RenderCase {
    std::string name;
    ValueView value;
    std::uint32_t width;
    std::string text;
};

class Render : public testing::TestWithParam<RenderCase> {};

TEST_P(Render, Text) {
    const RenderCase& c = GetParam();
    EXPECT_EQ(toggle_text(c.value, c.width), c.text);
}

// An integer on a signal of two or more bits gets at least width / 4 digits, rounded up: 5 bits
// need 2, so 1 becomes "0x01". Larger numbers are not cut, so 0xabc at width 4 keeps three digits.
// Widths 0 and 1 give decimal. Around 65535 digits, width 262140 has 65535 digits (65534 zeros and
// "1") and 262141 needs one more. Reals, scalars, digits and strings take no padding from the
// width.
INSTANTIATE_TEST_SUITE_P(
    Values, Render,
    testing::Values(RenderCase{"integer_width_16", I(1), 16, "0x0001"},
                    RenderCase{"integer_width_2_zero", I(0), 2, "0x0"},
                    RenderCase{"integer_width_5", I(1), 5, "0x01"},
                    RenderCase{"integer_longer_than_width_not_cut", I(0xabc), 4, "0xabc"},
                    RenderCase{"integer_width_128_max", I(~u128{0}), 128, "0x" + std::string(32, 'f')},
                    RenderCase{"integer_width_1_decimal", I(1), 1, "1"},
                    RenderCase{"integer_width_0_decimal", I(12), 0, "12"},
                    RenderCase{"integer_width_262140", I(1), 262140, hex(65534, "1")},
                    RenderCase{"integer_width_262141", I(1), 262141, hex(65535, "1")},
                    RenderCase{"integer_width_300000", I(2), 300000, hex(74999, "2")},
                    RenderCase{"real_keeps_display_text", R(-0.0), 16, "-0"},
                    RenderCase{"real_integral", R(1.0), 16, "1"},
                    RenderCase{"real_nan", R(std::nan("")), 64, "NaN"},
                    RenderCase{"scalar_lower_cased_by_the_scan", C('X'), 1, "x"},
                    RenderCase{"digits_on_a_wide_signal", D("1x0z"), 4, "1x0z"},
                    RenderCase{"string_case_kept", S("1X0z"), 4, "1X0z"},
                    RenderCase{"string_hex_like", S("0X0001"), 16, "0X0001"},
                    RenderCase{"string_empty", S(""), 8, ""}),
    CaseName{});

// Two values seen on one signal, so one width applies to both, and whether their toggle texts are
// the same.
struct SameCase {
    std::string name;
    ValueView a;
    ValueView b;
    std::uint32_t width;
    bool same;
};

class Same : public testing::TestWithParam<SameCase> {};

// Whatever path the test takes (numbers by value, reals by bits, texts by
// bytes, mixed kinds by their texts), it agrees with the texts themselves.
TEST_P(Same, EqualityOfTheTexts) {
    const SameCase& c = GetParam();
    // Asked in both orders, because the two values may be of different kinds and the answer must
    // not depend on which comes first.
    EXPECT_EQ(same_toggle_text(c.a, c.b, c.width), c.same);
    EXPECT_EQ(same_toggle_text(c.b, c.a, c.width), c.same);
    // Renders both values and compares the strings, which checks the table's expected answer as
    // well as the shortcut taken by same_toggle_text.
    EXPECT_EQ(toggle_text(c.a, c.width) == toggle_text(c.b, c.width), c.same);
}

// The 75000 digits that 2 has at width 300000, and the same number with one zero fewer. Static
// storage keeps the bytes alive for the whole run, even for a value that only refers to them.
const std::string wide_two = hex(74999, "2");
const std::string wide_two_short = hex(74998, "2");

// The pairs sit where comparing by value and comparing by text disagree. Zero and negative zero
// compare equal as numbers but print "0" and "-0"; NaNs never compare equal but both print "NaN".
// 1 << 64 and 0 agree in their low 64 bits, so a comparison cut to 64 bits would fail. "0x001"
// names the same number as integer 1 at 16 bits, yet lacks a zero of "0x0001". At width 1 the
// integer 1 prints "1" and matches the scalar, the string and the real; at width 4 it prints "0x1"
// and does not.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Same,
    testing::Values(
        SameCase{"string_0x0001_and_integer_1_of_16_bits", S("0x0001"), I(1), 16, true},
        SameCase{"string_0x001_and_integer_1_of_16_bits", S("0x001"), I(1), 16, false},
        SameCase{"string_0x00001_and_integer_1_of_16_bits", S("0x00001"), I(1), 16, false},
        SameCase{"string_upper_0X0001_and_integer_1", S("0X0001"), I(1), 16, false},
        SameCase{"string_0x0002_and_integer_1", S("0x0002"), I(1), 16, false},
        SameCase{"string_0x000A_and_integer_10", S("0x000A"), I(10), 16, false},
        SameCase{"string_0x000a_and_integer_10", S("0x000a"), I(10), 16, true},
        SameCase{"string_without_prefix", S("000001"), I(1), 16, false},
        SameCase{"string_0x_and_integer_0", S("0x"), I(0), 2, false},
        SameCase{"string_0x0_and_integer_0", S("0x0"), I(0), 2, true},
        SameCase{"string_longer_number_not_cut", S("0xff"), I(0xff), 4, true},
        SameCase{"integers_equal", I(7), I(7), 8, true},
        SameCase{"integers_differ", I(7), I(6), 8, false},
        SameCase{"integers_differ_above_64_bits", I(u128{1} << 64), I(0), 128, false},
        SameCase{"integer_one_bit_and_scalar", I(1), C('1'), 1, true},
        SameCase{"integer_wide_and_scalar", I(1), C('1'), 4, false},
        SameCase{"integer_one_bit_and_string_of_its_digit", I(1), S("1"), 1, true},
        SameCase{"integer_one_bit_and_real", I(1), R(1.0), 1, true},
        SameCase{"integer_wide_and_real", I(1), R(1.0), 16, false},
        SameCase{"integer_and_digits_of_its_bits", I(5), D("101"), 1, false},
        SameCase{"reals_equal", R(2.5), R(2.5), 64, true},
        SameCase{"reals_zero_and_negative_zero", R(0.0), R(-0.0), 64, false},
        SameCase{"reals_nans_alike", R(std::nan("")), R(-std::nan("")), 64, true},
        SameCase{"real_nan_and_a_number", R(std::nan("")), R(0.0), 64, false},
        SameCase{"real_and_string_of_its_text", R(0.5), S("0.5"), 64, true},
        SameCase{"real_nan_and_string_NaN", R(std::nan("")), S("NaN"), 64, true},
        SameCase{"real_nan_and_string_nan", R(std::nan("")), S("nan"), 64, false},
        SameCase{"scalars_case_kept", C('x'), S("X"), 1, false},
        SameCase{"scalar_and_string_of_its_text", C('z'), S("z"), 1, true},
        SameCase{"digits_and_string_of_them", D("1x"), S("1x"), 2, true},
        SameCase{"strings_by_bytes", S("\u00c4"), S("\u00e4"), 8, false},
        SameCase{"strings_equal", S("IDLE"), S("IDLE"), 8, true},
        SameCase{"texts_empty_and_integer_zero", S(""), I(0), 0, false},
        SameCase{"wide_integers_equal", I(2), I(2), 300000, true},
        SameCase{"wide_integers_differ", I(1), I(2), 300000, false},
        SameCase{"wide_integer_and_its_text", I(2), S(wide_two), 300000, true},
        SameCase{"wide_integer_and_text_one_zero_short", I(2), S(wide_two_short), 300000, false}),
    CaseName{});

}  // namespace
