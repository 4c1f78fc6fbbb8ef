// Operations over bodies scanned in chunks by worker threads give what one
// pass on the calling thread gives: the same rows in the same order, the
// same toggle counts, the same matches, the same times, the same first
// error with the same line, the same stop at the window's end and the same
// verification of the file, for every chunk size and thread count, on
// hand-made bodies and on thousands of damaged ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mutations.hpp"
#include "opened/opened_source.hpp"
#include "ops/change_job.hpp"
#include "ops/operations.hpp"
#include "scan/body_scan.hpp"
#include "scan/resolution.hpp"
#include "stop_at.hpp"
#include "test_files.hpp"
#include "extract_rows.hpp"

namespace {

using wavescan::opened::open_source;
using wavescan::opened::SourceRef;
using wavescan::ops::ChangeJob;
using wavescan::ops::RunOptions;
using wavescan::ops::TimeBounds;
using wavescan::scan::BodyScan;
using wavescan::scan::CallContext;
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

// What find looks for in each run: signal, value, occurrence.
struct Target {
    std::string signal;
    std::string value;
    std::uint64_t occurrence;
};
const std::vector<Target> targets{
    {"top.a", "1", 3}, {"top.v[3:0]", "10", 1}, {"top.v[3:0]", "1X", 2}, {"top.s", "BUSY", 2}, {"top.c", "x", 1000}};
// Fewer for each of the many damaged bodies: a match found in the middle,
// and one counted through the whole body.
const std::vector<Target> few_targets{targets[2], targets[4]};

RunOptions run_with(ScanSettings settings) { return RunOptions{settings, nullptr}; }

const ScanSettings one_thread{1, 64};

// Every answer of the operations that read the body: extract's rows as
// "position@time=value", toggles' counts, find's matches and metadata's
// times, each followed by its error where it fails.
std::string answers(const std::string& path, ScanSettings settings, TimeBounds window = {},
                    const std::vector<Target>& sought = targets) {
    const RunOptions run = run_with(settings);
    std::string out;
    auto rows = wavescan_test_rows::extract(path, names, window, run);
    if (rows) {
        for (const auto& row : rows.value()) {
            out += std::to_string(row.position) + "@" + std::to_string(row.time) + "=" + row.value + "\n";
        }
    } else {
        out += "extract: " + rows.error().message() + "\n";
    }
    auto counts = wavescan::ops::toggles(path, names, window, run);
    if (counts) {
        for (const auto& [name, count] : counts.value()) out += name + " toggles " + std::to_string(count) + "\n";
    } else {
        out += "toggles: " + counts.error().message() + "\n";
    }
    for (const Target& t : sought) {
        auto found = wavescan::ops::find(path, t.signal, t.value, t.occurrence, window, run);
        out += "find " + t.value + " in " + t.signal + ": ";
        if (!found) {
            out += found.error().message() + "\n";
        } else if (found.value().found) {
            out += std::to_string(*found.value().time) + "=" + *found.value().value + "\n";
        } else {
            out += "none\n";
        }
    }
    auto metadata = wavescan::ops::metadata(path, run);
    out += "metadata: " + (metadata ? std::to_string(metadata.value().start_time) + " " +
                                          std::to_string(metadata.value().end_time)
                                    : metadata.error().message());
    return out;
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
    TimeBounds window;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SameAsOnePass : public testing::TestWithParam<Case> {};

TEST_P(SameAsOnePass, EveryAnswer) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("f.vcd", header + c.body);
    const std::string reference = answers(path, one_thread, c.window);
    for (const unsigned threads : {2u, 5u}) {
        for (std::uint64_t chunk = 1; chunk <= 96; chunk += chunk < 24 ? 1 : 9) {
            ASSERT_EQ(answers(path, ScanSettings{threads, chunk}, c.window), reference)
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
        Case{"times_going_back", "#50\n1!\n#10\n0!\n#30\n1!\n#5\n#40\n0!\n#20\n", {10, 30}},
        // Toggles join pieces where a signal's value renders alike across a
        // seam, and find counts matches across them.
        Case{"values_alike_across_seams",
             "#0\n1!\nb1 \"\n#1\n1!\nb0001 \"\n#2\nb01 \"\n1!\n#3\nB1 \"\n#4\nbX \"\n#5\nbx \"\nsbusy $\n#6\nsbusy $\n", {}}),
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
        TimeBounds window;
        if (round % 4 == 0) {
            window.start = mutator.below(80);
            window.end = mutator.below(300);
        }
        const ScanSettings settings{round % 2 == 0 ? 2u : 5u, 1 + mutator.below(64)};
        ASSERT_EQ(answers(path, settings, window, few_targets), answers(path, one_thread, window, few_targets))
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

SourceRef open(const std::string& path) {
    auto source = open_source(path);
    if (!source) throw std::runtime_error(source.error().message());
    return source.take();
}

// A scan of the names' changes over source, with what its job borrows.
struct Running {
    wavescan::scan::ResolvedSignals names;
    CallContext context;
    std::unique_ptr<BodyScan<ChangeJob>> scan;
};

std::unique_ptr<Running> start(const SourceRef& source, ScanSettings settings) {
    auto running = std::make_unique<Running>();
    running->names = wavescan::scan::resolve_signals(source->header.catalog, names).take();
    running->context.scan = settings;
    auto scan = BodyScan<ChangeJob>::start(source, running->context, {&running->names.slots, {}},
                                           ChangeJob(running->names.slots.size()));
    if (!scan) throw std::runtime_error(scan.error().message());
    running->scan = scan.take();
    return running;
}

// Takes pieces until the end ("end"), an error (its message) or, with
// limit, until at least limit changes were taken ("more").
std::string drain(BodyScan<ChangeJob>& scan, std::size_t& changes, std::size_t limit = SIZE_MAX) {
    while (changes < limit) {
        auto piece = scan.next();
        if (!piece) return piece.error().message();
        if (!piece.value()) return "end";
        std::size_t offset = 0;
        wavescan::values::PackedChanges::Change change;
        while (piece.value()->out.read(offset, change)) ++changes;
    }
    return "more";
}

// A file changed after the first piece of a scan: a parallel scan fails as
// a scan on the calling thread does.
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
        auto running = start(open(path), settings);
        std::size_t changes = 0;
        ASSERT_EQ(drain(*running->scan, changes, 1), "more");
        c.change(dir, path);
        EXPECT_EQ(drain(*running->scan, changes), c.error) << "threads " << settings.threads;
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

// An early finish stops the workers and proves the file, as find does; the
// scan then reports only its end.
TEST(ChunkedFinish, ProvesTheFileMidStream) {
    TempDir dir;
    const std::string path = dir.write("f.vcd", header + long_body());
    const SourceRef source = open(path);
    for (const bool appended : {false, true}) {
        auto running = start(source, ScanSettings{3, 128});
        std::size_t changes = 0;
        ASSERT_EQ(drain(*running->scan, changes, 100), "more");
        ASSERT_LT(changes, 3000u * 3);
        if (appended) wavescan_test_files::append_file(path, "#3000\n");
        auto finished = running->scan->finish();
        EXPECT_EQ(finished ? "ok" : finished.error().message(), appended ? mismatch : "ok");
        EXPECT_EQ(drain(*running->scan, changes), "end");
    }
}

using wavescan_test_stop::StopAt;

// A caller that asks to stop, once the files are open, ends every operation
// that reads a body with "query cancelled", on the calling thread and with
// workers alike.
TEST(StopPollStopsQueries, EveryOperationThatReadsABody) {
    TempDir dir;
    std::string body;
    for (int r = 0; r < 20; ++r) body += long_body();
    const std::string path = dir.write("f.vcd", header + body);
    const std::string cancelled = "unexpected parse error: query cancelled";
    for (const ScanSettings settings : {one_thread, ScanSettings{2, 4096}}) {
        SCOPED_TRACE(settings.threads);
        // Opening a file asks once; the next question stops the call.
        auto run = [&](StopAt& poll) { return RunOptions{settings, &poll}; };
        StopAt extract_poll(2);
        auto rows = wavescan_test_rows::extract(path, names, {}, run(extract_poll));
        EXPECT_EQ(rows ? std::string("answered") : rows.error().message(), cancelled);
        StopAt toggles_poll(2);
        auto counts = wavescan::ops::toggles(path, names, {}, run(toggles_poll));
        EXPECT_EQ(counts ? std::string("answered") : counts.error().message(), cancelled);
        StopAt find_poll(2);
        auto found = wavescan::ops::find(path, "top.a", "never", 1, {}, run(find_poll));
        EXPECT_EQ(found ? std::string("answered") : found.error().message(), cancelled);
        StopAt metadata_poll(2);
        auto metadata = wavescan::ops::metadata(path, run(metadata_poll));
        EXPECT_EQ(metadata ? std::string("answered") : metadata.error().message(), cancelled);
        StopAt compare_poll(3);
        auto compared = wavescan::ops::compare(path, path, {}, run(compare_poll));
        EXPECT_EQ(compared ? std::string("answered") : compared.error().message(), cancelled);
        for (const StopAt* poll : {&extract_poll, &toggles_poll, &find_poll, &metadata_poll}) {
            EXPECT_EQ(poll->asked, 2);
        }
        EXPECT_EQ(compare_poll.asked, 3);
    }
}

}  // namespace
