/*
 * Checks UTF-8 validation and lossy decoding, Unicode whitespace tests, trimming and splitting,
 * full lower-casing, and comparison that ignores ASCII case. Most checks run from tables: each
 * section has its own namespace with a Case struct and a list of cases, which feed a parameterized
 * suite named through case_name. Further suites slide text by a varying number of bytes to reach
 * the edges of eight-byte words. Two more tests read hex-coded lines from data files holding
 * Python's results, and compare them with what the functions return here.
 */
#include "support/unicode.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace wavescan::support {
namespace {

using namespace std::string_literals;

// Returns s with every '?' replaced by the UTF-8 form of U+FFFD.
std::string with_replacements(std::string_view s) {
    // The mark keeps the tables short, but it also means that an expected text cannot contain a
    // real question mark: it would turn into U+FFFD as well.
    std::string out;
    for (char ch : s) {
        if (ch == '?') {
            // U+FFFD takes three bytes in UTF-8, so the expected text can be longer than the input
            // it belongs to.
            out += "\xEF\xBF\xBD";
        } else {
            out += ch;
        }
    }
    return out;
}

// Returns the bytes spelled by hex digits, or an empty string for "-".
std::string from_hex(std::string_view hex) {
    std::string out;
    // Fields in the data files are split at blanks, so an empty string needs a visible mark; an
    // empty field would be skipped and the next one read in its place.
    if (hex == "-") return out;
    // Takes only 0-9 and lower-case a-f. A capital letter would give a negative number, as 'A' -
    // 'a' + 10 is -22.
    auto nibble = [](char ch) { return ch <= '9' ? ch - '0' : ch - 'a' + 10; };
    // Two digits make one byte: "c3" is 12 * 16 + 3 = 195, the byte 0xC3. The bound i + 1 keeps
    // the second read inside the text, so an odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    }
    return out;
}

// Returns the data lines (neither blank nor comments) of a file under tests/data.
std::vector<std::string> data_lines(const char* name) {
    // WAVESCAN_SOURCE_DIR has to be a string literal, since it is joined to the next literal at
    // compile time. A file that cannot be opened gives an empty list, not an error, so callers
    // must check the number of lines.
    std::ifstream in(std::string(WAVESCAN_SOURCE_DIR "/tests/data/") + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The test for an empty line comes first, so line[0] is read only when there is a
        // character.
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

// Returns a gtest parameter name built from a case's name field.
template <class Param>
std::string case_name(const ::testing::TestParamInfo<Param>& info) {
    // GoogleTest accepts only letters, digits and underscores here and wants each name once per
    // suite, so a new table row needs a distinct name in that form.
    return info.param.name;
}

// ---------------------------------------------------------------------------
// is_valid_utf8 and decode_utf8_lossy

namespace utf8 {

// The sections reuse the names Case and cases; the namespace around each keeps them apart.
struct Case {
    std::string name;
    std::string bytes;
    bool valid;
    std::string lossy;  // '?' stands for U+FFFD
};

// A bad sequence gives one replacement for each longest prefix that could still have become a
// character. "\xE2\x82" is such a prefix and gives one, while in "\xE0\x80\x80" the 80 may not
// follow E0, so each byte gives its own. In truncated_run, F1 80 80, E1 80 and C2 give three.
// Literals are split before letters such as "b" because a hex escape would swallow them, and the s
// suffix keeps the bytes after a NUL.
const std::vector<Case> cases = {
    {"empty", "", true, ""},
    {"ascii", "hello", true, "hello"},
    {"nul_byte", "a\0b"s, true, "a\0b"s},
    {"two_byte_smallest", "\xC2\x80", true, "\xC2\x80"},
    {"two_byte", "\xC2\xA9", true, "\xC2\xA9"},
    {"three_byte_smallest", "\xE0\xA0\x80", true, "\xE0\xA0\x80"},
    {"three_byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
    {"below_surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
    {"above_surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
    {"u_ffff", "\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},
    {"four_byte_smallest", "\xF0\x90\x80\x80", true, "\xF0\x90\x80\x80"},
    {"four_byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
    {"largest_code_point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"mixed_widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", true,
     "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
    {"overlong_nul", "\xC0\x80", false, "??"},
    {"overlong_two_byte", "\xC1\xBF", false, "??"},
    {"overlong_three_byte", "\xE0\x80\x80", false, "???"},
    {"overlong_three_byte_top", "\xE0\x9F\xBF", false, "???"},
    {"overlong_four_byte", "\xF0\x80\x80\x80", false, "????"},
    {"overlong_four_byte_top", "\xF0\x8F\xBF\xBF", false, "????"},
    {"overlong_four_byte_truncated", "\xF0\x80\x80", false, "???"},
    {"high_surrogate", "\xED\xA0\x80", false, "???"},
    {"low_surrogate", "\xED\xBF\xBF", false, "???"},
    {"surrogate_pair", "\xED\xA0\x80\xED\xB0\x80", false, "??????"},
    {"above_largest", "\xF4\x90\x80\x80", false, "????"},
    {"lead_f5", "\xF5\x80\x80\x80", false, "????"},
    {"lead_f7", "\xF7\xBF\xBF\xBF", false, "????"},
    {"five_byte_form", "\xF8\x88\x80\x80\x80", false, "?????"},
    {"six_byte_form", "\xFC\x84\x80\x80\x80\x80", false, "??????"},
    {"bytes_fe_ff", "\xFE\xFF", false, "??"},
    {"lone_continuation", "\x80", false, "?"},
    {"two_continuations", "\x80\xBF", false, "??"},
    {"truncated_two_byte", "\xC2", false, "?"},
    {"truncated_three_byte", "\xE2\x82", false, "?"},
    {"truncated_four_byte", "\xF0\x9F\x98", false, "?"},
    {"truncated_before_ascii", "\xF0\x9F\x98" "A", false, "?A"},
    {"truncated_before_lead", "\xE2\x82\xE2\x82\xAC", false, "?\xE2\x82\xAC"},
    {"truncated_run", "a\xF1\x80\x80\xE1\x80\xC2" "b", false, "a???b"},
    {"lead_before_bad_second", "\xE1\x41", false, "?A"},
    {"invalid_after_word", "abcdefgh\xFF", false, "abcdefgh?"},
    {"valid_then_invalid", "\xC3\xA9\xFF\xC3\xA9", false, "\xC3\xA9?\xC3\xA9"},
};

class Utf8Test : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8Test, Validates) {
    const Case& c = GetParam();
    // The size is passed along with the pointer, so the row with a NUL byte is checked to its end
    // and not only up to the NUL.
    EXPECT_EQ(is_valid_utf8(c.bytes.data(), c.bytes.size()), c.valid);
}

TEST_P(Utf8Test, DecodesLossily) {
    const Case& c = GetParam();
    // Rows marked valid go through this too; their lossy text equals their bytes, so decoding must
    // leave them unchanged.
    EXPECT_EQ(decode_utf8_lossy(c.bytes), with_replacements(c.lossy));
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Test, ::testing::ValuesIn(cases), case_name<Case>);

}  // namespace utf8

TEST(Utf8LengthTest, ValidatesOnlyTheGivenLength) {
    // One byte of C2 A9 is a lead without its continuation; reading on past the given length would
    // wrongly find a whole character.
    EXPECT_FALSE(is_valid_utf8("\xC2\xA9", 1));
    // The bad byte sits at index 2, just outside the two bytes given.
    EXPECT_TRUE(is_valid_utf8("ab\xFF", 2));
    // Empty input counts as valid even with a null pointer, so the pointer must not be read when
    // the length is zero.
    EXPECT_TRUE(is_valid_utf8(nullptr, 0));
}

// Moves each test string across the 8-byte word boundaries of the ASCII fast path.
class Utf8ChunkBoundaryTest : public ::testing::TestWithParam<int> {
protected:
    // The parameter is the number of filler bytes, so it sets the offset at which the text after
    // the filler starts.
    std::string pad(char ch) const { return std::string(static_cast<std::size_t>(GetParam()), ch); }
};

TEST_P(Utf8ChunkBoundaryTest, FindsInvalidByteAtAnyOffset) {
    // The nine letters after the bad byte show that decoding goes on after a replacement and loses
    // nothing.
    const std::string s = pad('a') + "\xFF" + "bbbbbbbbb";
    EXPECT_FALSE(is_valid_utf8(s.data(), s.size()));
    EXPECT_EQ(decode_utf8_lossy(s), pad('a') + with_replacements("?bbbbbbbbb"));
}

TEST_P(Utf8ChunkBoundaryTest, AcceptsMultiByteAtAnyOffset) {
    // With five filler bytes the four-byte character covers bytes 5 to 8 and so straddles the edge
    // at byte 8. The second filler moves the two-byte character as well.
    const std::string s = pad('a') + "\xF0\x9F\x98\x80" + pad('b') + "\xC3\xA9" + pad('c');
    EXPECT_TRUE(is_valid_utf8(s.data(), s.size()));
    EXPECT_EQ(decode_utf8_lossy(s), s);
}

TEST_P(Utf8ChunkBoundaryTest, FindsTruncationAtAnyOffset) {
    // The same lead and second byte occur twice: complete in the middle, cut off at the end. Only
    // the cut one may be replaced, and by a single U+FFFD although it has two bytes.
    const std::string s = pad('a') + "\xE2\x82\xAC" + pad('c') + "\xE2\x82";
    EXPECT_FALSE(is_valid_utf8(s.data(), s.size()));
    EXPECT_EQ(decode_utf8_lossy(s), pad('a') + "\xE2\x82\xAC" + pad('c') + with_replacements("?"));
}

TEST_P(Utf8ChunkBoundaryTest, FindsSurrogateAfterAscii) {
    // ED may not be followed by A0, since that would start a surrogate. No byte of the three
    // belongs to a valid prefix longer than itself, hence three replacements.
    const std::string s = pad('a') + "\xED\xA0\x80" + "zzzzzzzzzz";
    EXPECT_FALSE(is_valid_utf8(s.data(), s.size()));
    EXPECT_EQ(decode_utf8_lossy(s), pad('a') + with_replacements("???zzzzzzzzzz"));
}

// Range leaves out its end, so the fillers are 0 to 17 bytes long: every position in an eight-byte
// word at least twice.
INSTANTIATE_TEST_SUITE_P(Offsets, Utf8ChunkBoundaryTest, ::testing::Range(0, 18));

// Every line holds bytes, Python's verdict on them and their 'replace' decoding.
TEST(Utf8DataTest, MatchesPythonDecoding) {
    const std::vector<std::string> lines = data_lines("utf8_cases.txt");
    // Without this floor a missing or emptied file would pass, as the loop below would have
    // nothing to compare.
    ASSERT_GT(lines.size(), 1000u);
    std::size_t failures = 0;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string bytes_hex, valid, lossy_hex;
        // A line with fewer than three fields ends the test at once, with the line shown, instead
        // of comparing empty strings.
        ASSERT_TRUE(fields >> bytes_hex >> valid >> lossy_hex) << line;
        const std::string bytes = from_hex(bytes_hex);
        // Both functions must agree with the line. Only "1" means valid; any other second field is
        // taken as invalid.
        const bool ok = is_valid_utf8(bytes.data(), bytes.size()) == (valid == "1") &&
                        decode_utf8_lossy(bytes) == from_hex(lossy_hex);
        // The count goes up only on a mismatch, because && skips the increment when ok is true.
        // Messages stop after ten: with 25 mismatches ten lines are printed, and the check after
        // the loop reports 25.
        if (!ok && ++failures <= 10) ADD_FAILURE() << "mismatch on " << line;
    }
    EXPECT_EQ(failures, 0u);
}

// ---------------------------------------------------------------------------
// is_unicode_whitespace

namespace whitespace {

// The code point is a plain char32_t, which lets the table hold numbers above U+10FFFF that no
// UTF-8 text can carry.
struct Case {
    std::string name;
    char32_t c;
    bool white;
};

// Spaces are listed with close neighbours that are not, so a range one too wide or too narrow
// fails. 0x10020, 0x13000, 0x110020 and 0x113000 have the low 16 bits of a space, 0x0020 or
// 0x3000, and would be accepted if the code point were cut to 16 bits. The separators 0x1C and
// 0x1F are not white here, although Python's str.isspace accepts them.
const std::vector<Case> cases = {
    {"u0000", 0x0000, false},  {"u0008", 0x0008, false},  {"tab", 0x0009, true},
    {"line_feed", 0x000A, true}, {"vertical_tab", 0x000B, true}, {"form_feed", 0x000C, true},
    {"carriage_return", 0x000D, true}, {"u000E", 0x000E, false},
    {"file_separator", 0x001C, false}, {"unit_separator", 0x001F, false},
    {"space", 0x0020, true},   {"u0021", 0x0021, false},  {"u0084", 0x0084, false},
    {"next_line", 0x0085, true}, {"u0086", 0x0086, false}, {"u009F", 0x009F, false},
    {"no_break_space", 0x00A0, true}, {"u00A1", 0x00A1, false}, {"u167F", 0x167F, false},
    {"ogham_space", 0x1680, true}, {"u1681", 0x1681, false},
    {"mongolian_vowel_separator", 0x180E, false}, {"u1FFF", 0x1FFF, false},
    {"en_quad", 0x2000, true}, {"em_space", 0x2003, true}, {"hair_space", 0x200A, true},
    {"zero_width_space", 0x200B, false}, {"u2027", 0x2027, false},
    {"line_separator", 0x2028, true}, {"paragraph_separator", 0x2029, true},
    {"u202A", 0x202A, false},  {"u202E", 0x202E, false},
    {"narrow_no_break_space", 0x202F, true}, {"u2030", 0x2030, false},
    {"u205E", 0x205E, false},  {"medium_math_space", 0x205F, true},
    {"word_joiner", 0x2060, false}, {"u2FFF", 0x2FFF, false},
    {"ideographic_space", 0x3000, true}, {"u3001", 0x3001, false},
    {"byte_order_mark", 0xFEFF, false}, {"u10020", 0x10020, false},
    {"u13000", 0x13000, false}, {"beyond_unicode_space", 0x110020, false},
    {"beyond_unicode_ideographic", 0x113000, false}, {"letter_a", U'a', false},
};

class UnicodeWhitespaceTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnicodeWhitespaceTest, Classifies) {
    EXPECT_EQ(is_unicode_whitespace(GetParam().c), GetParam().white);
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeWhitespaceTest, ::testing::ValuesIn(cases), case_name<Case>);

}  // namespace whitespace

// ---------------------------------------------------------------------------
// trim_unicode_whitespace and trim_start_unicode_whitespace

namespace trim {

// One input serves both functions: both is the text with its two ends trimmed, start the text with
// only its leading space removed.
struct Case {
    std::string name;
    std::string input;
    std::string both;
    std::string start;
};

// Trimming from the end has to look at whole characters. C3 A0 is a letter whose last byte is also
// the last byte of the no-break space C2 A0, and C4 85 ends like the next line character C2 85. F0
// A3 80 80 ends like E3 80 80, and its code point 0x23000 has the low 16 bits of the ideographic
// space. Removing single bytes would damage such letters.
const std::vector<Case> cases = {
    {"empty", "", "", ""},
    {"only_ascii_space", " \t\n\v\f\r", "", ""},
    {"only_unicode_space", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", "", ""},
    {"nothing_to_trim", "a b", "a b", "a b"},
    {"ascii_both_sides", "  a b \t", "a b", "a b \t"},
    {"leading_only", "\n\nx", "x", "x"},
    {"trailing_only", "x\r\n", "x", "x\r\n"},
    {"no_break_space", "\xC2\xA0x\xC2\xA0", "x", "x\xC2\xA0"},
    {"next_line", "\xC2\x85x\xC2\x85", "x", "x\xC2\x85"},
    {"ideographic_space", "\xE3\x80\x80x\xE3\x80\x80", "x", "x\xE3\x80\x80"},
    {"every_wide_space",
     "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9Fx "
     "y\xE2\x81\x9F\xE2\x80\xAF\xE2\x80\xA9\xE2\x80\xA8\xE2\x80\x8A\xE2\x80\x80\xE1\x9A\x80",
     "x y",
     "x y\xE2\x81\x9F\xE2\x80\xAF\xE2\x80\xA9\xE2\x80\xA8\xE2\x80\x8A\xE2\x80\x80\xE1\x9A\x80"},
    {"inner_space_kept", "\xE3\x80\x80x\xE3\x80\x80y\xE3\x80\x80", "x\xE3\x80\x80y",
     "x\xE3\x80\x80y\xE3\x80\x80"},
    {"zero_width_space_kept", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
     "\xE2\x80\x8Bx\xE2\x80\x8B"},
    {"byte_order_mark_kept", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
    {"mongolian_vowel_separator_kept", "\xE1\xA0\x8Ex\xE1\xA0\x8E", "\xE1\xA0\x8Ex\xE1\xA0\x8E",
     "\xE1\xA0\x8Ex\xE1\xA0\x8E"},
    {"unit_separator_kept", "\x1Fx\x1F", "\x1Fx\x1F", "\x1Fx\x1F"},
    {"letter_ending_in_a0_kept", " x\xC3\xA0", "x\xC3\xA0", "x\xC3\xA0"},
    {"letter_ending_in_85_kept", "x\xC4\x85 ", "x\xC4\x85", "x\xC4\x85 "},
    {"three_byte_ending_in_a0_kept", "x\xE2\x82\xA0", "x\xE2\x82\xA0", "x\xE2\x82\xA0"},
    {"four_byte_ending_like_space", "x\xF0\xA3\x80\x80", "x\xF0\xA3\x80\x80", "x\xF0\xA3\x80\x80"},
    {"copyright_sign_kept", "\xC2\xA9x\xC2\xA9", "\xC2\xA9x\xC2\xA9", "\xC2\xA9x\xC2\xA9"},
    {"ideographic_comma_kept", "\xE3\x80\x81x\xE3\x80\x81", "\xE3\x80\x81x\xE3\x80\x81",
     "\xE3\x80\x81x\xE3\x80\x81"},
    {"no_break_space_after_letter", "\xC3\xA9\xC2\xA0", "\xC3\xA9", "\xC3\xA9\xC2\xA0"},
};

class UnicodeTrimTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnicodeTrimTest, TrimsBothEnds) {
    EXPECT_EQ(trim_unicode_whitespace(GetParam().input), GetParam().both);
}

TEST_P(UnicodeTrimTest, TrimsStart) {
    EXPECT_EQ(trim_start_unicode_whitespace(GetParam().input), GetParam().start);
}

TEST_P(UnicodeTrimTest, ReturnsViewIntoInput) {
    const std::string& input = GetParam().input;
    const std::string_view both = trim_unicode_whitespace(input);
    // The bounds also cover inputs made only of space: the empty result must still point into the
    // input, which a default view with a null pointer would not do.
    EXPECT_GE(both.data(), input.data());
    EXPECT_LE(both.data() + both.size(), input.data() + input.size());
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeTrimTest, ::testing::ValuesIn(cases), case_name<Case>);

}  // namespace trim

// ---------------------------------------------------------------------------
// split_unicode_whitespace

namespace split {

// The expected tokens own their text, unlike the views that the function hands out.
struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> tokens;
};

// A run of mixed spaces separates only once, and space at either end gives no empty token, so
// blank input gives an empty list. NUL, the unit separator and the zero-width space stay inside
// their tokens.
const std::vector<Case> cases = {
    {"empty", "", {}},
    {"only_space", " \t \xC2\xA0\xE3\x80\x80", {}},
    {"one_token", "abc", {"abc"}},
    {"ascii_runs", "  a  bb\tc\n", {"a", "bb", "c"}},
    {"no_break_space", "a\xC2\xA0" "b", {"a", "b"}},
    {"ideographic_space", "\xE3\x80\x80" "a\xE3\x80\x80" "b\xE3\x80\x80", {"a", "b"}},
    {"mixed_run", "a \xE2\x80\xA8\xE2\x80\xA9\xC2\x85\xE1\x9A\x80" "b", {"a", "b"}},
    {"unit_separator_not_space", "a\x1F" "b c", {"a\x1F" "b", "c"}},
    {"zero_width_space_not_space", "a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}},
    {"multi_byte_tokens", "\xC3\xA0 \xE2\x82\xA0\xC2\xA0\xC4\x85\xE3\x80\x80\xF0\x9F\x98\x80",
     {"\xC3\xA0", "\xE2\x82\xA0", "\xC4\x85", "\xF0\x9F\x98\x80"}},
    {"copyright_sign_not_space", "a\xC2\xA9" "b \xC2\xA9", {"a\xC2\xA9" "b", "\xC2\xA9"}},
    {"nul_is_not_space", "a\0b c"s, {"a\0b"s, "c"}},
};

class UnicodeSplitTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnicodeSplitTest, Splits) {
    // The views refer to the parameter's input, which outlives this vector; splitting a temporary
    // string and reading the views later would leave them dangling.
    std::vector<std::string_view> out;
    split_unicode_whitespace(GetParam().input, out);
    // Copied into strings because vectors of different element types cannot be compared directly.
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.end()), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeSplitTest, ::testing::ValuesIn(cases), case_name<Case>);

}  // namespace split

TEST(UnicodeSplitReuseTest, ReplacesEarlierContents) {
    // Starts with an unrelated entry to show that the function replaces the list and does not add
    // to it, so one vector can serve many calls.
    std::vector<std::string_view> out{"stale"};
    split_unicode_whitespace("x y", out);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(out, (std::vector<std::string_view>{"x", "y"}));
    // Blank input produces no token, yet it still has to clear the two left by the call before.
    split_unicode_whitespace("   ", out);
    EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------------------
// to_lower_full and append_lower_full

namespace lower {

struct Case {
    std::string name;
    std::string input;
    std::string lower;
};

// A capital sigma becomes the final form CF 82 if a cased letter stands before it and none after
// it, skipping marks such as apostrophes; otherwise it becomes CF 83. So in CE A3, CE 91, CE A3
// the first gives CF 83 and the last CF 82. Digits do not count as letters, and an invalid byte
// ends the word but is copied. The length can change either way: C4 B0 grows from two bytes to
// three, the ohm sign shrinks from three to two, so the output cannot be sized from the input.
const std::vector<Case> cases = {
    {"empty", "", ""},
    {"ascii", "Hello, WORLD! @[`{ 09", "hello, world! @[`{ 09"},
    {"ascii_long", "SIGNAL_NAME.WITH.A_LONG_PATH[31:0] Top.Clk",
     "signal_name.with.a_long_path[31:0] top.clk"},
    {"sigma_word", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
    {"sigma_alone", "\xCE\xA3", "\xCF\x83"},
    {"sigma_twice", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},
    {"sigma_before_dot", "A\xCE\xA3.", "a\xCF\x82."},
    {"sigma_inside_word", "A\xCE\xA3" "b", "a\xCF\x83" "b"},
    {"sigma_after_digit", "1\xCE\xA3", "1\xCF\x83"},
    {"sigma_before_digit", "A\xCE\xA3" "1", "a\xCF\x82" "1"},
    {"odysseus", "\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3",
     "\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x85\xCF\x82"},
    {"two_words", "\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3",
     "\xCF\x83\xCE\xB1\xCF\x82 \xCF\x83\xCE\xB1\xCF\x82"},
    {"sigma_apostrophe_after", "A\xCE\xA3'", "a\xCF\x82'"},
    {"sigma_between_apostrophes", "A'\xCE\xA3'B", "a'\xCF\x83'b"},
    {"sigma_apostrophes_then_end", "A''\xCE\xA3''", "a''\xCF\x82''"},
    {"combining_mark_after", "\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},
    {"combining_mark_then_letter", "\xCE\x91\xCE\xA3\xCC\x81\xCE\x91",
     "\xCE\xB1\xCF\x83\xCC\x81\xCE\xB1"},
    {"combining_mark_before", "A\xCC\x81\xCE\xA3", "a\xCC\x81\xCF\x82"},
    {"combining_mark_only_before", "\xCC\x81\xCE\xA3", "\xCC\x81\xCF\x83"},
    {"soft_hyphen_before", "A\xC2\xAD\xCE\xA3", "a\xC2\xAD\xCF\x82"},
    {"ignorable_and_cased_before", "\xCA\xB0\xCE\xA3", "\xCA\xB0\xCF\x83"},
    {"ignorable_and_cased_after", "A\xCE\xA3\xCA\xB0", "a\xCF\x82\xCA\xB0"},
    {"cased_symbol_before", "\xC2\xAA\xCE\xA3", "\xC2\xAA\xCF\x82"},
    {"four_byte_cased_after", "A\xCE\xA3\xF0\x90\x90\x80", "a\xCF\x83\xF0\x90\x90\xA8"},
    {"dotted_capital_i", "\xC4\xB0", "i\xCC\x87"},
    {"istanbul", "\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
    {"dotless_small_i", "\xC4\xB1", "\xC4\xB1"},
    {"sharp_s_unchanged", "Stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},
    {"capital_sharp_s", "\xE1\xBA\x9E", "\xC3\x9F"},
    {"titlecase_dz", "\xC7\x85", "\xC7\x86"},
    {"capital_dz", "\xC7\x84", "\xC7\x86"},
    {"latin_alternating", "\xC4\x80\xC4\x81\xC4\x82\xC4\x83", "\xC4\x81\xC4\x81\xC4\x83\xC4\x83"},
    {"y_diaeresis", "\xC5\xB8", "\xC3\xBF"},
    {"ohm_sign_shrinks", "\xE2\x84\xA6", "\xCF\x89"},
    {"kelvin_sign_to_ascii", "\xE2\x84\xAA", "k"},
    {"a_stroke_grows", "\xC8\xBA", "\xE2\xB1\xA5"},
    {"cyrillic", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2",
     "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
    {"adlam", "\xF0\x9E\xA4\x80", "\xF0\x9E\xA4\xA2"},
    {"uncased_unchanged", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 1+1",
     "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 1+1"},
    {"mixed_ascii_runs", "ABCDEFGHIJ\xC3\x89KLMNOPQRSTU\xC3\x89VWXYZ",
     "abcdefghij\xC3\xA9klmnopqrstu\xC3\xA9vwxyz"},
    {"invalid_bytes_copied", "A\xFF" "B\xC3", "a\xFF" "b\xC3"},
    {"invalid_byte_ends_word", "A\xCE\xA3\xFF", "a\xCF\x82\xFF"},
    {"invalid_byte_before_sigma", "\xFF\xCE\xA3", "\xFF\xCF\x83"},
};

class LowerFullTest : public ::testing::TestWithParam<Case> {};

TEST_P(LowerFullTest, LowerCases) {
    EXPECT_EQ(to_lower_full(GetParam().input), GetParam().lower);
}

TEST_P(LowerFullTest, AppendsAfterExistingText) {
    // Capitals make the check sharp: lower-casing the whole buffer, and not just the added text,
    // would turn them into "abc".
    std::string out = "ABC";
    append_lower_full(GetParam().input, out);
    EXPECT_EQ(out, "ABC" + GetParam().lower);
}

INSTANTIATE_TEST_SUITE_P(Table, LowerFullTest, ::testing::ValuesIn(cases), case_name<Case>);

}  // namespace lower

TEST(LowerFullAppendTest, SigmaContextEndsAtTheAppendedText) {
    // The A already in the buffer must not count as the letter before the sigma. If it did, the
    // result would be the final form CF 82 instead of CF 83.
    std::string out = "A";
    append_lower_full("\xCE\xA3", out);
    EXPECT_EQ(out, "A\xCF\x83");
}

// Shifts all of ASCII across the 8-byte words of the fast path.
class LowerFullAsciiTest : public ::testing::TestWithParam<int> {};

TEST_P(LowerFullAsciiTest, MapsOnlyCapitalLetters) {
    std::string input;
    std::string expected;
    // 140 characters are more than the 128 ASCII values, so each value occurs at least once at
    // every shift, NUL included.
    for (int i = 0; i < 140; ++i) {
        // The shift moves each character back by one place: 'A' (65) is at index 65 with shift 0
        // and at index 64, the start of a word, with shift 1.
        const char ch = static_cast<char>((i + GetParam()) % 128);
        input += ch;
        // Only 'A' to 'Z' may change; the neighbours '@' and '[' catch a range that is one too
        // wide.
        expected += ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    EXPECT_EQ(to_lower_full(input), expected);
}

// Shifts 0 to 8 take a character through all eight positions of a word and back to the first.
INSTANTIATE_TEST_SUITE_P(Shifts, LowerFullAsciiTest, ::testing::Range(0, 9));

// Every line holds a string and Python's str.lower() of it.
TEST(LowerFullDataTest, MatchesPythonStrLower) {
    const std::vector<std::string> lines = data_lines("lower_cases.txt");
    // As with the UTF-8 data, too few lines must fail, or an unreadable file would count as a
    // match.
    ASSERT_GT(lines.size(), 100u);
    std::size_t failures = 0;
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string input_hex, lower_hex;
        ASSERT_TRUE(fields >> input_hex >> lower_hex) << line;
        const std::string got = to_lower_full(from_hex(input_hex));
        // Counts every mismatch but describes only the first ten, so a broad failure stays
        // readable while the total is still checked below.
        if (got != from_hex(lower_hex) && ++failures <= 10) {
            ADD_FAILURE() << "mismatch on " << line << "\n  got " << got;
        }
    }
    EXPECT_EQ(failures, 0u);
}

// ---------------------------------------------------------------------------
// ascii_case_equal

namespace ascii_equal {

struct Case {
    std::string name;
    std::string a;
    std::string b;
    bool equal;
};

// Pairs such as '@' and '`' or '[' and '{' differ only in bit 0x20, just as 'A' and 'a' do, but
// are not letters. C1 and E1 differ by the same bit, and without its top bit C1 would read as 'A',
// so bytes above 0x7F must match exactly. The long rows put the difference at index 7, inside the
// first eight bytes, or at index 12, in the part after them. Lengths count too: a trailing NUL
// makes two texts differ.
const std::vector<Case> cases = {
    {"empty", "", "", true},
    {"same", "abc", "abc", true},
    {"case_differs", "aBc", "AbC", true},
    {"letter_differs", "abc", "abd", false},
    {"prefix", "abc", "abcd", false},
    {"empty_and_not", "", "a", false},
    {"longer_by_nul", "ab\0"s, "ab", false},
    {"at_and_backtick", "@", "`", false},
    {"brackets_and_braces", "[]", "{}", false},
    {"caret_and_tilde", "^", "~", false},
    {"underscore_and_delete", "_", "\x7F", false},
    {"nul_bytes", "a\0b"s, "A\0B"s, true},
    {"long_case_differs", "SIGNAL_NAME_LONG_ENOUGH", "signal_name_long_enough", true},
    {"whole_alphabet", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", true},
    {"long_at_and_backtick", "0123456@89abcdef", "0123456`89ABCDEF", false},
    {"long_brackets_in_tail", "0123456789ab[", "0123456789AB{", false},
    {"non_ascii_same", "\xC3\x84rger", "\xC3\x84RGER", true},
    {"non_ascii_case_differs", "\xC3\x89", "\xC3\xA9", false},
    {"high_bytes_differing_by_case_bit", "\xC1", "\xE1", false},
    {"long_high_bytes_in_word", "abcdefg\xC1" "abcdefg", "ABCDEFG\xE1" "ABCDEFG", false},
    {"long_high_bytes_in_tail", "abcdefghijkl\xDA", "ABCDEFGHIJKL\xFA", false},
    {"greek_not_folded", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", false},
    {"kelvin_sign_not_k", "\xE2\x84\xAA", "k", false},
};

class UnicodeAsciiCaseEqualTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnicodeAsciiCaseEqualTest, Compares) {
    EXPECT_EQ(ascii_case_equal(GetParam().a, GetParam().b), GetParam().equal);
}

TEST_P(UnicodeAsciiCaseEqualTest, IsSymmetric) {
    // Swapping the sides matters most for the rows of unequal length, where the longer text is
    // otherwise on one fixed side.
    EXPECT_EQ(ascii_case_equal(GetParam().b, GetParam().a), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeAsciiCaseEqualTest, ::testing::ValuesIn(cases),
                         case_name<Case>);

}  // namespace ascii_equal

}  // namespace
}  // namespace wavescan::support
