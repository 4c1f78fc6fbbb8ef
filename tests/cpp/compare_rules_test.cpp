// compare's rules on values of every kind, as only C++ reaches them: the
// unknown test, equality (symmetric, whichever file a value comes from),
// the left extension of vector digits where both declarations hold logic
// values, the value before a side's first change, and the walk over two
// packed change lists: records appended, the cap, the interruption check.
// The walks over files, and the records they make, are the table in
// tests/data/compare_walks.txt (compare_walks_test.cpp).
#include "ops/compare/rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stop_at.hpp"
#include "support/shared_text.hpp"
#include "test_files.hpp"
#include "values.hpp"

namespace {

using wavescan::ops::compare_signal;
using wavescan::ops::initial_value;
using wavescan::ops::is_unknown;
using wavescan::ops::LogicSides;
using wavescan::ops::Mismatch;
using wavescan::ops::values_equal;
using wavescan::values::PackedChanges;
using wavescan::scan::CallContext;
using wavescan::values::ValueView;
using wavescan::support::AppError;
using wavescan::support::make_shared_text;
using wavescan_test_files::CaseName;
using namespace wavescan_test_values;

struct UnknownCase {
    std::string name;
    ValueView value;
    bool unknown;
};

class Unknown : public testing::TestWithParam<UnknownCase> {};

TEST_P(Unknown, OneByteXOrZOnly) { EXPECT_EQ(is_unknown(GetParam().value), GetParam().unknown); }

INSTANTIATE_TEST_SUITE_P(
    Values, Unknown,
    testing::Values(UnknownCase{"scalar_x", C('x'), true}, UnknownCase{"scalar_z", C('Z'), true},
                    UnknownCase{"scalar_0", C('0'), false}, UnknownCase{"digits_x", D("x"), true},
                    UnknownCase{"digits_z", D("z"), true}, UnknownCase{"digits_xx", D("xx"), false},
                    UnknownCase{"digits_10z1", D("10z1"), false}, UnknownCase{"string_X", S("X"), true},
                    UnknownCase{"string_Z", S("Z"), true}, UnknownCase{"string_xx", S("xx"), false},
                    UnknownCase{"string_empty", S(""), false}, UnknownCase{"integer", I(0), false},
                    UnknownCase{"real_nan", R(std::nan("")), false},
                    UnknownCase{"initial_value", initial_value(), true}),
    CaseName{});

// Where each file declares the compared signal with logic values.
constexpr LogicSides logic{true, true};
constexpr LogicSides strings{false, false};
constexpr LogicSides logic_then_string{true, false};
constexpr LogicSides string_then_logic{false, true};

struct EqualCase {
    std::string name;
    ValueView a;
    ValueView b;
    LogicSides sides;
    bool equal;
};

class Equality : public testing::TestWithParam<EqualCase> {};

// A value equals another whichever file either comes from.
TEST_P(Equality, Symmetric) {
    const EqualCase& c = GetParam();
    EXPECT_EQ(values_equal(c.a, c.b, c.sides), c.equal);
    EXPECT_EQ(values_equal(c.b, c.a, {c.sides.file2, c.sides.file1}), c.equal);
}

const double nan_a = std::nan("");
const double nan_b = -std::nan("");
const std::string u128_max_text = "340282366920938463463374607431768211455";
const std::string wide_101 = std::string(130, '0') + "101";
const std::string wide_ones(129, '1');

INSTANTIATE_TEST_SUITE_P(
    Pairs, Equality,
    testing::Values(
        // One kind on both sides.
        EqualCase{"integers_equal", I(5), I(5), logic, true},
        EqualCase{"integers_differ", I(5), I(4), strings, false},
        EqualCase{"integers_differ_above_64_bits", I(u128{1} << 64), I(0), logic, false},
        EqualCase{"reals_equal", R(2.5), R(2.5), strings, true},
        EqualCase{"real_zero_and_negative_zero", R(0.0), R(-0.0), strings, false},
        EqualCase{"nans_same_bits", R(nan_a), R(nan_a), strings, true},
        EqualCase{"nans_different_bits", R(nan_a), R(nan_b), strings, false},
        EqualCase{"scalars_case_folded", C('x'), S("X"), logic, true},
        EqualCase{"strings_ascii_case_folded", S("1Z0"), S("1z0"), strings, true},
        EqualCase{"strings_non_ascii_not_folded", S("\u00c4"), S("\u00e4"), strings, false},
        EqualCase{"strings_different_length", S("x"), S("xx"), strings, false},
        EqualCase{"strings_empty", S(""), S(""), strings, true},
        EqualCase{"strings_on_logic_sides_not_extended", S("1x"), S("01x"), logic, false},
        EqualCase{"digits_same", D("1x"), D("1x"), strings, true},
        EqualCase{"digits_not_extended_without_logic", D("1x"), D("01x"), strings, false},
        EqualCase{"digits_not_extended_with_one_logic_side", D("x"), D("xxxx"), logic_then_string, false},
        // Vector digits extend on the left where both sides hold logic values.
        EqualCase{"x_extends_with_x", D("x"), D("xxxx"), logic, true},
        EqualCase{"z_extends_with_z", D("z1"), D("zzz1"), logic, true},
        EqualCase{"one_extends_with_zero", D("1x"), D("001x"), logic, true},
        EqualCase{"zero_extends_with_zero", D("0z"), D("000z"), logic, true},
        EqualCase{"x_does_not_extend_with_zero", D("x1"), D("0x1"), logic, false},
        EqualCase{"one_does_not_extend_with_one", D("1x"), D("111x"), logic, false},
        EqualCase{"z_does_not_extend_with_x", D("z"), D("xz"), logic, false},
        EqualCase{"nine_state_digit_does_not_extend", D("u1"), D("uu1"), logic, false},
        EqualCase{"differs_after_the_extension", D("1x"), D("001z"), logic, false},
        EqualCase{"empty_digits_not_extended", D(""), D("0"), logic, false},
        // A number equals the digits of a vector change that write it.
        EqualCase{"integer_against_wide_digits", I(5), D(wide_101), logic, true},
        EqualCase{"integer_against_other_wide_digits", I(4), D(wide_101), logic, false},
        EqualCase{"integer_against_wide_digits_without_logic", I(5), D(wide_101), strings, false},
        EqualCase{"integer_against_129_ones", I(~u128{0}), D(wide_ones), logic, false},
        EqualCase{"integer_against_digits_with_x", I(2), D("01x"), logic, false},
        // A string is no vector: it compares by its text.
        EqualCase{"integer_against_string_of_its_bits", I(10), S("1010"), logic, false},
        EqualCase{"integer_against_string_of_its_bits_one_logic_side", I(10), S("1010"), logic_then_string, false},
        EqualCase{"integer_against_string_of_its_decimal", I(10), S("10"), logic, true},
        EqualCase{"integer_against_scalar", I(1), C('1'), logic, true},
        EqualCase{"integer_zero_against_scalar_zero", I(0), C('0'), logic, true},
        EqualCase{"digits_against_string_of_them", D("1x"), S("1x"), logic, true},
        EqualCase{"digits_against_longer_string", D("1x"), S("01x"), logic, false},
        // A scalar's state is a one-digit vector.
        EqualCase{"scalar_x_against_x_digits", C('x'), D("xxxx"), logic, true},
        EqualCase{"scalar_x_against_x_digits_without_logic", C('x'), D("xxxx"), strings, false},
        EqualCase{"scalar_one_against_digits_with_x", C('1'), D("001"), logic, true},
        // Other pairs of kinds compare by their match texts.
        EqualCase{"integer_and_real", I(1), R(1.0), string_then_logic, true},
        EqualCase{"integer_max_and_decimal_string", I(~u128{0}), S(u128_max_text), strings, true},
        EqualCase{"real_and_string_of_its_digits", R(0.5), S("0.5"), strings, true},
        EqualCase{"real_infinity_and_upper_string", R(INFINITY), S("INF"), strings, true},
        EqualCase{"real_nan_and_string_nan_any_case", R(nan_a), S("nAn"), strings, true},
        EqualCase{"real_negative_zero_and_string_zero", R(-0.0), S("0"), strings, false},
        EqualCase{"real_and_scalar", R(1.0), C('1'), string_then_logic, true}),
    CaseName{});

// The value before a side's first change: one x digit, unknown, that
// equals every all-x vector change where both sides hold logic values.
struct InitialCase {
    std::string name;
    ValueView other;
    LogicSides sides;
    bool equal;
};

class Initial : public testing::TestWithParam<InitialCase> {};

TEST_P(Initial, EqualsAllXVectors) {
    const InitialCase& c = GetParam();
    EXPECT_EQ(values_equal(initial_value(), c.other, c.sides), c.equal);
    EXPECT_EQ(values_equal(c.other, initial_value(), {c.sides.file2, c.sides.file1}), c.equal);
    EXPECT_EQ(wavescan::values::display_text(initial_value()), "x");
}

INSTANTIATE_TEST_SUITE_P(
    Values, Initial,
    testing::Values(InitialCase{"x_digits", D("xxxx"), logic, true},
                    InitialCase{"two_x_digits", D("xx"), logic, true},
                    InitialCase{"x_digits_without_logic", D("xxxx"), strings, false},
                    InitialCase{"partly_x_digits", D("0x"), logic, false},
                    InitialCase{"z_digits", D("z"), logic, false},
                    InitialCase{"scalar_x", C('X'), logic, true},
                    InitialCase{"string_x", S("x"), strings, true},
                    InitialCase{"string_xx", S("xx"), logic, false},
                    InitialCase{"integer_zero", I(0), logic, false}),
    CaseName{});

// The walk over packed lists ------------------------------------------------------

PackedChanges changes(const std::vector<std::pair<std::uint64_t, ValueView>>& list) {
    PackedChanges out;
    for (const auto& [time, value] : list) out.add(time, 0, value);
    return out;
}

std::vector<std::string> rendered(const std::vector<Mismatch>& records, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t k = from; k < records.size(); ++k) {
        const Mismatch& m = records[k];
        out.push_back(*m.signal + "@" + std::to_string(m.time) + " " + m.value1 + " " + m.value2 +
                      (m.is_unknown ? " unknown" : ""));
    }
    return out;
}

const PackedChanges alternating1 = changes({{0, C('0')}, {5, C('1')}, {10, C('0')}});
const PackedChanges alternating2 = changes({{0, C('1')}, {5, C('0')}, {10, C('1')}});

// Records are appended after those of signals walked before, each naming
// the signal; the cap keeps the earliest.
TEST(CompareSignal, AppendsCappedRecords) {
    const auto name = make_shared_text("top.s");
    for (const std::optional<std::uint64_t> cap : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{2}}) {
        std::vector<Mismatch> out;
        out.push_back({"kept", "kept", make_shared_text("top.a"), 1, false});
        auto found = compare_signal(name, alternating1, alternating2, logic, false, cap, CallContext{}, out);
        ASSERT_TRUE(found);
        const std::vector<std::string> all{"top.s@0 0 1", "top.s@5 1 0", "top.s@10 0 1"};
        EXPECT_EQ(rendered(out, 1), cap ? std::vector<std::string>(all.begin(), all.begin() + 2) : all);
        EXPECT_EQ(found.value(), cap ? 2u : 3u);
        EXPECT_EQ(rendered(out, 0).front(), "top.a@1 kept kept");
        EXPECT_EQ(out[1].signal.get(), name.get());  // the name is shared, not copied
    }
}

// The walk hands the declarations' kinds to the equality: short vector
// forms of logic signals are no mismatch, the same digits of strings are.
TEST(CompareSignal, ShortVectorFormsMatchOnlyForLogicSignals) {
    const PackedChanges short_form = changes({{0, D("x")}, {5, D("1x")}, {9, D("z")}});
    const PackedChanges long_form = changes({{0, D("xxxx")}, {5, D("001x")}, {9, D("zzzz")}});
    std::vector<Mismatch> out;
    auto found = compare_signal(make_shared_text("top.s"), short_form, long_form, logic, false, {}, CallContext{}, out);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.value(), 0u);
    found = compare_signal(make_shared_text("top.s"), short_form, long_form, strings, false, {}, CallContext{}, out);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.value(), 3u);
}

TEST(CompareSignal, CancelledBeforeAnyRecord) {
    CallContext context;
    context.cancel->requested = true;
    for (const PackedChanges* list : {&alternating1, static_cast<const PackedChanges*>(nullptr)}) {
        const PackedChanges empty;
        std::vector<Mismatch> out;
        auto found = compare_signal(make_shared_text("top.s"), list ? *list : empty, list ? alternating2 : empty, logic,
                                    false, {}, context, out);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind(), AppError::Kind::Cancelled);
        EXPECT_TRUE(out.empty());
    }
}

// Over a long walk the caller's poll is asked every few thousand changes.
TEST(CompareSignal, PollAskedDuringALongWalk) {
    std::vector<std::pair<std::uint64_t, ValueView>> many;
    for (std::uint64_t t = 0; t < 10000; ++t) many.push_back({t, C(t % 2 ? '1' : '0')});
    const PackedChanges list = changes(many);
    wavescan_test_stop::StopAt poll(1 << 30);
    CallContext context;
    context.poll = &poll;
    std::vector<Mismatch> out;
    auto found = compare_signal(make_shared_text("top.s"), list, list, logic, false, {}, context, out);
    ASSERT_TRUE(found);
    EXPECT_EQ(found.value(), 0u);
    EXPECT_GE(poll.asked, 4);  // once at the start, then every 4096 changes applied
}

}  // namespace
