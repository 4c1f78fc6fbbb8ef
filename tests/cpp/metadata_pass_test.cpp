// The metadata body pass: first and last time over a table of bodies, and
// the whole build over files on the calling thread and with workers (signal
// count, timescale, body errors with body-relative lines and their kind,
// files changed after opening and during the pass, the stop poll).
#include "ops/metadata.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "opened/opened_source.hpp"
#include "scan/context.hpp"
#include "scan/scan_settings.hpp"
#include "stop_at.hpp"
#include "support/stop_poll.hpp"
#include "test_files.hpp"

namespace {

using wavescan::ops::build_metadata;
using wavescan::scan::CallContext;
using wavescan::scan::ScanSettings;
using wavescan::support::AppError;
using wavescan::support::IoKind;
using wavescan_test_files::TempDir;
using wavescan_test_stop::StopAt;

// Builds metadata from VCD files in temporary directories and compares the time span, signal count
// and timescale, or the error, with expected values. The table tests open a source once and build
// from it under each of settings_tried, so one expected string also demands that workers and the
// calling thread agree. The later tests use long_body and a stop poll placed in the CallContext,
// to change the file or ask for a stop while the body is being scanned. Opening must come before
// any change, because a mismatch is judged against the file as it was opened.
wavescan::opened::SourceRef open_ok(const std::string& path) {
    auto s = wavescan::opened::open_source(path);
    if (!s) throw std::runtime_error("open_source: " + s.error().message());
    return s.take();
}

// Sets only the scan settings; a test that needs a stop poll adds it to the returned context.
CallContext context_for(ScanSettings settings) {
    CallContext context;
    context.scan = settings;
    return context;
}

// Bodies read on the calling thread, and by three workers in chunks of 8
// bytes wherever a body holds two chunks.
const std::vector<ScanSettings> settings_tried{ScanSettings{}, ScanSettings{3, 8}};

// Declares the codes the bodies of the time span cases change.
const std::string span_decls =
    "$scope module top $end\n$var wire 1 ! a $end\n$var wire 4 \" b [3:0] $end\n$var real 64 # r $end\n"
    "$var string 1 $ s $end\n$upscope $end\n$enddefinitions $end\n";

struct Case {
    std::string name;
    std::string body;
    // Errors and spans share one string, so a build that fails where a span is expected shows its
    // message in the comparison.
    std::string expected;  // "start end" or the error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TimeSpan : public testing::TestWithParam<Case> {};

TEST_P(TimeSpan, StartAndEnd) {
    const Case& c = GetParam();
    TempDir dir;
    // Opened outside the loop, so both settings work on the same opened source and a second build
    // must not be disturbed by the first.
    const auto source = open_ok(dir.write("f.vcd", span_decls + c.body));
    for (const ScanSettings& settings : settings_tried) {
        auto m = build_metadata(source, context_for(settings));
        const std::string got = m ? std::to_string(m.value().start_time) + " " + std::to_string(m.value().end_time)
                                  : m.error().message();
        // The thread count in the message tells which of the settings failed.
        EXPECT_EQ(got, c.expected) << settings.threads;
    }
}

// The start is the first timestamp, or 0 when a value change comes before it: "1!" then "#7" gives
// 0 7. Comments and empty dump blocks do not count as changes, so an empty $dumpvars before "#10"
// leaves the start at 10. The end is the last timestamp in file order, not the largest, so "#50"
// then "#10" gives 50 10. With no timestamp at all both are 0. Line numbers in errors start at 1
// on the first body line, although declarations stand before it.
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
        Case{"unexpected_character", "#5\n1!\n?\n", "I/O error: unexpected character at start of command at line 3"},
        Case{"bad_timestamp", "#5\n#x\n", "I/O error: invalid digit found in string at line 2"},
        Case{"bad_vector", "#5\nb12 !\n", "I/O error: invalid VCD logic value at line 2"},
        Case{"unmatched_end", "#5\n$end\n", "I/O error: unmatched `$end` at line 2"},
        Case{"open_comment", "#5\n$comment never", "I/O error: unexpected end of VCD file"}),
    wavescan_test_files::CaseName());

// ---------------------------------------------------------------------------
// The whole build over files, on the calling thread and with workers.

// Returns "count start end timescale" or the error message.
std::string built(const wavescan::opened::SourceRef& source, const CallContext& context) {
    auto m = build_metadata(source, context);
    if (!m) return m.error().message();
    // A missing timescale is written as "none", which keeps the string at a fixed number of parts
    // and tells absence from an empty text.
    return std::to_string(m.value().signal_count) + " " + std::to_string(m.value().start_time) + " " +
           std::to_string(m.value().end_time) + " " + m.value().timescale.value_or("none");
}

// Two of the three variables share the code "!", so the count of 3 expected below shows that
// declared variables are counted and not distinct codes.
const std::string decls =
    "$scope module top $end\n$var wire 1 ! clk $end\n$var wire 1 ! clk_alias $end\n$var wire 4 \" bus [3:0] $end\n"
    "$upscope $end\n$enddefinitions $end\n";

struct FileCase {
    std::string name;
    std::string content;
    std::string expected;  // "count start end timescale" or the error message
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class MetadataBuild : public testing::TestWithParam<FileCase> {};

TEST_P(MetadataBuild, Result) {
    const FileCase& c = GetParam();
    TempDir dir;
    const auto source = open_ok(dir.write("f.vcd", c.content));
    for (const ScanSettings& settings : settings_tried) {
        EXPECT_EQ(built(source, context_for(settings)), c.expected) << settings.threads;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MetadataBuild,
    testing::Values(
        FileCase{"ns_timescale", "$timescale 1 ns $end\n" + decls + "#3\n1!\n#8\n", "3 3 8 1 ns"},
        FileCase{"femtoseconds", "$timescale 100 fs $end\n" + decls + "#1\n", "3 1 1 100 fs"},
        FileCase{"seconds", "$timescale 10 s $end\n" + decls + "#1\n", "3 1 1 10 s"},
        FileCase{"no_timescale", decls + "#3\n1!\n#8\n", "3 3 8 none"},
        FileCase{"empty_body", "$timescale 1 us $end\n" + decls, "3 0 0 1 us"},
        FileCase{"timestamp_on_the_marker_line_is_not_body",
                 "$timescale 1 ms $end\n$var wire 1 ! a $end\n$enddefinitions $end #2\n#4\n1!\n#6\n", "1 4 6 1 ms"},
        FileCase{"no_signals", "$timescale 1 ps $end\n$enddefinitions $end\n#1\n", "0 1 1 1 ps"},
        FileCase{"last_time_not_largest", decls + "#30\n1!\n#10\n0!\n#20\n$comment\n#99\n$end\n", "3 30 20 none"},
        FileCase{"changes_before_the_first_time", decls + "$dumpvars\n1!\n$end\n#10\n0!\n#20\n1!\n", "3 0 20 none"},
        FileCase{"body_error_line_counts_from_the_body", "$timescale 1 ns $end\n" + decls + "#0\nb102 \"\n",
                 "I/O error: invalid VCD logic value at line 2"},
        FileCase{"body_error_far_down", decls + "#0\n1!\n#1\n0!\n#2\n1!\n#3\n0!\n#4\n1!\n#5\n?\n#6\n",
                 "I/O error: unexpected character at start of command at line 12"},
        FileCase{"body_ends_inside_a_command", decls + "#0\n$comment open", "I/O error: unexpected end of VCD file"}),
    wavescan_test_files::CaseName());

TEST(MetadataBuildKinds, BodyErrorKeepsItsKind) {
    TempDir dir;
    const auto source = open_ok(dir.write("f.vcd", decls + "#0\n?\n"));
    auto m = build_metadata(source);
    ASSERT_FALSE(m);
    // The message of a syntax error also begins with "I/O error:", so only the kind tells it from
    // a real I/O failure.
    ASSERT_EQ(m.error().kind(), AppError::Kind::Syntax);
    // The pointer is null for a syntax error; check the kind before following it.
    EXPECT_EQ(m.error().io_error(), nullptr);
}

// A body long enough for the scan to ask the stop poll several times.
std::string long_body() {
    std::string body;
    // Even times write 0 and odd times 1, so the body ends with "#19999" and "1!". It comes to
    // 188890 bytes, or 47 chunks at the chunk size of 4096 used below. The case that rewrites in
    // place relies on the last line being a three-byte scalar change.
    for (int t = 0; t < 20000; ++t) body += "#" + std::to_string(t) + (t % 2 ? "\n1!\n" : "\n0!\n");
    return body;
}

// Changes the file at path when it is first asked whether to stop, during
// the pass over the body; never asks to stop.
class ChangeWhenAsked final : public wavescan::support::StopPoll {
public:
    ChangeWhenAsked(std::string path, void (*change)(const std::string&))
        : StopPoll(Clock::duration::zero()), path_(std::move(path)), change_(change) {}
    // Read by the test after the build, to show that the poll was asked again once the file had
    // changed.
    int asked = 0;

protected:
    bool ask_caller() override {
        // The increment comes after the comparison, so the change is made on the first question
        // only; repeating it would append again or try to remove a file already gone.
        if (asked++ == 0) change_(path_);
        return false;
    }

private:
    std::string path_;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change_)(const std::string&);
};

struct ChangeCase {
    std::string name;
    void (*change)(const std::string& path);
    std::string error;
    IoKind kind;
    // False where the file can't be found at all, which is an I/O error of its own and not a
    // different generation.
    bool mismatch;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class MetadataBuildChangedFile : public testing::TestWithParam<ChangeCase> {};

TEST_P(MetadataBuildChangedFile, AfterOpeningAndDuringThePass) {
    const ChangeCase& c = GetParam();
    for (const ScanSettings& settings : {ScanSettings{}, ScanSettings{3, 4096}}) {
        for (const bool during : {false, true}) {
            // A new directory for each round, since the change has spoiled or removed the file of
            // the round before.
            TempDir dir;
            const std::string path = dir.write("f.vcd", "$timescale 1 ps $end\n" + decls + long_body());
            // Has to come before the change in both branches; opening afterwards would take the
            // changed file as the valid one.
            const auto source = open_ok(path);
            ChangeWhenAsked poll(path, c.change);
            CallContext context = context_for(settings);
            if (during) {
                // With the poll in place the change happens inside build_metadata; in the other
                // branch it is complete before the build starts. Both must end in the same error,
                // so a change can't slip through because the pass had already begun.
                context.poll = &poll;
            } else {
                c.change(path);
            }
            auto m = build_metadata(source, context);
            ASSERT_FALSE(m) << settings.threads << " " << during;
            if (during) {
                // A single question could have been the last act of the scan; a second one shows
                // that the pass went on after the change and still did not return a result.
                EXPECT_GE(poll.asked, 2);  // asked again after the change
            }
            EXPECT_EQ(m.error().message(), c.error);
            // ASSERT and not EXPECT, because the next lines follow io_error(), which is null for a
            // syntax error.
            ASSERT_EQ(m.error().kind(), AppError::Kind::Io);
            EXPECT_EQ(m.error().io_error()->kind(), c.kind);
            EXPECT_EQ(m.error().io_error()->is_generation_mismatch(), c.mismatch);
        }
    }
}

const std::string mismatch = "I/O error: VCD source does not match the opened generation";

// Each case leaves a different trace: a new size, a new time, new content only, or no file at the
// path. The last one fails although the source was opened earlier, so the build depends on the
// path still being there.
INSTANTIATE_TEST_SUITE_P(
    Changes, MetadataBuildChangedFile,
    testing::Values(
        ChangeCase{"appended", [](const std::string& path) { wavescan_test_files::append_file(path, "#99999\n"); },
                   mismatch, IoKind::InvalidData, true},
        ChangeCase{"touched",
                   [](const std::string& path) {
                       timespec mtime = wavescan_test_files::mtime_of(path);
                       // Only the time moves; the content stays the same, and that alone must
                       // count as a change.
                       mtime.tv_sec += 3;
                       wavescan_test_files::set_mtime(path, mtime);
                   },
                   mismatch, IoKind::InvalidData, true},
        ChangeCase{"rewritten_in_place",
                   [](const std::string& path) {
                       // The last change's value flipped, the time kept: only the content tells.
                       const std::string content = wavescan_test_files::read_file(path);
                       const timespec mtime = wavescan_test_files::mtime_of(path);
                       // The file ends in "1!" and a newline, so three bytes from the end is the
                       // value digit. Swapping it for the other digit keeps the size and leaves
                       // the body valid, so no syntax error can hide the mismatch.
                       const std::size_t at = content.size() - 3;
                       wavescan_test_files::overwrite_at(path, at, content[at] == '1' ? "0" : "1");
                       wavescan_test_files::set_mtime(path, mtime);
                   },
                   mismatch, IoKind::InvalidData, true},
        ChangeCase{"removed", [](const std::string& path) { std::filesystem::remove(path); },
                   "I/O error: No such file or directory (os error 2)", IoKind::NotFound, false}),
    wavescan_test_files::CaseName());

TEST(MetadataBuildStop, StopPollEndsTheBuildCancelled) {
    TempDir dir;
    const auto source = open_ok(dir.write("f.vcd", decls + long_body()));
    for (const ScanSettings& settings : {ScanSettings{}, ScanSettings{3, 4096}}) {
        StopAt poll(1);
        // Context and poll are made anew for each setting, because a stopped build leaves the
        // cancel flag of its context set.
        CallContext context = context_for(settings);
        context.poll = &poll;
        auto m = build_metadata(source, context);
        ASSERT_FALSE(m);
        // A stop has a kind of its own, so callers can tell it from bad input and from a changed
        // file.
        EXPECT_EQ(m.error().kind(), AppError::Kind::Cancelled);
        EXPECT_EQ(m.error().message(), "unexpected parse error: query cancelled");
        // The stop is also recorded in the flag held by the context, where the caller can still
        // read it after the build has returned.
        EXPECT_TRUE(context.cancel->requested.load());
    }
}

}  // namespace
