// The extract operation as C++ callers see it: collected rows and the
// streamed form deliver the same rows, and a failure after some rows is
// still only a failure.
#include <gtest/gtest.h>

#include "ops/operations.hpp"
#include "test_files.hpp"

namespace {

using wavescan_test_files::TempDir;
using wavescan_test_files::write_file;

constexpr const char* dump =
    "$scope module top $end\n$var wire 1 ! clk $end\n$var wire 4 \" bus $end\n$upscope $end\n"
    "$enddefinitions $end\n#0\n0!\nb0101 \"\n#5\n1!\n#10\n0!\nb1x \"\n";

// Counts the rows handed over and keeps their texts.
class Recorder final : public wavescan::ops::RowSink {
public:
    void accept(const wavescan::query::QueryRow& row) override {
        texts.push_back(*row.request->name + "@" + std::to_string(row.time) + "=" + wavescan::query::display_text(row.value));
    }
    std::vector<std::string> texts;
};

TEST(Extract, StreamedRowsEqualCollectedRows) {
    TempDir dir;
    const std::string path = dir.file("d.vcd");
    write_file(path, dump);
    const std::vector<std::string> names{"top.bus", "top.clk", "top.bus"};
    auto rows = wavescan::ops::extract(path, names, {std::uint64_t{0}, std::uint64_t{10}});
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    Recorder recorder;
    ASSERT_TRUE(wavescan::ops::extract_each(path, names, {std::uint64_t{0}, std::uint64_t{10}}, recorder).ok());
    std::vector<std::string> collected;
    for (const auto& row : rows.value()) {
        collected.push_back(*row.signal + "@" + std::to_string(row.time) + "=" + wavescan::query::display_text(row.value));
    }
    EXPECT_EQ(collected, recorder.texts);
    EXPECT_EQ(collected, (std::vector<std::string>{"top.clk@0=0", "top.bus@0=5", "top.bus@0=5", "top.clk@5=1",
                                                   "top.clk@10=0", "top.bus@10=1x", "top.bus@10=1x"}));
}

TEST(Extract, ABodyErrorAfterSomeRowsIsAFailure) {
    TempDir dir;
    const std::string path = dir.file("d.vcd");
    write_file(path, std::string(dump) + "#11\n?\n");
    Recorder recorder;
    auto done = wavescan::ops::extract_each(path, {"top.clk"}, {}, recorder);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), "I/O error: unexpected character at start of command at line 10");
    EXPECT_EQ(recorder.texts.size(), 3u);  // handed over, but the caller drops them
    auto rows = wavescan::ops::extract(path, {"top.clk"}, {});
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), done.error().message());
}

}  // namespace
