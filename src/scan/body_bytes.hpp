// The bytes a chunked scan reads: a plain file's, read in place, or a
// decoded stream's, whose bytes are held until the scan has gone past them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/byte_source.hpp"
#include "support/file.hpp"
#include "support/io_error.hpp"
#include "support/result.hpp"

namespace wavescan::scan {

// Borrows a plain file or a byte source; either must outlive it.
class BodyBytes {
public:
    // Reads a plain file through pread, with nothing in between.
    BodyBytes(const support::File& file) noexcept : file_(&file) {}  // NOLINT: converts on purpose
    // Reads a byte source, which decoded bytes are released from.
    BodyBytes(source::ByteSource& source) noexcept : source_(&source) {}  // NOLINT: converts on purpose

    // Reads up to n bytes at offset; returns 0 at the end of the bytes.
    support::Result<std::size_t, support::IoError> read_at(char* dst, std::size_t n, std::uint64_t offset) const {
        return source_ ? source_->read_at(dst, n, offset) : file_->read_at(dst, n, offset);
    }
    // Returns whether bytes read are held until released (a decoded stream's).
    bool holds_bytes() const noexcept { return source_ != nullptr; }
    // Tells that no read will ask for bytes below offset again.
    void release_below(std::uint64_t offset) const {
        if (source_) source_->release_below(offset);
    }

private:
    const support::File* file_ = nullptr;
    source::ByteSource* source_ = nullptr;
};

}  // namespace wavescan::scan
