// The chunk engine on its own, with a job that records every command: the
// pieces, read in order, hold exactly the commands of one pass over the body
// and end as that pass ends, whatever the chunk size and thread count, also
// where a command or a $dump block runs across a chunk's start.
#include "scan/chunked_scan.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_files.hpp"

namespace {

using wavescan::scan::ChunkedScan;
using wavescan::scan::FinalReason;
using wavescan::scan::PieceEnd;
using wavescan::scan::ScanSettings;
using wavescan::scan::Take;
using wavescan::support::File;
using wavescan::vcd::Command;
using wavescan::vcd::CommandKind;
using wavescan::vcd::Parser;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

// Renders the commands a query cares about.
std::string render(const Command& c) {
    switch (c.kind) {
        case CommandKind::Timestamp: return "#" + std::to_string(c.time);
        case CommandKind::ScalarChange: return std::string(1, c.scalar) + "@" + std::to_string(c.id);
        case CommandKind::VectorChange: return "b" + std::string(c.text) + "@" + std::to_string(c.id);
        case CommandKind::StringChange: return "s" + std::string(c.text) + "@" + std::to_string(c.id);
        case CommandKind::Begin: return "begin";
        case CommandKind::End: return "end";
        case CommandKind::Comment: return "comment";
        default: return "other";
    }
}

// Records every command; stops at the time stop_at.
class RecordJob {
public:
    struct Output {
        std::vector<std::string> items;
    };
    explicit RecordJob(std::uint64_t stop_at) : stop_at_(stop_at) {}
    void clear(Output& out) const { out.items.clear(); }
    // Small pieces: a chunk's scan hands over several.
    bool full(const Output& out) const { return out.items.size() >= 3; }

    class Chunk {
    public:
        explicit Chunk(const RecordJob& job) : job_(job) {}
        Take take(const Command& cmd, Output& out) {
            out.items.push_back(render(cmd));
            return cmd.kind == CommandKind::Timestamp && cmd.time == job_.stop_at_ ? Take::Stop : Take::Continue;
        }
        bool interrupted() const { return false; }

    private:
        const RecordJob& job_;
    };

private:
    std::uint64_t stop_at_;
};

// What one reading found: the commands, then how it ended.
struct Reading {
    std::vector<std::string> items;
    std::string end;
    bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Reading& r) {
    for (const auto& item : r.items) os << item << " ";
    return os << "| " << r.end;
}

// Reads the body in memory with one parser: the reference.
Reading read_in_one_pass(const std::string& body, std::uint64_t stop_at) {
    Reading r;
    Parser parser(body);
    Command cmd;
    while (parser.next(cmd)) {
        r.items.push_back(render(cmd));
        if (cmd.kind == CommandKind::Timestamp && cmd.time == stop_at) {
            r.end = "stopped";
            return r;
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

Chunked read_in_chunks(const File& file, std::uint64_t body_offset, ScanSettings settings, std::uint64_t stop_at) {
    Chunked out;
    ChunkedScan<RecordJob> scan(file, body_offset, settings, RecordJob(stop_at));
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
    std::uint64_t stop_at;  // UINT64_MAX: never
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
    auto opened = File::open_read(dir.write("f.vcd", header + c.body));
    ASSERT_TRUE(opened);
    const File file = opened.take();
    const Reading reference = read_in_one_pass(c.body, c.stop_at);
    bool continued = false;
    bool several = false;
    for (const unsigned threads : {2u, 5u}) {
        for (std::uint64_t chunk = 1; chunk <= 40; ++chunk) {
            const Chunked chunked = read_in_chunks(file, header.size(), ScanSettings{threads, chunk}, c.stop_at);
            ASSERT_EQ(chunked.reading, reference) << "chunk " << chunk << ", threads " << threads;
            continued = continued || chunked.pieces.find('c') != std::string::npos;
            several = several || chunked.pieces.find('s') != std::string::npos;
        }
    }
    // A scan that stops at its first time reads one piece.
    EXPECT_TRUE(several || c.stop_at != UINT64_MAX);
    EXPECT_EQ(continued, c.continues);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ChunkedReading,
    testing::Values(
        Case{"clean", "#0\n1!\n#10\n0!\nb10 \"\n#20\n1!\n#30\n0!\n#40\n", UINT64_MAX, false},
        Case{"blank_lines_before_seams", "#0\n1!\n\n\n#10\n0! \n  \n#20\n1!\r\n#30\n", UINT64_MAX, false},
        Case{"comment_with_timestamp_lines",
             "#0\n1!\n$comment\n#5\n#6 not a time\n$end\n#10\n0!\n#20\n1!\n", UINT64_MAX, true},
        Case{"vector_code_on_the_next_line", "#0\nb101\n#5\n#10\nb1\n#\n#20\n1!\n", UINT64_MAX, true},
        Case{"time_in_a_dumpvars_block", "#0\n$dumpvars\n1!\n#1\n0!\n#2\n$end\n#10\n1!\n#20\n0!\n", UINT64_MAX,
             true},
        Case{"dumpoff_block_never_closed", "#0\n1!\n#10\n$dumpoff\nx!\n#20\n#30\nz!\n#40\n", UINT64_MAX, true},
        Case{"bare_hash_before_a_time", "#0\n1!\n#10\n#\n#20\n1!\n#30\n", UINT64_MAX, true},
        Case{"error_in_a_later_chunk", "#0\n1!\n#10\n0!\n#20\n1!\n#30\n0?\n#40\n", UINT64_MAX, false},
        Case{"error_at_a_seam", "#0\n1!\n#10\n0!\n#2x\n1!\n#30\n", UINT64_MAX, true},
        Case{"end_of_input_inside_a_comment", "#0\n1!\n#10\n$comment\n#20\n#30\n", UINT64_MAX, true},
        Case{"unmatched_end_after_a_block", "#0\n$dumpall\n1!\n$end\n#10\n$end\n#20\n", UINT64_MAX, false},
        Case{"stop_before_an_error", "#0\n1!\n#10\n0!\n#20\n1!\n#30\n0?\n#40\n", 20, false},
        Case{"stop_at_the_first_time", "#7\n1!\n#10\n0!\n", 7, false},
        Case{"lines_before_an_error_far_down",
             "#0\n1!\n" + std::string(10, '\n') + "#10\n\n\n0!\n#20\n$comment\n\n\n$end\n#30\n1x!\n#40\n", UINT64_MAX,
             false}),
    CaseName());

// Holds every worker until its gate opens.
class GateJob {
public:
    struct Output {};
    explicit GateJob(const std::atomic<bool>& open) : open_(&open) {}
    void clear(Output&) const {}
    bool full(const Output&) const { return false; }

    class Chunk {
    public:
        explicit Chunk(const GateJob& job) : job_(job) {}
        Take take(const Command&, Output&) {
            while (!job_.open_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return Take::Continue;
        }
        bool interrupted() const { return false; }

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
    auto opened = File::open_read(dir.write("f.vcd", "$enddefinitions $end\n" + body));
    ASSERT_TRUE(opened);
    const File file = opened.take();
    std::atomic<bool> open{false};
    ChunkedScan<GateJob> scan(file, 21, ScanSettings{2, 64}, GateJob(open));
    int asked = 0;
    EXPECT_EQ(scan.next([&] { return ++asked == 2; }), nullptr);
    EXPECT_EQ(asked, 2);
    open = true;
    scan.stop();
}

}  // namespace
