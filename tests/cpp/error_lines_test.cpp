// Errors met in a later chunk: a syntax error's line moves down by the lines
// before the chunk; errors of other sources keep their text.
#include "scan/error_lines.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "test_files.hpp"

namespace {

using wavescan::scan::shift_error_line;
using wavescan::support::IoError;
using wavescan::support::IoKind;
using wavescan::vcd::ParseError;
using wavescan_test_files::CaseName;

// One error to shift: the error and lines_before go in, and the shifted error's text must equal
// expected.
struct Case {
    std::string name;
    ParseError error;
    // Added to the line number in a syntax error's text: 3 with 40 lines before becomes 43, and
    // with 0 it stays 3.
    std::uint64_t lines_before;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name instead of
// the object's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ErrorLines : public testing::TestWithParam<Case> {};

// An error that carries no I/O error counts as no mismatch; the first test keeps the second from
// dereferencing nothing.
bool generation_mismatch(const ParseError& e) { return e.io_error() && e.io_error()->is_generation_mismatch(); }

TEST_P(ErrorLines, Shifted) {
    const Case& c = GetParam();
    const ParseError shifted = shift_error_line(c.error, c.lines_before);
    EXPECT_EQ(shifted.text(), c.expected);
    // Equal text alone would not show that the kind and the mismatch mark survive the shift.
    EXPECT_EQ(shifted.kind(), c.error.kind());
    EXPECT_EQ(generation_mismatch(shifted), generation_mismatch(c.error));
}

ParseError syntax(const std::string& text) { return ParseError::syntax(text); }

INSTANTIATE_TEST_SUITE_P(
    Sources, ErrorLines,
    testing::Values(
        Case{"syntax_error", syntax("invalid VCD logic value at line 3"), 40, "invalid VCD logic value at line 43"},
        Case{"first_chunk", syntax("unknown command at line 3"), 0, "unknown command at line 3"},
        Case{"large_line_numbers", syntax("expected `$end` at line 9"), 18446744073709551000u,
             "expected `$end` at line 18446744073709551009"},
        Case{"no_number_after_the_marker", syntax("odd at line x"), 7, "odd at line x"},
        Case{"end_of_input", ParseError::unexpected_end("unexpected end of VCD file"), 7,
             "unexpected end of VCD file"},
        Case{"os_error", ParseError::io(IoError::from_os(EIO)), 7, IoError::from_os(EIO).text()},
        Case{"generation_mismatch", ParseError::io(IoError::generation_mismatch()), 7,
             "VCD source does not match the opened generation"},
        Case{"other_kind", ParseError::io(IoError::with_message(IoKind::Other, "scan abandoned at line 2")), 7,
             "scan abandoned at line 2"}),
    CaseName());

}  // namespace
