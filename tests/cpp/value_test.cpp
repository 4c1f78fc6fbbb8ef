// The value model: a change command's value as a scan sees it (kind,
// number, lower-cased digits), its packed form in a scan's pieces, a value
// held between changes, and the display and match texts: decimal numbers,
// reals as the shortest round-trip digits written without exponent, texts
// unchanged or lower-cased by the full Unicode mapping.
#include "values/value.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "test_files.hpp"
#include "values.hpp"

namespace {

using wavescan::values::binary_value;
using wavescan::values::display_text;
using wavescan::values::HeldValue;
using wavescan::values::match_text;
using wavescan::values::PackedChanges;
using wavescan::values::ValueView;
using wavescan::values::view_of;
using wavescan::support::u128;
using wavescan::vcd::Command;
using wavescan_test_files::CaseName;
using namespace wavescan_test_values;

// Writes a number given in Python's repr form ("1.7976931348623157e+308",
// "1e-07", "2.0") in plain decimal: no exponent, no trailing fractional
// zeros, no point for integral values.
std::string plain_from_repr(std::string_view repr) {
    std::string sign;
    if (!repr.empty() && repr.front() == '-') {
        sign = "-";
        repr.remove_prefix(1);
    }
    int exponent = 0;
    std::string_view mantissa = repr;
    if (const std::size_t e = repr.find('e'); e != std::string_view::npos) {
        exponent = std::stoi(std::string(repr.substr(e + 1)));
        mantissa = repr.substr(0, e);
    }
    const std::size_t dot = mantissa.find('.');
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    const long point = static_cast<long>(dot == std::string_view::npos ? mantissa.size() : dot) + exponent;
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    while (out.size() > 1 && out[0] == '0' && out[1] != '.') out.erase(0, 1);
    return sign + out;
}

TEST(PlainFromRepr, HelperWritesPlainDecimal) {
    EXPECT_EQ(plain_from_repr("1e+21"), "1000000000000000000000");
    EXPECT_EQ(plain_from_repr("1e-07"), "0.0000001");
    EXPECT_EQ(plain_from_repr("2.0"), "2");
    EXPECT_EQ(plain_from_repr("123.456"), "123.456");
    EXPECT_EQ(plain_from_repr("2.5e-05"), "0.000025");
    EXPECT_EQ(plain_from_repr("-1.5e+2"), "-150");
}

struct RealCase {
    std::string name;
    double value;
    std::string python_repr;  // repr(value) in Python
};

class RealText : public testing::TestWithParam<RealCase> {};

TEST_P(RealText, ShortestRoundTripDigitsWithoutExponent) {
    const RealCase& c = GetParam();
    const std::string expected = plain_from_repr(c.python_repr);
    EXPECT_EQ(display_text(R(c.value)), expected);
    EXPECT_EQ(match_text(R(c.value)), expected);
    // The text reads back as the same value.
    EXPECT_EQ(std::strtod(expected.c_str(), nullptr), c.value);
}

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

struct TextCase {
    std::string name;
    ValueView value;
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
const u128 u128_max = ~u128{0};

INSTANTIATE_TEST_SUITE_P(
    Values, ValueText,
    testing::Values(
        TextCase{"integer_zero", I(0), "0", "0"}, TextCase{"integer_five", I(5), "5", "5"},
        TextCase{"integer_two_pow_64", I(u128{1} << 64), "18446744073709551616", "18446744073709551616"},
        TextCase{"integer_max", I(u128_max), "340282366920938463463374607431768211455",
                 "340282366920938463463374607431768211455"},
        TextCase{"real_zero", R(0.0), "0", "0"}, TextCase{"real_negative_zero", R(-0.0), "-0", "-0"},
        TextCase{"real_inf", R(inf), "inf", "inf"}, TextCase{"real_negative_inf", R(-inf), "-inf", "-inf"},
        TextCase{"real_nan", R(std::nan("")), "NaN", "nan"},
        TextCase{"real_negative_nan", R(-std::nan("")), "NaN", "nan"},
        TextCase{"text_empty", S(""), "", ""},
        TextCase{"scalar", C('x'), "x", "x"},
        TextCase{"scalar_lower_cased", C('Z'), "z", "z"},
        TextCase{"digits", D("10xz"), "10xz", "10xz"},
        TextCase{"text_ascii_upper", S("ABC x"), "ABC x", "abc x"},
        TextCase{"text_final_sigma", S("\u03a3\u0391\u03a3"), "\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2"},
        TextCase{"text_lone_sigma", S("\u03a3"), "\u03a3", "\u03c3"},
        TextCase{"text_sigma_before_blank", S("A\u03a3 B"), "A\u03a3 B", "a\u03c2 b"},
        TextCase{"text_sigma_before_point", S("\u0391\u03a3."), "\u0391\u03a3.", "\u03b1\u03c2."},
        TextCase{"text_dotted_capital_i", S("\u0130"), "\u0130", "i\u0307"},
        TextCase{"text_capital_sharp_s", S("\u1e9e"), "\u1e9e", "\u00df"}),
    CaseName{});

// Conversion of change commands ------------------------------------------------

struct ConvertCase {
    std::string name;
    Command command;
    std::string expected;  // as render writes it
};

class Convert : public testing::TestWithParam<ConvertCase> {};

// The value a scan sees, read straight from the command and read back from
// a piece's packed bytes, whatever the working space held before.
TEST_P(Convert, KindAndValueDirectAndPacked) {
    const ConvertCase& c = GetParam();
    std::string scratch = "leftover text";
    const ValueView direct = view_of(c.command, scratch);
    EXPECT_EQ(render(direct), c.expected);

    PackedChanges packed;
    packed.add(7, 3, c.command);
    packed.add(7, 4, direct);
    std::size_t offset = 0;
    PackedChanges::Change change;
    for (const std::uint32_t slot : {3u, 4u}) {
        ASSERT_TRUE(packed.read(offset, change));
        EXPECT_EQ(change.time, 7u);
        EXPECT_EQ(change.slot, slot);
        EXPECT_EQ(render(change.value()), c.expected) << "slot " << slot;
    }
    EXPECT_FALSE(packed.read(offset, change));
}

const std::string bit_64 = "1" + std::string(64, '0');
const std::string ones_128(128, '1');
const std::string ones_129(129, '1');
const std::string wide_zeros = std::string(129, '0') + "1";
const std::string long_string(300, 'Q');

INSTANTIATE_TEST_SUITE_P(
    Changes, Convert,
    testing::Values(ConvertCase{"vector_0101", vector_change("0101"), "binary:5"},
                    ConvertCase{"vector_101", vector_change("101"), "binary:5"},
                    ConvertCase{"vector_empty", vector_change(""), "binary:0"},
                    ConvertCase{"vector_64_bits", vector_change(bit_64), "binary:18446744073709551616"},
                    ConvertCase{"vector_128_ones", vector_change(ones_128), "binary:340282366920938463463374607431768211455"},
                    ConvertCase{"vector_129_digits", vector_change(ones_129), "digits:" + ones_129},
                    ConvertCase{"vector_130_digits_leading_zeros", vector_change(wide_zeros), "digits:" + wide_zeros},
                    ConvertCase{"vector_1x", vector_change("1x"), "digits:1x"},
                    ConvertCase{"vector_upper_Z", vector_change("Z"), "digits:z"},
                    ConvertCase{"vector_upper_X0", vector_change("X0"), "digits:x0"},
                    ConvertCase{"vector_nine_state_digits", vector_change("UW-LH"), "digits:uw-lh"},
                    ConvertCase{"scalar_1", scalar_change('1'), "scalar:1"},
                    ConvertCase{"scalar_upper_X", scalar_change('X'), "scalar:x"},
                    ConvertCase{"scalar_upper_Z", scalar_change('Z'), "scalar:z"},
                    ConvertCase{"real", real_change(2.5), "real:2.5:4612811918334230528"},
                    ConvertCase{"real_negative_zero", real_change(-0.0), "real:-0:9223372036854775808"},
                    ConvertCase{"string_keeps_case", string_change("AbC"), "string:AbC"},
                    ConvertCase{"string_of_digits", string_change("1010"), "string:1010"},
                    ConvertCase{"string_long", string_change(long_string), "string:" + long_string},
                    ConvertCase{"string_empty", string_change(""), "string:"}),
    CaseName{});

// Every width up to 128 digits, with a pattern that differs in each group of
// eight, read digit by digit as the reference.
TEST(ConvertBinary, EveryWidthMatchesDigitByDigit) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::size_t width = 1; width <= 128; ++width) {
        std::string digits;
        u128 expected = 0;
        for (std::size_t i = 0; i < width; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const unsigned bit = static_cast<unsigned>(state >> 63);
            digits.push_back(bit ? '1' : '0');
            expected = (expected << 1) | bit;
        }
        ASSERT_TRUE(binary_value(digits) == expected) << digits;
        std::string scratch;
        ASSERT_EQ(render(view_of(vector_change(digits), scratch)), render(I(expected))) << digits;
    }
}

// The 8-byte loads of binary digits take only a text with padding after it:
// a plain view does not compile.
template <class Text>
concept ReadAsPaddedDigits = requires(Text digits) { wavescan::values::binary_value_in_buffer(digits); };
static_assert(!ReadAsPaddedDigits<std::string_view>);
static_assert(!ReadAsPaddedDigits<std::string>);
static_assert(ReadAsPaddedDigits<wavescan::vcd::PaddedText>);

// Text that ends where readable memory ends: a parser over it hands out
// digits with padding after them, so reading them and packing them stays
// inside readable memory (a read past them would fault), for every width.
TEST(ConvertBinary, ParsedTextAtTheEndOfReadableMemory) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const memory = static_cast<char*>(mapped);
    ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
    for (std::size_t width = 1; width <= 128; ++width) {
        const std::string text = "#0\nb" + std::string(width - 1, '0') + "1 !";
        char* const at = memory + page - text.size();
        std::memcpy(at, text.data(), text.size());
        wavescan::vcd::Parser parser(std::string_view(at, text.size()));
        Command command;
        ASSERT_TRUE(parser.next(command));
        ASSERT_TRUE(parser.next(command)) << width;
        ASSERT_EQ(command.kind, wavescan::vcd::CommandKind::VectorChange);
        std::string scratch;
        EXPECT_EQ(render(view_of(command, scratch)), "binary:1") << width;
        PackedChanges packed;
        packed.add(0, 0, command);
        std::size_t offset = 0;
        PackedChanges::Change change;
        ASSERT_TRUE(packed.read(offset, change));
        EXPECT_EQ(render(change.value()), "binary:1") << width;
    }
    munmap(mapped, 2 * page);
}

// Packed changes ---------------------------------------------------------------

// A piece's changes read back in order, each with its time: a time record is
// written only where the time moves, and reading carries it across changes.
TEST(PackedChanges, ReadBackInOrderWithTheirTimes) {
    const std::string long_digits = "1x" + std::string(40, '0');
    const std::vector<std::pair<std::uint64_t, ValueView>> written{
        {0, C('1')},          {0, I(u128{1} << 100)}, {5, D(long_digits)}, {5, S("")},
        {5, R(-0.0)},         {3, S("IDLE")},         {UINT64_MAX, I(0)},   {UINT64_MAX, C('z')}};
    PackedChanges packed;
    EXPECT_TRUE(packed.empty());
    std::uint32_t slot = 0;
    for (const auto& [time, value] : written) packed.add(time, slot++, value);
    EXPECT_FALSE(packed.empty());
    std::size_t offset = 0;
    PackedChanges::Change change;
    for (std::uint32_t k = 0; k < written.size(); ++k) {
        ASSERT_TRUE(packed.read(offset, change)) << k;
        EXPECT_EQ(change.time, written[k].first) << k;
        EXPECT_EQ(change.slot, k);
        EXPECT_EQ(render(change.value()), render(written[k].second)) << k;
    }
    EXPECT_FALSE(packed.read(offset, change));
    EXPECT_EQ(offset, packed.size());
    packed.clear();
    EXPECT_TRUE(packed.empty());
    // After a clear the first change writes its time again, even an equal one.
    packed.add(UINT64_MAX, 9, C('0'));
    offset = 0;
    change.time = 0;
    ASSERT_TRUE(packed.read(offset, change));
    EXPECT_EQ(change.time, UINT64_MAX);
}

// Held values ------------------------------------------------------------------

// One held value takes values of every kind in turn; a longer text than any
// before it, a shorter one after it, and copies keep their own text.
TEST(HeldValue, HoldsEachValueInTurn) {
    const std::string long_a(40, 'a');
    const std::string longer_b(300, 'b');
    const std::string sixteen(16, 's');
    const std::string seventeen(17, 't');
    HeldValue held;
    for (const ValueView& v : {I(7), S(long_a), R(2.5), S(sixteen), D(seventeen), C('x'), S(longer_b), S("ab"),
                               S(long_a), I(~u128{0}), R(-0.0), S("")}) {
        held.assign(v);
        ASSERT_EQ(render(held.view()), render(v));
        EXPECT_EQ(held.kind(), v.kind);
        const HeldValue copy = held;
        EXPECT_EQ(render(copy.view()), render(v));
    }
    held.assign(S(longer_b));
    HeldValue other;
    other.assign(S(long_a));
    other = held;
    held.assign(S("changed"));
    EXPECT_EQ(render(other.view()), "string:" + longer_b);
}

// A held value that once spilled a long text, then took a short one, is the
// same as a fresh holder of that short text, whichever side asks; and a short
// text is not the same as a longer one sharing its first bytes.
TEST(HeldValue, SameAsDependsOnTheValueNotOnWhatWasHeldBefore) {
    HeldValue reused;
    reused.assign(S("0123456789abcdef"));
    reused.assign(S("xy"));
    HeldValue fresh;
    fresh.assign(S("xy"));
    EXPECT_TRUE(reused.same_as(fresh));
    EXPECT_TRUE(fresh.same_as(reused));
    EXPECT_TRUE(reused.same_as(S("xy")));
    EXPECT_FALSE(reused.same_as(S(std::string_view("xy\0", 3))));
    HeldValue longer;
    longer.assign(S("xyz"));
    EXPECT_FALSE(reused.same_as(longer));
    reused.assign(S("0123456789abcdeg"));
    longer.assign(S("0123456789abcdef"));
    EXPECT_FALSE(reused.same_as(longer));
}

// Two holders of one text longer than 8 bytes are the same whatever each
// held before it (a short text, a number, a real, another long text), and
// differ when one byte of the text differs; numbers of 128 bits compare their
// high words.
TEST(HeldValue, SameAsOfEqualValuesWhateverEachHeldBefore) {
    const std::string long_text = "0123456789abcdef";
    const std::string forty(40, 'q');
    const std::string seventeen(17, 'z');
    const std::string nine(9, 'a');
    const std::vector<ValueView> befores = {S("xy"), C('1'), I(12345), R(2.5), S(forty), I(~u128{0})};
    const std::vector<ValueView> values = {S(long_text), D(seventeen), S(nine), I(~u128{0}), I((u128{5} << 64) | 3),
                                           R(-0.0), S("short")};
    for (const ValueView& value : values) {
        for (const ValueView& one_before : befores) {
            for (const ValueView& two_before : befores) {
                SCOPED_TRACE(render(value) + " after " + render(one_before) + " and " + render(two_before));
                HeldValue one;
                one.assign(one_before);
                one.assign(value);
                HeldValue two;
                two.assign(two_before);
                two.assign(value);
                EXPECT_TRUE(one.same_as(two));
                EXPECT_TRUE(two.same_as(one));
            }
        }
    }
    HeldValue one;
    one.assign(S(long_text));
    HeldValue two;
    two.assign(S("0123456789abcdeF"));
    EXPECT_FALSE(one.same_as(two));
    one.assign(I((u128{5} << 64) | 3));
    two.assign(I((u128{6} << 64) | 3));
    EXPECT_FALSE(one.same_as(two));
}

}  // namespace
