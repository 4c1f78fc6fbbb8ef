#include "scan/chunk_reader.hpp"

#include <algorithm>

namespace wavescan::scan {

using support::err;

void ChunkReader::start(std::size_t index, std::uint64_t offset, const vcd::Parser& parser) {
    parser_ = &parser;
    lines_before_crossing_ = 0;
    position_ = offset;
    next_index_ = index + 1;
    boundary_.reset();
    boundary_known_ = false;
    crossings_ = 0;
}

support::Result<std::size_t, support::IoError> ChunkReader::read_some(char* dst, std::size_t n) {
    if (stop_.stop_requested() || queue_.abandoned(worker_)) {
        return err(support::IoError::with_message(support::IoKind::Other, "scan abandoned"));
    }
    // The next chunk start is looked up on the first read, not at start():
    // finding it may read the file, which is done only when needed.
    if (!boundary_known_) {
        boundary_ = plan_.start(next_index_);
        boundary_known_ = true;
    }
    if (boundary_ && position_ == *boundary_) {
        ++crossings_;
        lines_before_crossing_ = parser_->line();
        ++next_index_;
        boundary_ = plan_.start(next_index_);
    }
    const std::size_t want =
        boundary_ ? static_cast<std::size_t>(std::min<std::uint64_t>(n, *boundary_ - position_)) : n;
    auto got = bytes_.read_at(dst, want, position_);
    if (!got) return err(got.take_error());
    position_ += got.value();
    return got.value();
}

}  // namespace wavescan::scan
