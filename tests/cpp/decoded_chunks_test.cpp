// The chunk engine over a compressed file's decoded stream: the pieces, read
// in order, hold exactly what the same engine reads from the plain file,
// whatever the chunk size, the thread count and the decoder's buffer sizes,
// while the stream lets go of the bytes behind the consumer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "scan/chunked_scan.hpp"
#include "source/byte_source.hpp"
#include "test_files.hpp"

namespace {

using wavescan::scan::ChunkedScan;
using wavescan::scan::FinalReason;
using wavescan::scan::PieceEnd;
using wavescan::scan::ScanSettings;
using wavescan::source::ByteSource;
using wavescan::source::SourceSettings;
using wavescan::support::File;
using wavescan::vcd::Command;
using wavescan::vcd::CommandKind;
using wavescan_test_files::TempDir;

// Records every time and every change as text, a few to a piece.
class RecordJob {
public:
    struct Output {
        std::string text;
        int items = 0;
    };
    static constexpr bool every_change = true;

    void clear(Output& out) const {
        out.text.clear();
        out.items = 0;
    }
    bool full(const Output& out) const { return out.items >= 5; }

    struct Chunk {
        explicit Chunk(const RecordJob&) {}
        void time(std::uint64_t t, Output& out) {
            out.text += "#" + std::to_string(t) + " ";
            ++out.items;
        }
        void change(std::uint64_t, std::uint32_t, const Command& cmd, Output& out) {
            out.text += cmd.kind == CommandKind::ScalarChange ? std::string(1, cmd.scalar) : std::string(cmd.text);
            out.text += "@" + std::to_string(cmd.id) + " ";
            ++out.items;
        }
    };
};

// Reads a body with the chunk engine and returns what it found and how it ended.
std::string read_in_chunks(wavescan::source::ByteSource& bytes, std::uint64_t body_offset, ScanSettings settings) {
    std::string out;
    ChunkedScan<RecordJob> scan(bytes, body_offset, settings, {}, RecordJob());
    for (;;) {
        auto* piece = scan.next([] { return false; });
        out += piece->out.text;
        if (piece->end != PieceEnd::Final) continue;
        if (piece->reason == FinalReason::Failed) return out + "| " + piece->error->text();
        return out + (piece->reason == FinalReason::EndOfData ? "| end" : "| other");
    }
}

File open_file(const std::string& path) {
    auto file = File::open_read(path);
    if (!file) throw std::runtime_error(file.error().text());
    return file.take();
}

// A body with scalars, vectors, a $dumpoff block and a comment that run
// across many small chunks.
std::string body_text() {
    std::string body;
    for (int t = 0; t < 400; ++t) {
        body += "#" + std::to_string(t) + "\n" + std::to_string(t & 1) + "!\nb" + std::to_string(t % 7 == 0) + "01 \"\n";
        if (t % 97 == 3) body += "$dumpoff\nx!\n$end\n$comment a\nlong #5 comment $end\n";
    }
    return body + "#400\n1!\n";
}

constexpr char header_text[] = "$var wire 1 ! a $end\n$var wire 3 \" b $end\n$enddefinitions $end\n";

class DecodedChunks : public testing::TestWithParam<const char*> {};

TEST_P(DecodedChunks, SameAsThePlainFileForEveryChunkSize) {
    TempDir dir;
    const std::string header = header_text;
    const std::string plain_path = dir.write("plain.vcd", header + body_text());
    const std::string packed_path = dir.file("packed");
    const std::string command = std::string(GetParam()) + " < " + plain_path + " > " + packed_path;
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot run " << command;
    const auto plain = wavescan_test_files::open_bytes(plain_path);
    for (const std::uint64_t chunk : {1u, 7u, 64u, 1000u}) {
        for (const unsigned threads : {1u, 2u, 3u}) {
            const ScanSettings settings{threads, chunk};
            const std::string expected = read_in_chunks(*plain, header.size(), settings);
            // Decoded buffers smaller than a chunk's reads, and little read-ahead.
            SourceSettings decoding;
            decoding.threads = threads;
            decoding.buffer_bytes = 97;
            decoding.read_ahead_bytes = 512;
            auto opened = wavescan::source::open_byte_source(open_file(packed_path), decoding);
            ASSERT_TRUE(opened) << opened.error().text();
            const std::unique_ptr<ByteSource> stream = opened.take();
            EXPECT_EQ(read_in_chunks(*stream, header.size(), settings), expected)
                << GetParam() << " chunk " << chunk << " threads " << threads;
            stream->stop();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, DecodedChunks, testing::Values("gzip -c", "zstd -q -c", "xz -c", "bzip2 -c"));

}  // namespace
