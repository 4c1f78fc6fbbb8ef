// Queries and metadata over bodies scanned in chunks by worker threads give
// what one pass on the calling thread gives: the same rows in the same order,
// the same first error with the same line, the same stop at the window's end
// and the same verification of the file, for every chunk size and thread
// count, on hand-made bodies and on thousands of damaged ones.
#include "query/chunked_changes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mutations.hpp"
#include "opened/opened_source.hpp"
#include "ops/metadata.hpp"
#include "query/query_stream.hpp"
#include "stop_at.hpp"
#include "test_files.hpp"

namespace {

using wavescan::opened::open_source;
using wavescan::opened::SourceRef;
using wavescan::query::display_text;
using wavescan::query::QueryContext;
using wavescan::query::QueryRow;
using wavescan::query::QueryStream;
using wavescan::query::start_query;
using wavescan::query::TimeWindow;
using wavescan::query::to_app_error;
using wavescan::scan::ScanSettings;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

// top.b and top.c share a code; top.v's code is '"', top.r's is '#', so a
// change of top.r can put a '#' at the start of a line.
const std::string header =
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 1 ! a $end\n$var wire 4 \" v [3:0] $end\n$var real 64 # r $end\n$var string 1 $ s $end\n"
    "$var wire 1 % b $end\n$var wire 1 % c $end\n$upscope $end\n$enddefinitions $end\n";

const std::vector<std::string> names{"top.a", "top.v[3:0]", "top.r", "top.s", "top.b", "top.c", "top.a"};

QueryContext context_for(ScanSettings settings) {
    QueryContext context;
    context.scan = settings;
    return context;
}

const ScanSettings one_thread{1, 64};

// Rows as "signal@time=value", then how the query ended.
std::vector<std::string> drain(const SourceRef& source, const QueryContext& context, TimeWindow window = {}) {
    std::vector<std::string> out;
    auto stream = start_query(source, names, window, context);
    if (!stream) {
        out.push_back("start: " + to_app_error(stream.take_error()).message());
        return out;
    }
    QueryRow row;
    for (;;) {
        auto got = stream.value()->next_row(row);
        if (!got) {
            out.push_back("error: " + to_app_error(got.take_error()).message());
            return out;
        }
        if (!got.value()) {
            out.push_back("end");
            return out;
        }
        out.push_back(*row.request->name + "@" + std::to_string(row.time) + "=" + display_text(row.value));
    }
}

// The metadata build's times, or its error.
std::string metadata_of(const SourceRef& source, const QueryContext& context) {
    auto built = wavescan::ops::build_metadata(source, context);
    if (!built) return "error: " + built.error().message();
    return std::to_string(built.value().start_time) + " " + std::to_string(built.value().end_time);
}

SourceRef open(const std::string& path) {
    auto source = open_source(path);
    if (!source) throw std::runtime_error(source.error().message());
    return source.take();
}

std::string rendered(const std::vector<std::string>& rows) {
    std::string s;
    for (const auto& r : rows) s += r + "\n";
    return s;
}

// A body with every construct that meets a chunk start: comments holding
// lines that begin with '#', a vector whose code '#' stands on the next
// line, times inside $dumpvars and $dumpoff blocks, strings, reals, aliases.
std::string rich_body() {
    std::string body =
        "$comment\n#1 not a time\n$end\n#0\n$dumpvars\n0!\nb0000 \"\nr0 #\nsidle $\n1%\n$end\n";
    for (int t = 1; t <= 12; ++t) {
        const std::string time = std::to_string(t * 10);
        body += "#" + time + "\n1!\nb1010 \"\n#" + time + "5\n0!\nb1x \"\nr2.5 #\n";
        body += "$comment a\n#" + time + "\n$end\nsbusy $\n0%\nb11\n#\n";
        body += "$dumpoff\nx!\nbx \"\n#" + time + "7\n$end\n$dumpon\n1!\n$end\n1%\n";
    }
    return body + "#1000\n";
}

struct Case {
    std::string name;
    std::string body;
    TimeWindow window;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SameAsOnePass : public testing::TestWithParam<Case> {};

TEST_P(SameAsOnePass, RowsErrorsAndMetadata) {
    const Case& c = GetParam();
    TempDir dir;
    const SourceRef source = open(dir.write("f.vcd", header + c.body));
    const auto reference = drain(source, context_for(one_thread), c.window);
    const std::string reference_metadata = metadata_of(source, context_for(one_thread));
    for (const unsigned threads : {2u, 5u}) {
        for (std::uint64_t chunk = 1; chunk <= 96; chunk += chunk < 24 ? 1 : 9) {
            const ScanSettings settings{threads, chunk};
            ASSERT_EQ(rendered(drain(source, context_for(settings), c.window)), rendered(reference))
                << "chunk " << chunk << ", threads " << threads;
            ASSERT_EQ(metadata_of(source, context_for(settings)), reference_metadata)
                << "chunk " << chunk << ", threads " << threads;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, SameAsOnePass,
    testing::Values(
        Case{"rich", rich_body(), {}},
        Case{"rich_window", rich_body(), {35, 81}},
        Case{"rich_window_ends_before_the_first_time", rich_body(), {std::nullopt, 5}},
        Case{"start_after_end", rich_body(), {90, 20}},
        Case{"error_late", rich_body() + "#1001\n1!\n\n\n0?\n#1002\n", {}},
        Case{"error_after_the_window_is_never_reached", rich_body() + "#1001\n0?\n", {std::nullopt, 500}},
        Case{"error_in_a_comment_late", rich_body() + "$comment \xff $end\n#1001\n", {}},
        Case{"truncated_inside_a_vector", rich_body() + "#1001\nb101", {}},
        Case{"no_timestamp", "1!\nb1 \"\n$comment\n#x\n$end\n0!\nsend $\n", {}},
        Case{"times_going_back", "#50\n1!\n#10\n0!\n#30\n1!\n#5\n#40\n0!\n#20\n", {10, 30}}),
    CaseName());

// Returns how many damaged bodies to read: ten thousand, unless
// WAVESCAN_TEST_MUTANTS asks for another number (the slow sanitizer builds
// read fewer).
int mutant_rounds() {
    const char* text = std::getenv("WAVESCAN_TEST_MUTANTS");
    return text && *text ? std::atoi(text) : 10000;
}

// Ten thousand damaged copies of the rich body, each read with a chunk size
// and a thread count of its own, windowed now and then.
TEST(SameAsOnePassMutants, DamagedBodies) {
    TempDir dir;
    const std::string path = dir.file("m.vcd");
    const std::string seed = rich_body();
    wavescan_test_mutations::Mutator mutator(0x9E3779B97F4A7C15ULL);
    const int rounds = mutant_rounds();
    for (int round = 0; round < rounds; ++round) {
        const std::string body = mutator.mutate(seed);
        wavescan_test_files::write_file(path, header + body);
        const SourceRef source = open(path);
        TimeWindow window;
        if (round % 4 == 0) {
            window.start = mutator.below(80);
            window.end = mutator.below(300);
        }
        const ScanSettings settings{round % 2 == 0 ? 2u : 5u, 1 + mutator.below(64)};
        ASSERT_EQ(rendered(drain(source, context_for(settings), window)),
                  rendered(drain(source, context_for(one_thread), window)))
            << "round " << round << ", chunk " << settings.chunk_bytes << ":\n" << body;
        ASSERT_EQ(metadata_of(source, context_for(settings)), metadata_of(source, context_for(one_thread)))
            << "round " << round << ", chunk " << settings.chunk_bytes << ":\n" << body;
    }
}

// A long body of clean lines: times 0 to 2999, three changes each.
std::string long_body() {
    std::string body;
    for (int t = 0; t < 3000; ++t) {
        body += "#" + std::to_string(t) + "\n" + (t % 2 ? "1!\n" : "0!\n") + "b101 \"\nsok $\n";
    }
    return body;
}

// A file changed after the first row of a query: a parallel scan fails as a
// scan on the calling thread does.
struct ChangeCase {
    std::string name;
    void (*change)(const TempDir& dir, const std::string& path);
    std::string error;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedDuringScan : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedDuringScan, FailsAsOnTheCallingThread) {
    const ChangeCase& c = GetParam();
    for (const ScanSettings settings : {one_thread, ScanSettings{2, 64}, ScanSettings{5, 301}}) {
        TempDir dir;
        const std::string path = dir.write("f.vcd", header + long_body());
        const SourceRef source = open(path);
        auto stream = start_query(source, names, {}, context_for(settings));
        ASSERT_TRUE(stream);
        QueryRow row;
        ASSERT_TRUE(stream.value()->next_row(row));
        c.change(dir, path);
        std::string outcome = "end";
        for (;;) {
            auto got = stream.value()->next_row(row);
            if (!got) {
                outcome = to_app_error(got.take_error()).message();
                break;
            }
            if (!got.value()) break;
        }
        EXPECT_EQ(outcome, c.error) << "threads " << settings.threads;
    }
}

const std::string mismatch = "I/O error: VCD source does not match the opened generation";

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedDuringScan,
    testing::Values(
        ChangeCase{"appended",
                   [](const TempDir&, const std::string& path) {
                       wavescan_test_files::append_file(path, "#3000\n1!\n");
                   },
                   mismatch},
        ChangeCase{"truncated_at_a_line",
                   [](const TempDir&, const std::string& path) {
                       const std::string content = wavescan_test_files::read_file(path);
                       wavescan_test_files::truncate_file(path, content.find("\n#1500\n") + 1);
                   },
                   mismatch},
        ChangeCase{"rewritten_in_place",
                   [](const TempDir&, const std::string& path) {
                       const std::string content = wavescan_test_files::read_file(path);
                       wavescan_test_files::overwrite_at(path, content.find("#1500\n"), "#1501\n");
                   },
                   mismatch},
        ChangeCase{"replaced_by_rename",
                   [](const TempDir& dir, const std::string& path) {
                       std::string content = wavescan_test_files::read_file(path);
                       content[content.find("#1500\n") + 4] = '1';
                       std::filesystem::rename(dir.write("other.vcd", content), path);
                   },
                   mismatch}),
    CaseName());

// An early finish stops the workers and proves the file, as find does.
TEST(ChunkedFinish, ProvesTheFileMidStream) {
    TempDir dir;
    const std::string path = dir.write("f.vcd", header + long_body());
    const SourceRef source = open(path);
    for (const bool appended : {false, true}) {
        auto stream = start_query(source, names, {}, context_for(ScanSettings{3, 128}));
        ASSERT_TRUE(stream);
        QueryRow row;
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(stream.value()->next_row(row));
        if (appended) wavescan_test_files::append_file(path, "#3000\n");
        auto finished = stream.value()->finish_query();
        EXPECT_EQ(finished ? "ok" : to_app_error(finished.take_error()).message(), appended ? mismatch : "ok");
        if (appended) continue;
        // The stream reads on after an early finish, as one on the calling
        // thread does.
        std::size_t rows = 100;
        for (;;) {
            auto got = stream.value()->next_row(row);
            ASSERT_TRUE(got);
            if (!got.value()) break;
            ++rows;
        }
        EXPECT_EQ(rows, 3000u * 4);  // top.a twice, top.v and top.s at each time
    }
}

using wavescan_test_stop::StopAt;

// A caller that asks to stop ends the query with "query cancelled", on the
// calling thread and with workers alike; the cancellation flag is set.
TEST(StopPollStopsQueries, QueryAndMetadata) {
    TempDir dir;
    std::string body;
    for (int r = 0; r < 20; ++r) body += long_body();
    const SourceRef source = open(dir.write("f.vcd", header + body));
    for (const ScanSettings settings : {one_thread, ScanSettings{2, 4096}}) {
        StopAt poll(2);
        QueryContext context = context_for(settings);
        context.poll = &poll;
        const auto rows = drain(source, context);
        EXPECT_EQ(rows.back(), "error: unexpected parse error: query cancelled") << settings.threads;
        EXPECT_TRUE(context.cancel->requested.load());
        StopAt metadata_poll(2);
        QueryContext metadata_context = context_for(settings);
        metadata_context.poll = &metadata_poll;
        EXPECT_EQ(metadata_of(source, metadata_context), "error: unexpected parse error: query cancelled");
    }
}

// With a commands limit the query reads on the calling thread: the limit
// counts the items of the whole body in order.
TEST(CommandsLimit, ReadOnTheCallingThread) {
    TempDir dir;
    const SourceRef source = open(dir.write("f.vcd", header + long_body()));
    QueryContext context = context_for(ScanSettings{2, 64});
    context.max_commands = 100;
    const auto rows = drain(source, context);
    EXPECT_EQ(rows.back(), "error: unexpected parse error: query commands limit exceeded: limit 100, actual 101");
}

}  // namespace
