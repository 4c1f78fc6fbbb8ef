// Chunk starts: the first line beginning with '#' at or after an offset,
// found across the reads of the search, and the starts of a body's chunks.
#include "scan/chunk_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace {

using wavescan::scan::ChunkPlan;
using wavescan::scan::find_seam;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

struct SeamCase {
    std::string name;
    std::string text;
    std::uint64_t from;
    std::optional<std::uint64_t> expected;
};

void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }

class Seams : public testing::TestWithParam<SeamCase> {};

TEST_P(Seams, FirstLineBeginningWithHash) {
    const SeamCase& c = GetParam();
    TempDir dir;
    const auto file = wavescan_test_files::open_bytes(dir.write("f", c.text));
    auto seam = find_seam(*file, c.from);
    ASSERT_TRUE(seam) << seam.error().text();
    EXPECT_EQ(seam.value(), c.expected);
}

// Offsets around the first read (4096 bytes from one byte before `from`)
// and the later ones (65536 bytes).
const std::string filler(5000, 'a');
const std::string long_filler(70000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Offsets, Seams,
    testing::Values(
        SeamCase{"at_from", "ab\n#1\n", 3, 3},
        SeamCase{"seam_before_from_is_not_taken", "a\n#1\n#2\n", 3, 5},
        SeamCase{"hash_inside_a_line", "ab#1\nc#2\n#3\n", 1, 9},
        SeamCase{"hash_after_blanks_is_not_a_seam", "a\n #1\n#2\n", 1, 6},
        SeamCase{"crlf_line", "a\r\n#1\r\n", 1, 3},
        SeamCase{"lone_cr_is_no_line_end", "a\r#1\n#2\n", 1, 5},
        SeamCase{"hash_as_last_byte", "a\n#", 1, 2},
        SeamCase{"none", "a\n#\nb", 3, std::nullopt},
        SeamCase{"from_past_the_end", "a\n#1\n", 40, std::nullopt},
        SeamCase{"newline_ends_the_first_read", std::string(4094, 'a') + "\n#1\n", 1, 4095},
        SeamCase{"hash_starts_the_second_read", std::string(4095, 'a') + "\n#1\n", 1, 4096},
        SeamCase{"across_a_later_read", filler + long_filler.substr(0, 64535) + "\n#1\n", 1, 69536},
        SeamCase{"far_away", filler + long_filler + "\n#1\n", 1, 75001}),
    CaseName());

std::vector<std::uint64_t> starts_of(ChunkPlan& plan) {
    std::vector<std::uint64_t> starts;
    for (std::size_t i = 0;; ++i) {
        const auto start = plan.start(i);
        if (!start) return starts;
        starts.push_back(*start);
    }
}

// Each chunk starts one chunk size past the previous start at the least, at
// a line beginning with '#'; the body's start begins chunk 0.
TEST(ChunkPlan, StartsAtSeamsOneChunkSizeApart) {
    TempDir dir;
    const std::string text = "HEAD\n#0\n1!\n#10\n0!\n$comment x\n#no $end\n#20\n1!\n#30\n";
    // Lines beginning with '#' start at 5, 11, 29 (inside the comment), 38 and 45.
    const auto file = wavescan_test_files::open_bytes(dir.write("f", text));
    ChunkPlan every_byte(*file, 5, 1);
    EXPECT_EQ(starts_of(every_byte), (std::vector<std::uint64_t>{5, 11, 29, 38, 45}));
    ChunkPlan wide(*file, 5, 10);
    EXPECT_EQ(starts_of(wide), (std::vector<std::uint64_t>{5, 29, 45}));
    ChunkPlan one(*file, 5, 1000);
    EXPECT_EQ(starts_of(one), (std::vector<std::uint64_t>{5}));
}

// Starts are found once, and asked for in any order from several threads.
TEST(ChunkPlan, StartsAreTheSameInAnyOrder) {
    TempDir dir;
    std::string text = "HEAD\n";
    for (int t = 0; t < 500; ++t) text += "#" + std::to_string(t) + "\n1!\n0\"\n";
    const auto file = wavescan_test_files::open_bytes(dir.write("f", text));
    ChunkPlan in_order(*file, 5, 37);
    const std::vector<std::uint64_t> expected = starts_of(in_order);
    ASSERT_GT(expected.size(), 100u);
    ChunkPlan backwards(*file, 5, 37);
    for (std::size_t i = expected.size(); i-- > 0;) ASSERT_EQ(backwards.start(i), expected[i]);
    EXPECT_EQ(backwards.start(expected.size()), std::nullopt);
}

}  // namespace
