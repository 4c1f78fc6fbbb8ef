// The row feed: a query on its own thread hands over every row, in order and
// unchanged, through batches of any size; its end carries the query's error
// or the source's re-check; a feed dropped early stops its thread, whether
// that thread waits for room or scans a long stretch without rows.
#include "ops/row_feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "opened/opened_source.hpp"
#include "query/query_error.hpp"
#include "query/query_stream.hpp"
#include "query/value.hpp"
#include "test_files.hpp"

namespace {

using wavescan::opened::open_source;
using wavescan::opened::SourceRef;
using wavescan::ops::FeedTuning;
using wavescan::ops::RowFeed;
using wavescan::query::display_text;
using wavescan::query::QueryContext;
using wavescan::query::QueryValue;
using wavescan::query::to_app_error;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

constexpr std::chrono::milliseconds patience{50};

// top.a (1 bit), top.b (8 bits), top.r (real), top.s (string); top.c is an
// alias of top.a.
const std::string header =
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 1 ! a $end\n$var wire 8 \" b $end\n$var real 64 # r $end\n$var string 1 % s $end\n"
    "$var wire 1 ! c $end\n$upscope $end\n$enddefinitions $end\n";

const std::vector<std::string> all_names{"top.a", "top.b", "top.r", "top.s", "top.c"};

// Every kind of value, texts short and long, equal and decreasing times.
std::string mixed_body() {
    std::string body = "$dumpvars\n0!\nb0 \"\nr0 #\nsIDLE %\n$end\n";
    for (int t = 0; t < 60; ++t) {
        body += "#" + std::to_string(t % 17 == 16 ? t - 5 : t) + "\n";
        body += (t % 2 ? "1!\n" : "0!\n");
        if (t % 3 == 0) body += "b" + std::string(t % 9 == 0 ? "1x0z1" : "10110") + " \"\n";
        if (t % 4 == 0) body += "r" + std::to_string(t) + ".25 #\n";
        if (t % 5 == 0) body += "s" + std::string(static_cast<std::size_t>(t + 1), 'Q') + " %\n";
        if (t % 7 == 0) body += (t % 2 ? "x!\n" : "Z!\n");
    }
    // Texts on both sides of the lengths a change holds inside.
    for (const std::size_t n : {7, 8, 9, 15, 16, 17, 300}) body += "#99\ns" + std::string(n, 'w') + " %\n";
    return body;
}

// A row as "position@time=kind:display".
std::string render(std::uint32_t position, std::uint64_t time, const QueryValue& value) {
    return std::to_string(position) + "@" + std::to_string(time) + "=" + std::to_string(value.index()) + ":" +
           display_text(value);
}

struct Taken {
    std::vector<std::string> rows;
    std::size_t batches = 0;
    std::string error;  // message of the outcome, empty on success
};

// Pulls every batch of feed and renders its rows.
Taken take_all(RowFeed& feed) {
    Taken out;
    QueryValue value;
    for (;;) {
        const RowFeed::Pulled pulled = feed.pull(patience);
        if (pulled.batch == nullptr && !pulled.ended) continue;
        if (pulled.ended) break;
        ++out.batches;
        for (const auto& change : pulled.batch->changes) {
            pulled.batch->value_of(change, value);
            out.rows.push_back(render(change.position, change.time, value));
        }
    }
    auto outcome = feed.take_outcome();
    if (!outcome) out.error = to_app_error(outcome.take_error()).message();
    EXPECT_TRUE(feed.pull(patience).ended);  // and it stays ended
    return out;
}

// The same rows, read through a query on this thread.
std::vector<std::string> direct_rows(const SourceRef& source, const std::vector<std::string>& names) {
    std::vector<std::string> rows;
    auto stream = wavescan::query::start_query(source, names, {}, QueryContext{});
    if (!stream) throw std::runtime_error(stream.error().text());
    wavescan::query::QueryRow row;
    for (;;) {
        auto got = stream.value()->next_row(row);
        if (!got) throw std::runtime_error(got.error().text());
        if (!got.value()) break;
        rows.push_back(render(static_cast<std::uint32_t>(row.request->position), row.time, row.value));
    }
    return rows;
}

SourceRef open(const std::string& path) {
    auto opened = open_source(path);
    if (!opened) throw std::runtime_error(opened.error().message());
    return opened.take();
}

struct TuningCase {
    std::string name;
    FeedTuning tuning;
};

void PrintTo(const TuningCase& c, std::ostream* os) { *os << c.name; }

class FeedBatches : public testing::TestWithParam<TuningCase> {};

TEST_P(FeedBatches, HandOverEveryRowInFileOrder) {
    TempDir dir;
    const SourceRef source = open(dir.write("t.vcd", header + mixed_body()));
    const std::vector<std::string> expected = direct_rows(source, all_names);
    ASSERT_GT(expected.size(), 150u);
    RowFeed feed(source, all_names, {}, QueryContext{}, GetParam().tuning);
    const Taken taken = take_all(feed);
    EXPECT_EQ(taken.error, "");
    EXPECT_EQ(taken.rows, expected);
    const std::size_t rows_per_batch = GetParam().tuning.batch_rows == 0 ? 1 : GetParam().tuning.batch_rows;
    EXPECT_GE(taken.batches, (expected.size() + rows_per_batch - 1) / rows_per_batch);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FeedBatches,
    testing::Values(TuningCase{"default", {}}, TuningCase{"one_row_one_batch", {1, 1 << 20, 1}},
                    TuningCase{"zero_rows_taken_as_one", {0, 1 << 20, 0}},
                    TuningCase{"three_rows_two_batches", {3, 1 << 20, 2}},
                    TuningCase{"any_text_ends_a_batch", {1000, 1, 3}},
                    TuningCase{"rows_beyond_any_batch", {7, 40, 5}}),
    CaseName{});

TEST(Feed, EmptyRequestReadsTheWholeBodyAndEnds) {
    TempDir dir;
    RowFeed feed(open(dir.write("t.vcd", header + mixed_body())), {}, {}, QueryContext{});
    const Taken taken = take_all(feed);
    EXPECT_EQ(taken.rows, std::vector<std::string>{});
    EXPECT_EQ(taken.error, "");
}

struct EndCase {
    std::string name;
    std::string body;
    std::vector<std::string> names;
    std::string error;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class FeedEnd : public testing::TestWithParam<EndCase> {};

TEST_P(FeedEnd, CarriesTheQueryError) {
    const EndCase& c = GetParam();
    TempDir dir;
    RowFeed feed(open(dir.write("t.vcd", header + c.body)), c.names, {}, QueryContext{}, {1, 1 << 20, 1});
    EXPECT_EQ(take_all(feed).error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FeedEnd,
    testing::Values(EndCase{"parse_error_after_rows", "#0\n1!\n#1\n0!\n@@\n", {"top.a"},
                            "I/O error: unexpected character at start of command at line 5"},
                    EndCase{"undeclared_name", "#0\n1!\n", {"top.a", "top.nope"},
                            "signals not found in VCD: top.nope"},
                    EndCase{"cut_value_change", "#0\n1!\nb101", {"top.b"},
                            "I/O error: unexpected end of VCD file"}),
    CaseName{});

TEST(Feed, FileChangedAfterOpeningFailsAtStart) {
    TempDir dir;
    const std::string path = dir.write("t.vcd", header + mixed_body());
    const SourceRef source = open(path);
    wavescan_test_files::append_file(path, "#99\n1!\n");
    RowFeed feed(source, all_names, {}, QueryContext{});
    const Taken taken = take_all(feed);
    EXPECT_EQ(taken.rows, std::vector<std::string>{});
    EXPECT_EQ(taken.error, "I/O error: VCD source does not match the opened generation");
}

TEST(Feed, FileChangedDuringTheScanFailsItsEnd) {
    TempDir dir;
    const std::string path = dir.write("t.vcd", header + mixed_body());
    RowFeed feed(open(path), all_names, {}, QueryContext{}, {1, 1 << 20, 1});
    // The thread holds at most two rows now: it cannot have reached the end.
    RowFeed::Pulled first;
    while (first.batch == nullptr) first = feed.pull(patience);
    wavescan_test_files::overwrite_at(path, header.size() + 3, "1");
    const Taken rest = take_all(feed);
    EXPECT_EQ(rest.error, "I/O error: VCD source does not match the opened generation");
}

// A body of many lines, none of them a change of top.a but the first.
std::string long_quiet_body() {
    std::string body = "#0\n1!\n";
    for (int t = 1; t < 400000; ++t) body += "#" + std::to_string(t) + "\nb1 \"\n";
    return body;
}

TEST(FeedStop, DroppedWhileWaitingForRoom) {
    TempDir dir;
    auto feed = std::make_unique<RowFeed>(open(dir.write("t.vcd", header + mixed_body())), all_names,
                                          wavescan::query::TimeWindow{}, QueryContext{}, FeedTuning{1, 1 << 20, 1});
    RowFeed::Pulled first;
    while (first.batch == nullptr) first = feed->pull(patience);
    feed.reset();  // joins a thread that waits for the batch held here
}

TEST(FeedStop, DroppedWhileScanningWithoutRows) {
    TempDir dir;
    const std::string path = dir.write("t.vcd", header + long_quiet_body());
    auto feed = std::make_unique<RowFeed>(open(path), std::vector<std::string>{"top.a"},
                                          wavescan::query::TimeWindow{}, QueryContext{});
    feed.reset();  // the scan stops at its next check point
}

TEST(FeedStop, OwnFlagLeavesTheCallersFlagAlone) {
    TempDir dir;
    QueryContext context;
    {
        RowFeed feed(open(dir.write("t.vcd", header + long_quiet_body())), {"top.a"}, {}, context);
    }
    EXPECT_FALSE(context.cancel->requested.load());
}

}  // namespace
