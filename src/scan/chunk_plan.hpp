// Where the chunks of a body start. Chunk 0 starts at the body offset; each
// later chunk at the first line beginning with '#' at or after its nominal
// offset, one chunk size past the previous start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "source/byte_source.hpp"
#include "support/io_error.hpp"
#include "support/result.hpp"

namespace wavescan::scan {

// Returns the first offset at or after from (which must be above 0) where a
// line beginning with '#' starts, the byte before it being '\n'; nothing when
// the bytes end first.
support::Result<std::optional<std::uint64_t>, support::IoError> find_seam(const source::ByteSource& bytes,
                                                                          std::uint64_t from);

// The chunk starts of one body, found as they are first asked for; shared
// by the workers of one scan.
class ChunkPlan {
public:
    ChunkPlan(source::ByteSource& bytes, std::uint64_t body_offset, std::uint64_t chunk_bytes);

    // Returns the start of chunk index, or nothing when the body has fewer
    // chunks. A read that fails while looking for a start ends the chunks
    // there: the last chunk's scan then meets the failing read itself, as a
    // scan from the body's start would.
    std::optional<std::uint64_t> start(std::size_t index);

private:
    source::ByteSource& bytes_;
    const std::uint64_t chunk_bytes_;
    std::mutex mutex_;
    std::vector<std::uint64_t> starts_;
    bool complete_ = false;
};

}  // namespace wavescan::scan
