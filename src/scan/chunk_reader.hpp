// Feeds one worker's parser from a shared handle, chunk by chunk, with
// reads that never run across the start of a later chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "source/byte_source.hpp"
#include "scan/chunk_plan.hpp"
#include "scan/piece_queue.hpp"
#include "vcd/parser.hpp"

namespace wavescan::scan {

// Reads a body from one chunk's start on. Every read ends at the next chunk
// start at the latest, so the parser reaches a chunk start exactly at the
// boundary between two reads, and the reader counts each one passed.
class ChunkReader final : public vcd::ByteReader {
public:
    // Reads file for worker; reads fail at once when stop is requested or
    // the queue abandons the worker's chunk, so that the parser lets go.
    ChunkReader(source::ByteSource& bytes, ChunkPlan& plan, std::stop_token stop, const PieceQueue& queue,
                std::size_t worker)
        : bytes_(bytes), plan_(plan), stop_(std::move(stop)), queue_(queue), worker_(worker) {}

    // Starts at chunk index, which begins at offset, feeding parser.
    void start(std::size_t index, std::uint64_t offset, const vcd::Parser& parser);

    // Returns how many later chunk starts the reads have gone past.
    std::size_t crossings() const noexcept { return crossings_; }

    // Returns the parser's line count when it asked for the bytes at the
    // last chunk start passed. Between commands the parser has then taken
    // every byte before that start, the last one a line feed: the count is
    // the number of lines before the start, counted as the parser counts them.
    std::uint64_t lines_before_crossing() const noexcept { return lines_before_crossing_; }

    support::Result<std::size_t, support::IoError> read_some(char* dst, std::size_t n) override;

private:
    source::ByteSource& bytes_;
    ChunkPlan& plan_;
    std::stop_token stop_;
    const PieceQueue& queue_;
    std::size_t worker_;
    std::uint64_t position_ = 0;
    std::size_t next_index_ = 0;             // the chunk whose start is the next boundary
    std::optional<std::uint64_t> boundary_;  // its offset; nothing past the last chunk
    bool boundary_known_ = false;
    std::size_t crossings_ = 0;
    const vcd::Parser* parser_ = nullptr;
    std::uint64_t lines_before_crossing_ = 0;
};

}  // namespace wavescan::scan
