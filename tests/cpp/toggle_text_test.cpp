// The toggle text of a value: zero-padded hexadecimal for integers of
// signals two or more bits wide (never cut, no width ceiling), the display
// text otherwise; and equality of two toggle texts byte for byte.
#include "ops/toggle_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "query/value.hpp"
#include "test_files.hpp"

namespace {

using wavescan::ops::ToggleText;
using wavescan::query::QueryValue;
using wavescan::support::u128;
using wavescan_test_files::CaseName;

QueryValue I(std::uint64_t v) { return QueryValue{u128{v}}; }
QueryValue R(double v) { return QueryValue{v}; }
QueryValue T(const std::string& s) { return QueryValue{s}; }

ToggleText make(const QueryValue& v, std::uint32_t width) {
    ToggleText t;
    t.assign(v, width);
    return t;
}

// "0x", then zeros, then digits, 2 + zero_count + digits.size() bytes long.
std::string hex(std::size_t zero_count, const std::string& digits) {
    return "0x" + std::string(zero_count, '0') + digits;
}

struct RenderCase {
    std::string name;
    QueryValue value;
    std::uint32_t width;
    std::string text;
};

class Render : public testing::TestWithParam<RenderCase> {};

TEST_P(Render, Text) {
    const RenderCase& c = GetParam();
    EXPECT_EQ(make(c.value, c.width).text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Render,
    testing::Values(RenderCase{"integer_width_16", I(1), 16, "0x0001"},
                    RenderCase{"integer_width_2_zero", I(0), 2, "0x0"},
                    RenderCase{"integer_width_5", I(1), 5, "0x01"},
                    RenderCase{"integer_longer_than_width_not_cut", I(0xabc), 4, "0xabc"},
                    RenderCase{"integer_width_128_max", QueryValue{~u128{0}}, 128, "0x" + std::string(32, 'f')},
                    RenderCase{"integer_width_1_decimal", I(1), 1, "1"},
                    RenderCase{"integer_width_0_decimal", I(12), 0, "12"},
                    RenderCase{"integer_width_262140", I(1), 262140, hex(65534, "1")},
                    RenderCase{"integer_width_262141", I(1), 262141, hex(65535, "1")},
                    RenderCase{"integer_width_300000", I(2), 300000, hex(74999, "2")},
                    RenderCase{"real_keeps_display_text", R(-0.0), 16, "-0"},
                    RenderCase{"real_integral", R(1.0), 16, "1"},
                    RenderCase{"real_nan", R(std::nan("")), 64, "NaN"},
                    RenderCase{"text_case_kept", T("1X0z"), 4, "1X0z"},
                    RenderCase{"text_hex_like", T("0X0001"), 16, "0X0001"},
                    RenderCase{"text_empty", T(""), 8, ""}),
    CaseName{});

struct SameCase {
    std::string name;
    QueryValue a;
    std::uint32_t width_a;
    QueryValue b;
    std::uint32_t width_b;
    bool same;
};

class Same : public testing::TestWithParam<SameCase> {};

TEST_P(Same, ByteEqualityOfTexts) {
    const SameCase& c = GetParam();
    const ToggleText a = make(c.a, c.width_a);
    const ToggleText b = make(c.b, c.width_b);
    EXPECT_EQ(a.same_as(b), c.same);
    EXPECT_EQ(b.same_as(a), c.same);
    EXPECT_EQ(a.text() == b.text(), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, Same,
    testing::Values(
        SameCase{"string_0x0001_and_integer_1_of_16_bits", T("0x0001"), 16, I(1), 16, true},
        SameCase{"string_0x001_and_integer_1_of_16_bits", T("0x001"), 16, I(1), 16, false},
        SameCase{"string_0x00001_and_integer_1_of_16_bits", T("0x00001"), 16, I(1), 16, false},
        SameCase{"string_upper_0X0001_and_integer_1", T("0X0001"), 16, I(1), 16, false},
        SameCase{"string_0x0002_and_integer_1", T("0x0002"), 16, I(1), 16, false},
        SameCase{"string_0x000A_and_integer_10", T("0x000A"), 16, I(10), 16, false},
        SameCase{"string_0x000a_and_integer_10", T("0x000a"), 16, I(10), 16, true},
        SameCase{"string_without_prefix", T("000001"), 16, I(1), 16, false},
        SameCase{"string_0x_and_integer_0", T("0x"), 2, I(0), 2, false},
        SameCase{"string_0x0_and_integer_0", T("0x0"), 2, I(0), 2, true},
        SameCase{"string_longer_number_not_cut", T("0xff"), 4, I(0xff), 4, true},
        SameCase{"integers_equal", I(7), 8, I(7), 8, true},
        SameCase{"integers_differ", I(7), 8, I(6), 8, false},
        SameCase{"integer_0101_and_101", I(5), 4, I(5), 4, true},
        SameCase{"same_number_other_padding", I(1), 4, I(1), 8, false},
        SameCase{"same_number_padding_exceeded_both", I(0x100), 4, I(0x100), 12, true},
        SameCase{"same_number_width_5_and_8", I(1), 5, I(1), 8, true},
        SameCase{"integer_hex_and_decimal", I(1), 16, I(1), 1, false},
        SameCase{"integer_one_bit_and_scalar_text", I(1), 1, T("1"), 1, true},
        SameCase{"integer_one_bit_and_real", I(1), 1, R(1.0), 1, true},
        SameCase{"integer_wide_and_real", I(1), 16, R(1.0), 16, false},
        SameCase{"reals_zero_and_negative_zero", R(0.0), 64, R(-0.0), 64, false},
        SameCase{"reals_nans_alike", R(std::nan("")), 64, R(-std::nan("")), 64, true},
        SameCase{"texts_case_kept", T("x"), 1, T("X"), 1, false},
        SameCase{"texts_empty_and_integer_zero", T(""), 0, I(0), 0, false},
        SameCase{"wide_integers_equal", I(2), 300000, I(2), 300000, true},
        SameCase{"wide_integers_differ", I(1), 300000, I(2), 300000, false},
        SameCase{"wide_integer_and_its_text", I(2), 300000, T(hex(74999, "2")), 300000, true},
        SameCase{"wide_integer_and_text_one_zero_short", I(2), 300000, T(hex(74998, "2")), 300000, false}),
    CaseName{});

TEST(ToggleTextReuse, AssignReplacesPreviousKind) {
    ToggleText t;
    t.assign(I(1), 16);
    t.assign(T("abc"), 16);
    EXPECT_EQ(t.text(), "abc");
    t.assign(R(2.5), 16);
    EXPECT_EQ(t.text(), "2.5");
    t.assign(I(3), 8);
    EXPECT_EQ(t.text(), "0x03");
    EXPECT_TRUE(t.same_as(make(T("0x03"), 8)));
}

}  // namespace
