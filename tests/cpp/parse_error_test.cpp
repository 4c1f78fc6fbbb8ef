// Errors met in a later chunk: a syntax error's line moves down by the lines
// before the chunk, and as an error of the body it names its line in the
// body and in the file; errors of other sources keep their text.
#include "vcd/parse_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>

#include "test_files.hpp"

namespace {

using wavescan::support::AppError;
using wavescan::support::IoError;
using wavescan::support::IoKind;
using wavescan::vcd::ParseError;
using wavescan_test_files::CaseName;

struct Case {
    std::string name;
    ParseError error;
    std::uint64_t lines_before;
    std::string expected;
    std::uint64_t body_line;  // 0: the error names no line
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ErrorLines : public testing::TestWithParam<Case> {};

// An error that holds no I/O error gives false without reaching the second call.
bool generation_mismatch(const ParseError& e) { return e.io_error() && e.io_error()->is_generation_mismatch(); }

TEST_P(ErrorLines, MovedDown) {
    const Case& c = GetParam();
    const ParseError moved = ParseError(c.error).moved_down(c.lines_before);
    EXPECT_EQ(moved.text(), c.expected);
    EXPECT_EQ(moved.kind(), c.error.kind());
    EXPECT_EQ(moved.line(), c.body_line);
    EXPECT_EQ(generation_mismatch(moved), generation_mismatch(c.error));
}

TEST_P(ErrorLines, BodyErrorNamesTheLineOfTheFile) {
    const Case& c = GetParam();
    constexpr std::uint64_t header_lines = 19;
    const AppError error = wavescan::vcd::body_error(ParseError(c.error).moved_down(c.lines_before), header_lines);
    EXPECT_EQ(error.message(), "I/O error: " + c.expected);
    EXPECT_EQ(error.line(), c.body_line);
    EXPECT_EQ(error.file_line(), c.body_line == 0 ? 0 : c.body_line + header_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ErrorLines,
    testing::Values(
        Case{"syntax_error", ParseError::syntax("invalid VCD logic value", 3), 40, "invalid VCD logic value at line 43",
             43},
        Case{"first_chunk", ParseError::syntax("unknown command", 3), 0, "unknown command at line 3", 3},
        Case{"large_line_numbers", ParseError::syntax("expected `$end`", 9), 18446744073709551000u,
             "expected `$end` at line 18446744073709551009", 18446744073709551009u},
        Case{"end_of_input", ParseError::unexpected_end("unexpected end of VCD file"), 7,
             "unexpected end of VCD file", 0},
        Case{"os_error", ParseError::io(IoError::from_os(EIO)), 7, IoError::from_os(EIO).text(), 0},
        Case{"generation_mismatch", ParseError::io(IoError::generation_mismatch()), 7,
             "VCD source does not match the opened generation", 0},
        Case{"other_kind", ParseError::io(IoError::with_message(IoKind::Other, "scan abandoned at line 2")), 7,
             "scan abandoned at line 2", 0}),
    CaseName());

}  // namespace
