// The chunk engine on its own, with jobs that record what the kernel pushes
// (every change, or the changes of a window, and every time read): the
// pieces, read in order, hold exactly what one pass over the body gives and
// end as that pass ends, whatever the chunk size and thread count, also
// where a command or a $dump block runs across a chunk's start.
#include "scan/chunked_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.hpp"

namespace {

using wavescan::scan::ChunkedScan;
using wavescan::scan::FinalReason;
using wavescan::scan::PieceEnd;
using wavescan::scan::ScanFilter;
using wavescan::scan::ScanSettings;
using wavescan::scan::SlotTable;
using wavescan::scan::Window;
using wavescan::vcd::Command;
using wavescan::vcd::CommandKind;
using wavescan::vcd::Parser;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

// Renders a change with its code.
std::string render(const Command& c) {
    switch (c.kind) {
        case CommandKind::ScalarChange: return std::string(1, c.scalar) + "@" + std::to_string(c.id);
        case CommandKind::VectorChange: return "b" + std::string(c.text) + "@" + std::to_string(c.id);
        case CommandKind::RealChange: {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, c.real);
            return "r" + std::string(buf, r.ptr) + "@" + std::to_string(c.id);
        }
        case CommandKind::StringChange: return "s" + std::string(c.text) + "@" + std::to_string(c.id);
        default: return "other";
    }
}

// Every code of one or two characters, slot k for code k.
const SlotTable& every_short_code() {
    static const SlotTable table = [] {
        std::vector<std::uint64_t> codes(94 + 94 * 94);
        for (std::uint64_t k = 0; k < codes.size(); ++k) codes[k] = k;
        return SlotTable(codes, codes.size());
    }();
    return table;
}

// Records every time read and every change the kernel pushes: with Every,
// every change of the body; else those of the short codes inside the window.
template <bool Every>
class RecordJob {
public:
    struct Output {
        std::vector<std::string> items;
    };
    static constexpr bool every_change = Every;

    void clear(Output& out) const { out.items.clear(); }
    // Small pieces: a chunk's scan hands over several.
    bool full(const Output& out) const { return out.items.size() >= 3; }

    struct Chunk {
        explicit Chunk(const RecordJob&) {}
        void time(std::uint64_t t, Output& out) { out.items.push_back("#" + std::to_string(t)); }
        void change(std::uint64_t, std::uint32_t slot, const Command& cmd, Output& out) {
            EXPECT_EQ(slot, Every ? 0 : cmd.id);
            out.items.push_back(render(cmd));
        }
    };

};

// What one reading found: the times and changes, then how it ended.
struct Reading {
    std::vector<std::string> items;
    std::string end;
    bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Reading& r) {
    for (const auto& item : r.items) os << item << " ";
    return os << "| " << r.end;
}

// Reads the body in memory with one parser: the reference. With a window
// end, the reading stops at the first time past it, and keeps only the
// changes of the short codes.
Reading read_in_one_pass(const std::string& body, std::optional<std::uint64_t> end) {
    Reading r;
    Parser parser(body);
    Command cmd;
    while (parser.next(cmd)) {
        switch (cmd.kind) {
            case CommandKind::Timestamp:
                r.items.push_back("#" + std::to_string(cmd.time));
                if (end && cmd.time > *end) {
                    r.end = "stopped";
                    return r;
                }
                break;
            case CommandKind::ScalarChange:
            case CommandKind::VectorChange:
            case CommandKind::RealChange:
            case CommandKind::StringChange:
                if (!end || every_short_code().slot(cmd.id) != SlotTable::none) r.items.push_back(render(cmd));
                break;
            default: break;
        }
    }
    r.end = parser.error() ? parser.error()->text() : "end of data";
    return r;
}

// How the pieces of a chunked reading ended: "m" full, "s" at a seam, "c"
// continuing across a chunk's start, "f" final.
struct Chunked {
    Reading reading;
    std::string pieces;
};

template <class Job>
Chunked read_in_chunks(wavescan::source::ByteSource& bytes, std::uint64_t body_offset, ScanSettings settings,
                       const ScanFilter& filter, Job job) {
    Chunked out;
    ChunkedScan<Job> scan(bytes, body_offset, settings, filter, std::move(job));
    for (;;) {
        auto* piece = scan.next([] { return false; });
        switch (piece->end) {
            case PieceEnd::More: out.pieces += "m"; break;
            case PieceEnd::Seam: out.pieces += "s"; break;
            case PieceEnd::Continues: out.pieces += "c"; break;
            case PieceEnd::Final: out.pieces += "f"; break;
        }
        out.reading.items.insert(out.reading.items.end(), piece->out.items.begin(), piece->out.items.end());
        if (piece->end != PieceEnd::Final) continue;
        switch (piece->reason) {
            case FinalReason::EndOfData: out.reading.end = "end of data"; break;
            case FinalReason::Stopped: out.reading.end = "stopped"; break;
            case FinalReason::Failed: out.reading.end = piece->error->text(); break;
            case FinalReason::Interrupted: out.reading.end = "interrupted"; break;
        }
        return out;
    }
}

struct Case {
    std::string name;
    std::string body;
    std::optional<std::uint64_t> end;  // the window's end for the windowed job
    // Whether some chunk size between 1 and 40 makes a chunk continue past
    // the next chunk's start.
    bool continues;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ChunkedReading : public testing::TestWithParam<Case> {};

TEST_P(ChunkedReading, SameAsOnePassForEveryChunkSize) {
    const Case& c = GetParam();
    const std::string header = "$enddefinitions $end\n";
    TempDir dir;
    const auto file = wavescan_test_files::open_bytes(dir.write("f.vcd", header + c.body));
    const Reading every = read_in_one_pass(c.body, std::nullopt);
    const Reading windowed = read_in_one_pass(c.body, c.end.value_or(UINT64_MAX));
    bool continued = false;
    bool several = false;
    for (const unsigned threads : {2u, 5u}) {
        for (std::uint64_t chunk = 1; chunk <= 40; ++chunk) {
            const ScanSettings settings{threads, chunk};
            const Chunked chunked = read_in_chunks(*file, header.size(), settings, {}, RecordJob<true>());
            ASSERT_EQ(chunked.reading, every) << "chunk " << chunk << ", threads " << threads;
            continued = continued || chunked.pieces.find('c') != std::string::npos;
            several = several || chunked.pieces.find('s') != std::string::npos;
            const Window window{0, c.end.value_or(UINT64_MAX)};
            ASSERT_EQ(read_in_chunks(*file, header.size(), settings, {&every_short_code(), window}, RecordJob<false>()).reading, windowed)
                << "windowed, chunk " << chunk << ", threads " << threads;
        }
    }
    EXPECT_TRUE(several);
    EXPECT_EQ(continued, c.continues);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ChunkedReading,
    testing::Values(
        Case{"clean", "#0\n1!\n#10\n0!\nb10 \"\n#20\n1!\n#30\n0!\n#40\n", std::nullopt, false},
        Case{"blank_lines_before_seams", "#0\n1!\n\n\n#10\n0! \n  \n#20\n1!\r\n#30\n", std::nullopt, false},
        Case{"comment_with_timestamp_lines",
             "#0\n1!\n$comment\n#5\n#6 not a time\n$end\n#10\n0!\n#20\n1!\n", std::nullopt, true},
        Case{"vector_code_on_the_next_line", "#0\nb101\n#5\n#10\nb1\n#\n#20\n1!\n", std::nullopt, true},
        Case{"time_in_a_dumpvars_block", "#0\n$dumpvars\n1!\n#1\n0!\n#2\n$end\n#10\n1!\n#20\n0!\n", std::nullopt,
             true},
        Case{"dumpoff_block_never_closed", "#0\n1!\n#10\n$dumpoff\nx!\n#20\n#30\nz!\n#40\n", std::nullopt, true},
        Case{"bare_hash_before_a_time", "#0\n1!\n#10\n#\n#20\n1!\n#30\n", std::nullopt, true},
        Case{"error_in_a_later_chunk", "#0\n1!\n#10\n0!\n#20\n1!\n#30\n0?\n#40\n", std::nullopt, false},
        Case{"error_at_a_seam", "#0\n1!\n#10\n0!\n#2x\n1!\n#30\n", std::nullopt, true},
        Case{"end_of_input_inside_a_comment", "#0\n1!\n#10\n$comment\n#20\n#30\n", std::nullopt, true},
        Case{"unmatched_end_after_a_block", "#0\n$dumpall\n1!\n$end\n#10\n$end\n#20\n", std::nullopt, false},
        Case{"stop_before_an_error", "#0\n1!\n#10\n0!\n#20\n1!\n#30\n0?\n#40\n", 19, false},
        Case{"stop_at_the_first_time", "#7\n1!\n#10\n0!\n", 6, false},
        Case{"window_end_inside_a_dumpoff_block", "#0\n1!\n#10\n$dumpoff\nx!\n#20\nz!\n$end\n#30\n1!\n", 15, true},
        Case{"other_codes_skipped", "#0\n1!\n1~~~\n#10\nb1 ~~~~\n0\"\n#20\nr2.5 ~~~\n#30\n", 25, false},
        Case{"lines_before_an_error_far_down",
             "#0\n1!\n" + std::string(10, '\n') + "#10\n\n\n0!\n#20\n$comment\n\n\n$end\n#30\n1x!\n#40\n", std::nullopt,
             false}),
    CaseName());

// Holds every worker at its first change until its gate opens.
class GateJob {
public:
    struct Output {};
    static constexpr bool every_change = true;
    explicit GateJob(const std::atomic<bool>& open) : open_(&open) {}
    void clear(Output&) const {}
    bool full(const Output&) const { return false; }

    class Chunk {
    public:
        explicit Chunk(const GateJob& job) : job_(job) {}
        void change(std::uint64_t, std::uint32_t, const Command&, Output&) {
            while (!job_.open_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

    private:
        const GateJob& job_;
    };

private:
    const std::atomic<bool>* open_;
};

// A consumer asked to stop while it waits gets no piece; the workers, held
// inside a chunk, are stopped and joined once they go on.
TEST(ChunkedScanStop, InterruptedWhileWaiting) {
    std::string body;
    for (int t = 0; t < 2000; ++t) body += "#" + std::to_string(t) + "\n1!\n";
    TempDir dir;
    const auto file = wavescan_test_files::open_bytes(dir.write("f.vcd", "$enddefinitions $end\n" + body));
    std::atomic<bool> open{false};
    ChunkedScan<GateJob> scan(*file, 21, ScanSettings{2, 64}, {}, GateJob(open));
    int asked = 0;
    EXPECT_EQ(scan.next([&] { return ++asked == 2; }), nullptr);
    EXPECT_EQ(asked, 2);
    open = true;
    scan.stop();
}

}  // namespace
