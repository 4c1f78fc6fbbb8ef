// The per-signal compare walk: unknown test, value equality across kinds,
// comparison at every change time with the last change at a time winning,
// the initial unknown state, ignore_unknown and the mismatch cap.
#include "ops/compare_walk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "query/value.hpp"
#include "support/shared_text.hpp"
#include "test_files.hpp"

namespace {

using wavescan::ops::compare_signal;
using wavescan::ops::is_unknown;
using wavescan::ops::LogicSides;
using wavescan::ops::Mismatch;
using wavescan::ops::TimedValue;
using wavescan::ops::values_equal;
using wavescan::query::Clock;
using wavescan::query::display_text;
using wavescan::query::QueryContext;
using wavescan::query::QueryError;
using wavescan::query::QueryValue;
using wavescan::support::make_shared_text;
using wavescan::support::u128;
using wavescan_test_files::CaseName;

// The cast to u128 picks the integer alternative of QueryValue; a plain uint64_t is not the type
// it holds.
QueryValue I(std::uint64_t v) { return QueryValue{u128{v}}; }
QueryValue R(double v) { return QueryValue{v}; }
// Wraps the characters in a std::string first, so the value is text rather than something
// converted from a pointer.
QueryValue T(const char* s) { return QueryValue{std::string(s)}; }

// 18446744073709551615, the largest time a change can carry. It also serves as a mismatch cap far
// above the count.
constexpr std::uint64_t u64_max = ~std::uint64_t{0};

struct UnknownCase {
    std::string name;
    QueryValue value;
    bool unknown;
};

class Unknown : public testing::TestWithParam<UnknownCase> {};

TEST_P(Unknown, OneByteXOrZOnly) { EXPECT_EQ(is_unknown(GetParam().value), GetParam().unknown); }

// Just the one-character texts x and z, in either case, count as unknown. A longer text that
// contains them, such as 10z1 or even xx, does not, and neither does a real NaN.
INSTANTIATE_TEST_SUITE_P(
    Values, Unknown,
    testing::Values(UnknownCase{"x", T("x"), true}, UnknownCase{"X", T("X"), true}, UnknownCase{"z", T("z"), true},
                    UnknownCase{"Z", T("Z"), true}, UnknownCase{"xx", T("xx"), false},
                    UnknownCase{"b10z1", T("10z1"), false}, UnknownCase{"zero", T("0"), false},
                    UnknownCase{"empty", T(""), false}, UnknownCase{"integer", I(0), false},
                    UnknownCase{"real_nan", R(std::nan("")), false}),
    CaseName{});

struct EqualCase {
    std::string name;
    QueryValue a;
    QueryValue b;
    bool equal;
};

class Equality : public testing::TestWithParam<EqualCase> {};

// Values of a signal declared as a string in both files.
constexpr LogicSides strings{false, false};

// Equality must not depend on which file holds which value, so each pair is tried in both orders.
// Both sides are declared as strings here, which rules out any extension of short vectors.
TEST_P(Equality, Symmetric) {
    const EqualCase& c = GetParam();
    EXPECT_EQ(values_equal(c.a, c.b, strings), c.equal);
    EXPECT_EQ(values_equal(c.b, c.a, strings), c.equal);
}

const double nan_a = std::nan("");
// Negation flips the sign bit, so this is still a NaN but with other bits than nan_a.
const double nan_b = -std::nan("");

// Two reals are equal when their bits are: a NaN equals itself, while 0.0 and -0.0 differ. Across
// kinds the texts decide, with ASCII case folded. Integer 10 therefore does not match the text
// 1010, since its text is 10, and -0.0 does not match 0. The integer ~u128{0} is 2^128 - 1, whose
// 39 decimal digits must come out in full.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Equality,
    testing::Values(
        EqualCase{"integers_equal", I(5), I(5), true}, EqualCase{"integers_differ", I(5), I(4), false},
        EqualCase{"integer_and_scalar_text", I(1), T("1"), true},
        EqualCase{"integer_and_real", I(1), R(1.0), true},
        EqualCase{"integer_and_bit_text", I(10), T("1010"), false},
        EqualCase{"integer_and_text_with_x", I(10), T("101x"), false},
        EqualCase{"integer_max_and_decimal_text", QueryValue{~u128{0}}, T("340282366920938463463374607431768211455"), true},
        EqualCase{"reals_equal", R(2.5), R(2.5), true}, EqualCase{"real_zero_and_negative_zero", R(0.0), R(-0.0), false},
        EqualCase{"nans_same_bits", R(nan_a), R(nan_a), true},
        EqualCase{"nans_different_bits", R(nan_a), R(nan_b), false},
        EqualCase{"real_and_text_of_its_digits", R(0.5), T("0.5"), true},
        EqualCase{"real_infinity_and_upper_text", R(INFINITY), T("INF"), true},
        EqualCase{"real_nan_and_text_nan_any_case", R(nan_a), T("nAn"), true},
        EqualCase{"real_negative_zero_and_text_zero", R(-0.0), T("0"), false},
        EqualCase{"texts_ascii_case_folded", T("1Z0"), T("1z0"), true},
        EqualCase{"texts_upper_x_lower_x", T("X"), T("x"), true},
        EqualCase{"texts_different_length", T("x"), T("xx"), false},
        EqualCase{"texts_non_ascii_not_folded", T("\u00c4"), T("\u00e4"), false},
        EqualCase{"texts_empty", T(""), T(""), true}),
    CaseName{});

// A writer may drop a vector's leading digits: 0 or 1 first extends with 0,
// x with x, z with z. Only where both declarations hold logic values.
struct VectorCase {
    std::string name;
    QueryValue a;
    QueryValue b;
    // Says for each file whether the signal is declared with logic values; extension needs true on
    // both sides.
    LogicSides logic;
    bool equal;
};

class VectorEquality : public testing::TestWithParam<VectorCase> {};

TEST_P(VectorEquality, ShorterExtendedOnTheLeft) {
    const VectorCase& c = GetParam();
    EXPECT_EQ(values_equal(c.a, c.b, c.logic), c.equal);
    // The flags swap along with the values. With {true, false} and unswapped flags, the string
    // side would be taken for the logic one.
    EXPECT_EQ(values_equal(c.b, c.a, {c.logic.file2, c.logic.file1}), c.equal);
}

constexpr LogicSides logic{true, true};
// 133 digits with the value 5: more than 128 bits, so the text cannot be compared by first packing
// its digits into a u128.
const std::string wide_ones_text = std::string(130, '0') + "101";

// The shorter text is padded on the left by a digit its first one selects, then compared digit by
// digit. For instance z1 against four digits becomes zzz1, and 1x becomes 001x. In contrast x1
// becomes xx1, which is not 0x1. An integer takes part through its binary digits, so 5 is 101
// padded with zeros. First characters other than 0, 1, x and z give no padding, and an empty text
// has no first digit to extend.
INSTANTIATE_TEST_SUITE_P(
    Pairs, VectorEquality,
    testing::Values(
        VectorCase{"x_extends_with_x", T("x"), T("xxxx"), logic, true},
        VectorCase{"upper_x_extends_with_x", T("X"), T("xXxx"), logic, true},
        VectorCase{"z_extends_with_z", T("z1"), T("zzz1"), logic, true},
        VectorCase{"one_extends_with_zero", T("1x"), T("001x"), logic, true},
        VectorCase{"zero_extends_with_zero", T("0z"), T("000z"), logic, true},
        VectorCase{"x_does_not_extend_with_zero", T("x1"), T("0x1"), logic, false},
        VectorCase{"one_does_not_extend_with_one", T("1x"), T("111x"), logic, false},
        VectorCase{"z_does_not_extend_with_x", T("z"), T("xz"), logic, false},
        VectorCase{"nine_state_digit_does_not_extend", T("u1"), T("uu1"), logic, false},
        VectorCase{"same_length_differs", T("1x"), T("0x"), logic, false},
        VectorCase{"differs_after_the_extension", T("1x"), T("001z"), logic, false},
        VectorCase{"integer_against_wide_binary_text", I(5), T(wide_ones_text.c_str()), logic, true},
        VectorCase{"integer_against_other_wide_text", I(4), T(wide_ones_text.c_str()), logic, false},
        VectorCase{"integer_against_scalar", I(1), T("1"), logic, true},
        VectorCase{"integer_against_text_with_x", I(2), T("01x"), logic, false},
        VectorCase{"string_side_not_extended", T("x"), T("xxxx"), LogicSides{true, false}, false},
        VectorCase{"string_of_bits_against_integer", I(10), T("1010"), LogicSides{true, false}, false},
        VectorCase{"other_text_on_logic_side", T("ab"), T("xab"), logic, false},
        VectorCase{"empty_text_not_extended", T(""), T("0"), logic, false}),
    CaseName{});

// One expected record: time, display texts of both values, is_unknown.
struct Record {
    std::uint64_t time;
    std::string value1;
    std::string value2;
    bool unknown;
    // Lets EXPECT_EQ compare whole vectors of records, order included.
    bool operator==(const Record&) const = default;
};

// Must stay in the namespace of Record, where googletest finds it by argument-dependent lookup to
// print a failed comparison. The flag prints as 1 or 0.
void PrintTo(const Record& r, std::ostream* os) {
    *os << "{" << r.time << ", \"" << r.value1 << "\", \"" << r.value2 << "\", " << r.unknown << "}";
}

struct WalkCase {
    std::string name;
    // Changes in ascending time. A time may repeat, and then the last entry at that time holds.
    std::vector<TimedValue> file1;
    std::vector<TimedValue> file2;
    // When set, a difference in which either value is a lone x or z leaves no record.
    bool ignore_unknown;
    // Empty means no cap. A cap of 0 behaves like 1, so the earliest mismatch is still reported.
    std::optional<std::uint64_t> max_mismatches;
    std::vector<Record> expected;
};

class Walk : public testing::TestWithParam<WalkCase> {};

// Runs one walk and turns its records into display texts, so that values of different kinds can be
// listed in one table. Both signals count as strings, hence no case here depends on vector
// extension.
TEST_P(Walk, RecordsAtDifferingChangeTimes) {
    const WalkCase& c = GetParam();
    const auto name = make_shared_text("top.s");
    std::vector<Mismatch> out;
    // A record already in the output stands for an earlier signal's result. The loop below starts
    // at index 1 to skip it.
    out.push_back({T("kept"), T("kept"), name, 1, false});  // records are appended
    auto found = compare_signal(name, c.file1, c.file2, strings, c.ignore_unknown, c.max_mismatches, QueryContext{}, out);
    ASSERT_TRUE(found);
    // The returned count covers this call's records alone, without the one put in beforehand.
    // Under a cap it is the capped number: cap_2 expects 2 although three times differ.
    EXPECT_EQ(found.value(), c.expected.size());
    ASSERT_GE(out.size(), 1u);
    std::vector<Record> got;
    for (std::size_t k = 1; k < out.size(); ++k) {
        got.push_back({out[k].time, display_text(out[k].value1), display_text(out[k].value2), out[k].is_unknown});
        EXPECT_EQ(out[k].signal, name);
    }
    EXPECT_EQ(got, c.expected);
}

// Three changes at the same times as in alternating2 but with opposite values, so the pair differs
// at 0, 5 and 10.
const std::vector<TimedValue> alternating1{{0, T("0")}, {5, T("1")}, {10, T("0")}};
const std::vector<TimedValue> alternating2{{0, T("1")}, {5, T("0")}, {10, T("1")}};
const std::vector<Record> all_three{{0, "0", "1", false}, {5, "1", "0", false}, {10, "0", "1", false}};

// A comparison takes place at each time where either file changes, using the value each side holds
// then; a side without a change so far holds x. In file1_starts_later, time 10 compares x with 1
// and is unknown, and time 15 compares 0 with the 1 still held. A lasting difference is recorded
// again at each change, even one that repeats the value, as at 5 and 9 in
// persisting_difference_at_each_change. With ignore_unknown, xx against 3 still counts, because xx
// is not a lone x.
INSTANTIATE_TEST_SUITE_P(
    Walks, Walk,
    testing::Values(
        WalkCase{"both_empty", {}, {}, false, {}, {}},
        WalkCase{"same_changes", alternating1, alternating1, false, {}, {}},
        WalkCase{"later_first_change", {{10, T("1")}}, {{15, T("1")}}, false, {}, {{10, "1", "x", true}}},
        WalkCase{"file1_starts_later", {{15, T("0")}}, {{10, T("1")}}, false, {}, {{10, "x", "1", true}, {15, "0", "1", false}}},
        WalkCase{"file2_starts_later", {{0, T("0")}}, {{5, T("0")}}, false, {}, {{0, "0", "x", true}}},
        WalkCase{"file2_starts_later_ignore_unknown", {{0, T("0")}}, {{5, T("0")}}, true, {}, {}},
        WalkCase{"x_against_1", {{0, T("x")}}, {{0, T("1")}}, false, {}, {{0, "x", "1", true}}},
        WalkCase{"x_against_1_ignore_unknown", {{0, T("x")}}, {{0, T("1")}}, true, {}, {}},
        WalkCase{"upper_Z_against_0_ignore_unknown", {{0, T("Z")}}, {{0, T("0")}}, true, {}, {}},
        WalkCase{"xx_against_11_ignore_unknown", {{0, T("xx")}}, {{0, I(3)}}, true, {}, {{0, "xx", "3", false}}},
        WalkCase{"initial_state_equal_to_x", {{0, T("X")}}, {}, false, {}, {}},
        WalkCase{"scalar_against_vector_bit", {{0, T("1")}}, {{0, I(1)}}, false, {}, {}},
        WalkCase{"vector_against_vector_with_x", {{0, I(10)}}, {{0, T("101x")}}, false, {}, {{0, "10", "101x", false}}},
        WalkCase{"text_case_kept_in_record", {{0, T("AB")}}, {{0, T("ab0")}}, false, {}, {{0, "AB", "ab0", false}}},
        WalkCase{"last_change_at_time_wins_equal", {{0, T("0")}, {0, T("1")}}, {{0, T("1")}}, false, {}, {}},
        WalkCase{"last_change_at_time_wins_differ", {{0, T("1")}, {0, T("0")}}, {{0, T("1")}}, false, {},
                 {{0, "0", "1", false}}},
        WalkCase{"last_change_at_time_wins_file2", {{3, T("1")}}, {{3, T("0")}, {3, T("z")}, {3, T("1")}}, false, {}, {}},
        WalkCase{"persisting_difference_at_each_change", {{0, T("1")}, {5, T("1")}, {9, T("1")}}, {{0, T("0")}}, false, {},
                 {{0, "1", "0", false}, {5, "1", "0", false}, {9, "1", "0", false}}},
        WalkCase{"equal_again_after_difference", {{0, T("0")}, {5, T("1")}, {6, T("0")}},
                 {{0, T("0")}, {6, T("0")}}, false, {}, {{5, "1", "0", false}}},
        WalkCase{"no_cap", alternating1, alternating2, false, {}, all_three},
        WalkCase{"cap_1_earliest_only", alternating1, alternating2, false, 1, {all_three[0]}},
        WalkCase{"cap_0_like_1", alternating1, alternating2, false, 0, {all_three[0]}},
        WalkCase{"cap_2", alternating1, alternating2, false, 2, {all_three[0], all_three[1]}},
        WalkCase{"cap_above_count", alternating1, alternating2, false, u64_max, all_three},
        WalkCase{"largest_time", {{u64_max, T("1")}}, {}, false, {}, {{u64_max, "1", "x", true}}},
        WalkCase{"largest_time_both", {{0, T("0")}, {u64_max, T("1")}}, {{0, T("0")}, {u64_max, T("0")}}, false, {},
                 {{u64_max, "1", "0", false}}},
        WalkCase{"real_records", {{0, R(-0.0)}}, {{0, R(0.0)}}, false, {}, {{0, "-0", "0", false}}}),
    CaseName{});

// The walk hands the declarations' kinds to the equality: short vector
// forms of logic signals are no mismatch, the same texts of strings are.
TEST(WalkLogicSides, ShortVectorFormsMatchOnlyForLogicSignals) {
    // Each value, padded to four digits, gives its partner in long_form: x becomes xxxx, 1x
    // becomes 001x, z becomes zzzz.
    const std::vector<TimedValue> short_form{{0, T("x")}, {5, T("1x")}, {9, T("z")}};
    const std::vector<TimedValue> long_form{{0, T("xxxx")}, {5, T("001x")}, {9, T("zzzz")}};
    std::vector<Mismatch> out;
    auto found = compare_signal(make_shared_text("top.s"), short_form, long_form, logic, false, {}, QueryContext{}, out);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.value(), 0u);
    // The same lists with both sides declared as strings: nothing is padded, so the texts differ
    // at 0, 5 and 9.
    found = compare_signal(make_shared_text("top.s"), short_form, long_form, strings, false, {}, QueryContext{}, out);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.value(), 3u);
}

// Both stop conditions hold at once, and cancellation must be the one reported.
TEST(WalkInterrupt, CancelledBeforeAnyRecord) {
    QueryContext context;
    context.cancel->requested = true;
    context.deadline = Clock::now() - std::chrono::seconds(1);
    std::vector<Mismatch> out;
    auto found = compare_signal(make_shared_text("top.s"), alternating1, alternating2, strings, false, {}, context, out);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), QueryError::Kind::Cancelled);
    // The lists differ at time 0 already, so an empty output shows that the context is checked
    // before the first record is made.
    EXPECT_TRUE(out.empty());
}

// With two empty lists there is no change time to visit. The deadline must therefore be checked
// outside the stepping as well, or this walk would succeed with no mismatches.
TEST(WalkInterrupt, PastDeadlineEvenWithEmptyLists) {
    QueryContext context;
    context.deadline = Clock::now() - std::chrono::seconds(1);
    std::vector<Mismatch> out;
    auto found = compare_signal(make_shared_text("top.s"), {}, {}, strings, false, {}, context, out);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), QueryError::Kind::DeadlineExceeded);
}

}  // namespace
