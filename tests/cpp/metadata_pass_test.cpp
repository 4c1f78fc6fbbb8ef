// The metadata body pass: first and last time over a table of bodies, and
// the whole build over files (signal count, timescale, body errors with
// body-relative lines, one build per source through its slot).
#include "ops/metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "opened/opened_source.hpp"
#include "test_files.hpp"

namespace {

using wavescan::ops::build_metadata;
using wavescan::ops::scan_time_span;
using wavescan::support::AppError;
using wavescan::support::IoError;
using wavescan::support::IoKind;
using wavescan::vcd::ParseError;
using wavescan::vcd::Parser;
using wavescan_test_files::MemoryReader;
using wavescan_test_files::TempDir;

std::string describe(Parser& parser) {
    auto span = scan_time_span(parser);
    if (!span) {
        const ParseError& e = span.error();
        return (e.kind() == ParseError::Kind::Syntax ? "invalid-data: " : e.kind() == ParseError::Kind::UnexpectedEnd ? "unexpected-eof: " : "other: ") +
               e.text();
    }
    return std::to_string(span.value().start) + " " + std::to_string(span.value().end);
}


struct Case {
    std::string name;
    std::string body;
    std::string expected;  // "start end" or the error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TimeSpan : public testing::TestWithParam<Case> {};

TEST_P(TimeSpan, StartAndEnd) {
    const Case& c = GetParam();
    Parser in_memory(c.body);
    EXPECT_EQ(describe(in_memory), c.expected);
    MemoryReader reader(c.body, 3);
    Parser buffered(reader, 5);
    EXPECT_EQ(describe(buffered), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, TimeSpan,
    testing::Values(
        Case{"empty", "", "0 0"},
        Case{"only_comments", "$comment a $end\n$comment b\n c $end\n", "0 0"},
        Case{"only_empty_blocks", "$dumpvars $end\n$dumpoff $end\n$dumpon $end\n$dumpall $end\n", "0 0"},
        Case{"first_and_last_timestamps", "#100\n1!\n#200\n0!\n#300\nb1 \"\n#500\n", "100 500"},
        Case{"dumpvars_changes_before_any_timestamp", "$dumpvars\n1!\nb0 \"\n$end\n#10\n0!\n#20\n", "0 20"},
        Case{"empty_dumpvars_then_timestamps", "$dumpvars\n$end\n#10\n1!\n#20\n", "10 20"},
        Case{"comments_before_the_first_timestamp", "$comment x $end\n#30\n1!\n", "30 30"},
        Case{"last_not_largest", "#50\n1!\n#10\n", "50 10"},
        Case{"timestamps_only", "#50\n#10\n", "50 10"},
        Case{"single_timestamp", "#42\n", "42 42"},
        Case{"change_without_timestamp", "1!\n", "0 0"},
        Case{"scalar_then_timestamp", "1!\n#7\n", "0 7"},
        Case{"vector_first", "b101 \"\n#8\n", "0 8"},
        Case{"real_first", "r1.5 #\n#3\n", "0 3"},
        Case{"string_first", "sidle $\n#4\n", "0 4"},
        Case{"zero_first", "#0\n1!\n#9\n$comment done $end\n", "0 9"},
        Case{"largest_time", "#18446744073709551615\n1!\n", "18446744073709551615 18446744073709551615"},
        Case{"changes_after_last_timestamp_keep_it", "#5\n1!\n0!\n$dumpoff\nx!\n$end\n", "5 5"},
        Case{"unexpected_character", "#5\n1!\n?\n", "invalid-data: unexpected character at start of command at line 3"},
        Case{"bad_timestamp", "#5\n#x\n", "invalid-data: invalid digit found in string at line 2"},
        Case{"bad_vector", "#5\nb12 !\n", "invalid-data: invalid VCD logic value at line 2"},
        Case{"unmatched_end", "#5\n$end\n", "invalid-data: unmatched `$end` at line 2"},
        Case{"open_comment", "#5\n$comment never", "unexpected-eof: unexpected end of VCD file"}),
    wavescan_test_files::CaseName());

// ---------------------------------------------------------------------------
// The whole build over files.

wavescan::opened::SourceRef open_ok(const std::string& path, wavescan::opened::GenerationCounter& counter) {
    auto s = wavescan::opened::open_source(path, counter);
    if (!s) throw std::runtime_error("open_source: " + s.error().message());
    return s.take();
}

const std::string decls =
    "$scope module top $end\n$var wire 1 ! clk $end\n$var wire 1 ! clk_alias $end\n$var wire 4 \" bus [3:0] $end\n"
    "$upscope $end\n$enddefinitions $end\n";

struct FileCase {
    std::string name;
    std::string content;
    std::string expected;  // "count start end number unit" or the error message
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class MetadataBuild : public testing::TestWithParam<FileCase> {};

TEST_P(MetadataBuild, Result) {
    const FileCase& c = GetParam();
    TempDir dir;
    wavescan::opened::GenerationCounter counter;
    const auto source = open_ok(dir.write("f.vcd", c.content), counter);
    auto m = build_metadata(source);
    const std::string got = m ? std::to_string(m.value().signal_count) + " " + std::to_string(m.value().start_time) +
                                    " " + std::to_string(m.value().end_time) + " " +
                                    std::to_string(m.value().timescale_number) + " " +
                                    std::to_string(m.value().timescale_unit)
                              : m.error().message();
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MetadataBuild,
    testing::Values(
        FileCase{"ns_timescale", "$timescale 1 ns $end\n" + decls + "#3\n1!\n#8\n", "3 3 8 1 3"},
        FileCase{"femtoseconds",
                 "$timescale 100 fs $end\n" + decls + "#1\n", "3 1 1 100 5"},
        FileCase{"seconds", "$timescale 10 s $end\n" + decls + "#1\n", "3 1 1 10 0"},
        FileCase{"no_timescale", decls + "#3\n1!\n#8\n", "3 3 8 0 255"},
        FileCase{"empty_body", "$timescale 1 us $end\n" + decls, "3 0 0 1 2"},
        FileCase{"timestamp_on_the_marker_line_is_not_body",
                 "$timescale 1 ms $end\n$var wire 1 ! a $end\n$enddefinitions $end #2\n#4\n1!\n#6\n", "1 4 6 1 1"},
        FileCase{"no_signals", "$timescale 1 ps $end\n$enddefinitions $end\n#1\n", "0 1 1 1 4"},
        FileCase{"body_error_line_counts_from_the_body",
                 "$timescale 1 ns $end\n" + decls + "#0\nb102 \"\n",
                 "I/O error: invalid VCD logic value at line 2"},
        FileCase{"body_ends_inside_a_command", decls + "#0\n$comment open", "I/O error: unexpected end of VCD file"}),
    wavescan_test_files::CaseName());

TEST(MetadataBuildKinds, BodyErrorKeepsItsKind) {
    TempDir dir;
    wavescan::opened::GenerationCounter counter;
    const auto source = open_ok(dir.write("f.vcd", decls + "#0\n?\n"), counter);
    auto m = build_metadata(source);
    ASSERT_FALSE(m);
    ASSERT_EQ(m.error().kind(), AppError::Kind::Syntax);
    EXPECT_EQ(m.error().io_error(), nullptr);
}

TEST(MetadataBuildSlot, OneBuildPerSource) {
    TempDir dir;
    wavescan::opened::GenerationCounter counter;
    const auto source = open_ok(dir.write("f.vcd", "$timescale 1 ns $end\n" + decls + "#3\n1!\n#8\n"), counter);
    int builds = 0;
    const wavescan::opened::MetadataSlot::Build build = [&] {
        ++builds;
        return build_metadata(source);
    };
    auto a = source->metadata.request(build);
    auto b = source->metadata.request(build);
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b);
    EXPECT_EQ(a.value().get(), b.value().get());
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(b.value()->end_time, 8u);
}

TEST(MetadataBuildSlot, ChangedFileFailureIsCachedAsAMismatch) {
    TempDir dir;
    wavescan::opened::GenerationCounter counter;
    const std::string path = dir.write("f.vcd", decls + "#3\n1!\n");
    const auto source = open_ok(path, counter);
    wavescan_test_files::append_file(path, "#9\n");
    const wavescan::opened::MetadataSlot::Build build = [&] { return build_metadata(source); };
    auto a = source->metadata.request(build);
    auto b = source->metadata.request(build);
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(), "I/O error: VCD source does not match the opened generation");
    ASSERT_EQ(b.error().kind(), AppError::Kind::Io);
    EXPECT_TRUE(b.error().io_error()->is_generation_mismatch());
}

}  // namespace
