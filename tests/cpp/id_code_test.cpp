// Identifier codes: printable ASCII read as a bijective base-94 number,
// first character least significant; the boundary texts near 64 bits, the
// error kinds and the order in which they are found; round trips both ways.
#include "vcd/id_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "test_files.hpp"

namespace {

using wavescan::vcd::format_id_code;
using wavescan::vcd::id_code_error_text;
using wavescan::vcd::IdCodeError;
using wavescan::vcd::parse_id_code;
using wavescan_test_files::CaseName;

constexpr std::uint64_t max_u64 = UINT64_MAX;
__extension__ typedef unsigned __int128 u128;

struct Case {
    std::string name;
    std::string text;
    IdCodeError error;
    std::uint64_t code;  // when error is None
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class IdCodeParse : public testing::TestWithParam<Case> {};

TEST_P(IdCodeParse, ValueOrError) {
    const Case& c = GetParam();
    std::uint64_t code = 0;
    const IdCodeError e = parse_id_code(c.text, code);
    ASSERT_EQ(e, c.error) << id_code_error_text(e);
    if (c.error == IdCodeError::None) {
        EXPECT_EQ(code, c.code);
        // Every text is the one shortest text of its code.
        EXPECT_EQ(format_id_code(code), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IdCodeParse,
    testing::Values(
        Case{"first_printable_is_zero", "!", IdCodeError::None, 0},
        Case{"last_printable", "~", IdCodeError::None, 93},
        Case{"two_lowest", "!!", IdCodeError::None, 94},
        Case{"first_char_least_significant", "\"!", IdCodeError::None, 95},
        Case{"high_low", "~!", IdCodeError::None, 187},
        Case{"largest_two_char", "~~", IdCodeError::None, 8929},
        Case{"smallest_three_char", "!!!", IdCodeError::None, 8930},
        Case{"largest_nine_char", "~~~~~~~~~", IdCodeError::None, 579156036661182473ULL},
        Case{"smallest_ten_char", "!!!!!!!!!!", IdCodeError::None, 579156036661182474ULL},
        Case{"ten_char_near_overflow", "n999999999", IdCodeError::None, 14478900916529561927ULL},
        Case{"largest_code", "gPpi,%>22@", IdCodeError::None, max_u64 - 1},
        Case{"one_past_largest", "hPpi,%>22@", IdCodeError::TooLong, 0},
        Case{"eleven_chars", "n9999999999", IdCodeError::TooLong, 0},
        Case{"ten_tildes", "~~~~~~~~~~", IdCodeError::TooLong, 0},
        Case{"empty", "", IdCodeError::Empty, 0},
        Case{"space", " ", IdCodeError::InvalidChars, 0},
        Case{"delete_char", "!\x7f", IdCodeError::InvalidChars, 0},
        Case{"control_char", "\x01", IdCodeError::InvalidChars, 0},
        Case{"non_ascii", "a\xc3\xa9", IdCodeError::InvalidChars, 0},
        // The last character is the most significant and is looked at first:
        // an overflow is found before a bad character nearer the front.
        Case{"overflow_before_bad_front_char", "\x7f~~~~~~~~~~", IdCodeError::TooLong, 0},
        Case{"bad_last_char_before_overflow", "~~~~~~~~~~\x7f", IdCodeError::InvalidChars, 0}),
    CaseName());

TEST(IdCodeErrors, Texts) {
    EXPECT_STREQ(id_code_error_text(IdCodeError::Empty), "ID cannot be empty");
    EXPECT_STREQ(id_code_error_text(IdCodeError::InvalidChars), "invalid characters in ID");
    EXPECT_STREQ(id_code_error_text(IdCodeError::TooLong), "ID too long");
}

// Returns the number of characters the shortest text of code needs: codes
// below 94 take one, the next 94^2 take two, and so on.
std::size_t expected_length(std::uint64_t code) {
    u128 first_of_length = 0, count = 94;
    std::size_t len = 1;
    while (code >= first_of_length + count) {
        first_of_length += count;
        count *= 94;
        ++len;
    }
    return len;
}

void expect_round_trip(std::uint64_t code) {
    const std::string text = format_id_code(code);
    ASSERT_EQ(text.size(), expected_length(code)) << code;
    for (const char c : text) {
        ASSERT_GE(static_cast<unsigned char>(c), 33u) << code;
        ASSERT_LE(static_cast<unsigned char>(c), 126u) << code;
    }
    std::uint64_t back = 0;
    ASSERT_EQ(parse_id_code(text, back), IdCodeError::None) << code;
    ASSERT_EQ(back, code) << text;
}

TEST(IdCodeRoundTrip, AllSmallCodes) {
    for (std::uint64_t code = 0; code < 200000; ++code) expect_round_trip(code);
}

TEST(IdCodeRoundTrip, AroundEveryLengthBoundary) {
    u128 first = 0, count = 94;
    for (int len = 1; len <= 10; ++len) {
        for (unsigned back = 1; back <= 3 && back <= first; ++back) expect_round_trip(static_cast<std::uint64_t>(first - back));
        for (unsigned ahead = 0; ahead <= 3; ++ahead) {
            if (first + ahead < max_u64) expect_round_trip(static_cast<std::uint64_t>(first + ahead));
        }
        first += count;
        count *= 94;
    }
    for (std::uint64_t back = 1; back <= 100; ++back) expect_round_trip(max_u64 - back);
}

TEST(IdCodeRoundTrip, SpreadCodes) {
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < 100000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const std::uint64_t code = x == max_u64 ? 0 : x;
        expect_round_trip(code >> (i % 64));
    }
}

// Every printable text of up to nine characters is a code of its own and
// formats back to itself.
TEST(IdCodeRoundTrip, SpreadTexts) {
    std::uint64_t x = 12345;
    for (int i = 0; i < 50000; ++i) {
        std::string text;
        const std::size_t len = 1 + static_cast<std::size_t>(i % 9);
        for (std::size_t k = 0; k < len; ++k) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            text.push_back(static_cast<char>(33 + (x >> 33) % 94));
        }
        std::uint64_t code = 0;
        ASSERT_EQ(parse_id_code(text, code), IdCodeError::None) << text;
        ASSERT_EQ(format_id_code(code), text);
    }
}

// The last 64-bit value has a text, but that text reads as one past the
// largest code and so as too long.
TEST(IdCodeRoundTrip, LastValueDoesNotReadBack) {
    const std::string text = format_id_code(max_u64);
    EXPECT_EQ(text, "hPpi,%>22@");
    std::uint64_t back = 0;
    EXPECT_EQ(parse_id_code(text, back), IdCodeError::TooLong);
}

}  // namespace
