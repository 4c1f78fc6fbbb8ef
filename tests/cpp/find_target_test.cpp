// find's target, parsed once into the forms of the values it meets: a
// change that is no real matches exactly when its match text (the display
// text, lower-cased) is the target's match text, and a real where the
// target as written reads as a decimal number of its value (or is "nan" and
// the real a NaN) or, for any other target, where the texts are equal
// ("0x0" finds 0, not -0), for every kind of change, with no text written per change. Checked
// over every pair of a table of targets and a table of changes against the
// texts and numbers themselves; Verilog literals over a table of their own.
#include "ops/find_target.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "values/value.hpp"
#include "test_files.hpp"
#include "values.hpp"

namespace {

using wavescan::ops::FindTarget;
using wavescan::ops::target_match_text;
using wavescan::vcd::Command;
using namespace wavescan_test_values;

struct TextCase {
    std::string name;
    std::string value;
    std::string text;
};

class TargetText : public testing::TestWithParam<TextCase> {};

TEST_P(TargetText, NumbersInDecimalOtherTextsTrimmedAndLowerCased) {
    EXPECT_EQ(target_match_text(GetParam().value), GetParam().text);
    EXPECT_EQ(FindTarget::parse(GetParam().value).value().text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TargetText,
    testing::Values(TextCase{"decimal", "31", "31"}, TextCase{"decimal_leading_zeros", "0031", "31"},
                    TextCase{"decimal_plus", "+7", "7"}, TextCase{"hex", "0x1f", "31"},
                    TextCase{"hex_upper", "0X1F", "31"}, TextCase{"hex_plus", "0x+ff", "255"},
                    TextCase{"hex_without_digits", "0x", "0x"}, TextCase{"two_signs", "++7", "++7"},
                    TextCase{"largest", "340282366920938463463374607431768211455",
                             "340282366920938463463374607431768211455"},
                    TextCase{"beyond_128_bits", "340282366920938463463374607431768211456",
                             "340282366920938463463374607431768211456"},
                    TextCase{"trimmed_and_lower_cased", "  IDLE\t", "idle"},
                    TextCase{"unicode_lower_cased", "\u00c4\u1e9e", "\u00e4\u00df"},
                    TextCase{"negative_number_is_text", "-1", "-1"}, TextCase{"real_text", "2.5", "2.5"}),
    wavescan_test_files::CaseName{});

const std::string ones_129(129, '1');
const std::string zeros_then_31 = std::string(140, '0') + "11111";

// Every kind of change, with the values the targets below name.
const std::vector<Command> changes{
    scalar_change('0'),       scalar_change('1'),         scalar_change('x'),
    scalar_change('X'),       scalar_change('z'),         vector_change("1"),
    vector_change("0001"),    vector_change("11111"),     vector_change("11111111"),
    vector_change("1x"),      vector_change("X1"),        vector_change("Z"),
    vector_change(ones_129),  vector_change(zeros_then_31), vector_change(""),
    real_change(0.0),         real_change(-0.0),          real_change(2.5),
    real_change(31.0),        real_change(std::nan("")),  real_change(-std::nan("")),
    real_change(std::numeric_limits<double>::infinity()), real_change(1e21),
    real_change(1e-7),        string_change("X"),         string_change("x"),
    string_change("IDLE"),    string_change("idle"),      string_change("\u00c4"),
    string_change("\u00e4"),  string_change("31"),        string_change("0x1f"),
    string_change("NaN"),     string_change(""),          string_change("1x"),
    string_change("\u1e9e"),  string_change("\u00df"),    string_change("1000000000000000000000"),
};

// Targets that match some of the changes above, and some that match none.
const std::vector<std::string> targets{
    "0",  "1",  "x",   "X ",   "z",     "31",   "0x1f",  "+31",  "1x",  "x1",  "2.5",  "-0",
    "0.0", "nan", "NaN", "inf", "INF",  "1000000000000000000000", "0.0000001", "1e21", "idle", "IDLE",
    "\u00e4", "\u00c4", "\u00df", "\u1e9e", "", "255", ones_129, "680564733841876926926749214863536422911",
    "never", "0x0", "0x00", "+0", "0x1F", "0x+1f", "+2.5", "0.0000001e0", "1E21"};

// Returns whether a real matches a target written as written, with match
// text text: as any NaN for "nan"; by value where the target as written
// (trimmed, lower-cased, one '+' dropped) reads whole as a decimal number;
// else by the real's match text.
bool real_matches(double real, const std::string& written, const std::string& text) {
    if (text == "nan") return std::isnan(real);
    std::string decimal;
    for (const char c : written) {
        if (c != ' ' && c != '\t') decimal += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!decimal.empty() && decimal.front() == '+') decimal.erase(0, 1);
    if (!decimal.empty() && (decimal.find_first_not_of("0123456789.e+-") == std::string::npos || decimal == "inf")) {
        char* end = nullptr;
        const double value = std::strtod(decimal.c_str(), &end);
        if (end == decimal.c_str() + decimal.size()) return real == value;
    }
    return wavescan::values::match_text(R(real)) == text;
}

TEST(FindTargetMatches, ExactlyWhereTheMatchTextsAreEqualOrARealHasTheValue) {
    int matched = 0;
    for (const std::string& value : targets) {
        const FindTarget target = FindTarget::parse(value).take();
        std::string scratch = "left over";
        for (const Command& change : changes) {
            std::string view_scratch;
            const std::string text = wavescan::values::match_text(wavescan::values::view_of(change, view_scratch));
            const bool expected = change.kind == wavescan::vcd::CommandKind::RealChange
                                      ? real_matches(change.real, value, target.text())
                                      : text == target.text();
            EXPECT_EQ(target.matches(change, scratch), expected)
                << "target \"" << value << "\" (\"" << target.text() << "\"), change with match text \"" << text
                << "\"";
            matched += expected;
        }
    }
    EXPECT_GT(matched, 30);  // the tables meet
}

// Verilog literals and vectors as a dump writes them: a number (0 and 1
// digits) matches as that number does, digits with x or z match vector
// digits that extend to the same vector.
struct LiteralCase {
    std::string target;
    Command change;
    bool matches;
};

class Literal : public testing::TestWithParam<LiteralCase> {};

TEST_P(Literal, MatchesAsTheNumberOrDigitsItWrites) {
    const LiteralCase& c = GetParam();
    auto target = FindTarget::parse(c.target);
    ASSERT_TRUE(target.ok()) << target.error();
    std::string scratch;
    EXPECT_EQ(target.value().matches(c.change, scratch), c.matches) << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Values, Literal,
    testing::Values(LiteralCase{"8'h1f", vector_change("11111"), true},
                    LiteralCase{"8'h1f", vector_change("011111"), true},
                    LiteralCase{"8'h1f", string_change("31"), true},
                    LiteralCase{"8'h1f", real_change(31.0), true},
                    LiteralCase{"8'h00", real_change(0.0), true},
                    LiteralCase{"8'h00", real_change(-0.0), false},  // no decimal number: by text
                    LiteralCase{"4'b0011", vector_change("11"), true},
                    LiteralCase{"'d3", scalar_change('1'), false},
                    LiteralCase{"1'b1", scalar_change('1'), true},
                    LiteralCase{"2'b101", vector_change("1"), true},  // the low bits count
                    LiteralCase{"b0101", vector_change("101"), true},
                    LiteralCase{"8'hx3", vector_change("xxxx0011"), true},
                    LiteralCase{"8'hx3", vector_change("x0011"), true},
                    LiteralCase{"8'hX3", vector_change("XXXX0011"), true},
                    LiteralCase{"8'hx3", vector_change("0011"), false},
                    LiteralCase{"4'b1x", vector_change("001x"), true},
                    LiteralCase{"4'b1x", vector_change("1x"), true},
                    LiteralCase{"4'b1x", vector_change("011x"), false},
                    LiteralCase{"'bx", scalar_change('x'), true},
                    LiteralCase{"'bx", vector_change("xxxxxxxx"), true},
                    LiteralCase{"'dz", vector_change("zz"), true},
                    LiteralCase{"'bz", vector_change("x"), false},
                    LiteralCase{"4'b1x", string_change("001x"), true}),
    [](const testing::TestParamInfo<LiteralCase>& param) { return "case" + std::to_string(param.index); });

TEST(Literal, MalformedIsAnErrorNamingItAsWritten) {
    for (const std::string written : {"8'hZZG", "8'd", "0'b1", "8'q12", "'hello", "8'b102", "4'd1x"}) {
        auto target = FindTarget::parse(" " + written + " ");
        ASSERT_FALSE(target.ok()) << written;
        EXPECT_EQ(target.error(), "invalid Verilog literal: " + written);
    }
}

}  // namespace
