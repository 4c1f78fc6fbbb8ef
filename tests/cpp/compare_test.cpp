// The compare operation's errors name the file they concern: the position
// of its path among the two, or none when the failing step read neither.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ops/operations.hpp"
#include "test_files.hpp"

namespace {

using wavescan_test_files::TempDir;

// The header of this dump closes and its two changes to clk parse, so when it is paired with
// another file the error must come from that other file.
constexpr const char* good_dump =
    "$scope module top $end\n$var wire 1 ! clk $end\n$upscope $end\n$enddefinitions $end\n#0\n0!\n#5\n1!\n";
constexpr const char* bad_body = "$scope module top $end\n$var wire 1 ! clk $end\n$upscope $end\n"
                                 "$enddefinitions $end\n#0\n0!\n#5\n?\n";
constexpr const char* bad_header = "$scope module top $end\n$var wire 1 ! clk $end\n$bogus $end\n$enddefinitions $end\n";

struct Case {
    const char* name;
    const char* file1;  // contents, or null for a missing file
    const char* file2;
    std::string message;
    // Expected position of the file at fault, counted from 1 in argument order.
    std::uint8_t file;
};

class CompareErrorFile : public ::testing::TestWithParam<Case> {};

TEST_P(CompareErrorFile, MarksThePositionOfTheFileItConcerns) {
    const Case& c = GetParam();
    TempDir dir;
    // Null contents leave the path unwritten, so compare gets a name at which no file exists.
    const std::string path1 = c.file1 ? dir.write("one.vcd", c.file1) : dir.file("one.vcd");
    const std::string path2 = c.file2 ? dir.write("two.vcd", c.file2) : dir.file("two.vcd");
    auto report = wavescan::ops::compare(path1, path2, {});
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message(), c.message);
    EXPECT_EQ(report.error().file(), c.file);
}

const std::string missing = "I/O error: No such file or directory (os error 2)";
const std::string body_error = "I/O error: unexpected character at start of command at line 4";

// With both files missing, the error must name file 1. The body cases put the same bad dump in
// each position, so a fixed answer of 1 or 2 could not pass.
INSTANTIATE_TEST_SUITE_P(
    Compare, CompareErrorFile,
    ::testing::Values(Case{"first_missing", nullptr, good_dump, missing, 1},
                      Case{"second_missing", good_dump, nullptr, missing, 2},
                      Case{"both_missing", nullptr, nullptr, missing, 1},
                      Case{"second_header_bad", good_dump, bad_header, "unexpected parse error: unknown command at line 3", 2},
                      Case{"first_body_bad", bad_body, good_dump, body_error, 1},
                      Case{"second_body_bad", good_dump, bad_body, body_error, 2}),
    wavescan_test_files::CaseName());

}  // namespace
