// The extract operation as C++ callers see it: each kept change once for
// every requested name that carries its code, in file order and then in
// request order, with the position of the name in the request; collected
// rows and the streamed batches deliver the same rows, on the calling
// thread and with worker threads; a failure after some rows is still only a
// failure; undeclared names are listed in request order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ops/operations.hpp"
#include "test_files.hpp"
#include "extract_rows.hpp"

namespace {

using wavescan::ops::RunOptions;
using wavescan::scan::ScanSettings;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;
using wavescan_test_files::write_file;

constexpr const char* dump =
    "$scope module top $end\n$var wire 1 ! clk $end\n$var wire 4 \" bus $end\n$upscope $end\n"
    "$enddefinitions $end\n#0\n0!\nb0101 \"\n#5\n1!\n#10\n0!\nb1x \"\n";

// Bodies read on the calling thread, and by three workers in chunks of 16
// bytes wherever a body holds two chunks.
const std::vector<RunOptions> runs{RunOptions{}, RunOptions{ScanSettings{3, 16}, nullptr}};

// Counts the batches handed over and keeps their rows' texts.
class Recorder final : public wavescan::ops::RowSink {
public:
    void accept(const wavescan::ops::RowBatch& rows) override {
        ++batches;
        rows.for_each([&](const wavescan::scan::RequestedName& name, std::uint64_t time,
                             const wavescan::values::ValueView& value) {
            texts.push_back(std::string(rows.initial() ? "*" : "") + *name.name + "#" + std::to_string(name.position) + "@" +
                            std::to_string(time) + "=" + wavescan::values::display_text(value));
        });
    }
    int batches = 0;
    std::vector<std::string> texts;
};

// Returns the collected rows as "name#position@time=value", or the error.
std::vector<std::string> collected(const std::string& path, const std::vector<std::string>& names,
                                   wavescan::ops::TimeBounds window, const RunOptions& run) {
    auto rows = wavescan_test_rows::extract(path, names, window, run);
    if (!rows) return {"error: " + rows.error().message()};
    std::vector<std::string> out;
    for (const auto& row : rows.value()) {
        out.push_back(*row.signal + "#" + std::to_string(row.position) + "@" + std::to_string(row.time) + "=" +
                      row.value);
    }
    return out;
}

TEST(Extract, StreamedRowsEqualCollectedRows) {
    TempDir dir;
    const std::string path = dir.file("d.vcd");
    write_file(path, dump);
    const std::vector<std::string> names{"top.bus", "top.clk", "top.bus"};
    for (const RunOptions& run : runs) {
        const auto rows = collected(path, names, {std::uint64_t{0}, std::uint64_t{10}}, run);
        Recorder recorder;
        ASSERT_TRUE(wavescan::ops::extract_each(path, names, {std::uint64_t{0}, std::uint64_t{10}}, recorder, run).ok());
        EXPECT_EQ(rows, recorder.texts);
        EXPECT_EQ(rows, (std::vector<std::string>{"top.clk#1@0=0", "top.bus#0@0=5", "top.bus#2@0=5", "top.clk#1@5=1",
                                                  "top.clk#1@10=0", "top.bus#0@10=1x", "top.bus#2@10=1x"}))
            << run.scan.threads;
    }
}

TEST(Extract, ABodyErrorAfterSomeRowsIsAFailure) {
    TempDir dir;
    const std::string path = dir.file("d.vcd");
    write_file(path, std::string(dump) + "#11\n?\n");
    for (const RunOptions& run : runs) {
        Recorder recorder;
        auto done = wavescan::ops::extract_each(path, {"top.clk"}, {}, recorder, run);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message(), "I/O error: unexpected character at start of command at line 10");
        // Handed over, but the caller drops them.
        EXPECT_EQ(recorder.texts.size(), 3u);
        EXPECT_EQ(collected(path, {"top.clk"}, {}, run),
                  std::vector<std::string>{"error: " + done.error().message()});
    }
}

// With initial, a batch of the values held at the start comes first (its
// rows marked * here), on the calling thread and with workers, however many
// pieces the changes before the start fill.
TEST(Extract, ValuesHeldAtTheStartComeFirst) {
    TempDir dir;
    const std::string path = dir.file("d.vcd");
    write_file(path, dump);
    std::string long_body;
    for (int t = 1; t <= 3000; ++t) {
        long_body += "#" + std::to_string(t) + "\n" + std::to_string(t % 2) + "!\n";
        if (t % 7 == 0) long_body += "b" + std::string(t % 3 == 0 ? "1010" : "x1") + " \"\n";
    }
    const std::string long_path = dir.file("long.vcd");
    write_file(long_path, std::string(dump).substr(0, std::string(dump).find("#0")) + long_body);
    const std::vector<std::string> names{"top.bus", "top.clk", "top.bus"};
    for (const RunOptions& run : runs) {
        Recorder recorder;
        ASSERT_TRUE(wavescan::ops::extract_each(path, names, {std::uint64_t{7}, {}}, recorder, run, true));
        EXPECT_EQ(recorder.texts, (std::vector<std::string>{"*top.bus#0@7=5", "*top.bus#2@7=5", "*top.clk#1@7=1",
                                                            "top.clk#1@10=0", "top.bus#0@10=1x", "top.bus#2@10=1x"}))
            << run.scan.threads;
        // A start past every change: the last values alone.
        Recorder late;
        ASSERT_TRUE(wavescan::ops::extract_each(long_path, names, {std::uint64_t{5000}, {}}, late, run, true));
        EXPECT_EQ(late.texts, (std::vector<std::string>{"*top.bus#0@5000=x1", "*top.bus#2@5000=x1", "*top.clk#1@5000=0"}))
            << run.scan.threads;
        Recorder window;
        ASSERT_TRUE(wavescan::ops::extract_each(long_path, {"top.clk"}, {std::uint64_t{2001}, std::uint64_t{2002}},
                                                window, run, true));
        EXPECT_EQ(window.texts, (std::vector<std::string>{"*top.clk#0@2001=0", "top.clk#0@2001=1", "top.clk#0@2002=0"}))
            << run.scan.threads;
    }
}

// A scan that finds no kept change hands over no batch.
TEST(Extract, NoBatchWithoutRows) {
    TempDir dir;
    const std::string path = dir.file("d.vcd");
    write_file(path, dump);
    for (const RunOptions& run : runs) {
        Recorder recorder;
        ASSERT_TRUE(wavescan::ops::extract_each(path, {"top.bus"}, {std::uint64_t{1}, std::uint64_t{9}}, recorder, run));
        EXPECT_EQ(recorder.batches, 0) << run.scan.threads;
    }
}

// top.a and top.b share one identifier code; top.c and top.x have their own.
const std::string fan_header =
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 1 ! x $end\n$var wire 1 % a $end\n$var wire 1 % b $end\n$var wire 1 & c $end\n"
    "$upscope $end\n$enddefinitions $end\n";

struct FanOutCase {
    std::string name;
    std::string body;
    std::vector<std::string> names;
    std::vector<std::string> rows;
};

class FanOut : public testing::TestWithParam<FanOutCase> {};

TEST_P(FanOut, RowsInFileOrderThenRequestOrder) {
    const FanOutCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("f.vcd", fan_header + c.body);
    for (const RunOptions& run : runs) EXPECT_EQ(collected(path, c.names, {}, run), c.rows) << run.scan.threads;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FanOut,
    testing::Values(
        FanOutCase{"repeated_name_adjacent", "#0\n0!\n#5\n1!\n", {"top.x", "top.x"},
                   {"top.x#0@0=0", "top.x#1@0=0", "top.x#0@5=1", "top.x#1@5=1"}},
        FanOutCase{"aliases_in_request_order", "#0\n0%\n#5\n1%\n", {"top.b", "top.a", "top.b"},
                   {"top.b#0@0=0", "top.a#1@0=0", "top.b#2@0=0", "top.b#0@5=1", "top.a#1@5=1", "top.b#2@5=1"}},
        FanOutCase{"changes_in_file_order", "#0\n1&\n0%\n#1\n1%\n0&\n", {"top.a", "top.c"},
                   {"top.c#1@0=1", "top.a#0@0=0", "top.a#0@1=1", "top.c#1@1=0"}},
        FanOutCase{"positions_of_repeats_and_aliases", "#0\n0%\n1&\n#5\n1%\n", {"top.b", "top.c", "top.a", "top.b"},
                   {"top.b#0@0=0", "top.a#2@0=0", "top.b#3@0=0", "top.c#1@0=1", "top.b#0@5=1", "top.a#2@5=1",
                    "top.b#3@5=1"}},
        FanOutCase{"one_alias_requested", "#0\n0%\n", {"top.b"}, {"top.b#0@0=0"}},
        FanOutCase{"empty_request", "#0\n0%\n1!\n", {}, {}},
        FanOutCase{"undeclared_names_in_request_order", "#0\n0%\n", {"top.q", "top.x", "top.p"},
                   {"error: signals not found in VCD: top.q, top.p"}},
        FanOutCase{"undeclared_name_repeated", "#0\n0%\n", {"top.q", "top.q"},
                   {"error: signals not found in VCD: top.q, top.q"}},
        // Names are looked up before the body is read.
        FanOutCase{"undeclared_name_before_a_body_error", "#0\n@@\n", {"top.q"},
                   {"error: signals not found in VCD: top.q"}}),
    CaseName{});

}  // namespace
