// File identity: size, last-write time and BLAKE3 fingerprints of the header
// and of bounded samples of the content, and its verification.
#pragma once

#include <cstdint>
#include <string_view>

#include "identity/blake3.hpp"
#include "source/compression.hpp"
#include "support/file.hpp"
#include "support/io_error.hpp"
#include "support/result.hpp"

namespace wavescan::identity {

// What a later reader of a file must find again to trust it.
struct SourceIdentity {
    std::uint64_t size = 0;
    std::uint64_t body_offset = 0;
    Digest header_fp{};
    Digest samples_fp{};
    std::uint64_t last_write_time = 0;
    // How the file is stored. A compressed file's body offset counts decoded
    // bytes, and its header fingerprint is over the decoded header, which
    // verification does not read from the disk.
    source::Compression compression = source::Compression::None;
};

// Length of each of the two content samples, and of each read.
constexpr std::size_t sample_length = 65536;

// Returns the header fingerprint: BLAKE3 of the header bytes.
Digest header_fingerprint(std::string_view header_bytes);

// Returns the fingerprint of the first and last 64 KiB of a file of the
// given size, read through file.
support::Result<Digest, support::IoError> bounded_samples_fingerprint(support::File& file, std::uint64_t size);

// Measures and fingerprints the file. For a compressed file, header_bytes
// and body_offset are those of the decoded stream, the rest is measured on
// the disk.
support::Result<SourceIdentity, support::IoError> compute_identity(support::File& file,
                                                                   std::string_view header_bytes,
                                                                   std::uint64_t body_offset,
                                                                   source::Compression compression);

// Proves that file still matches identity; a difference is the generation
// mismatch error. A compressed file's header fingerprint is not checked
// here: whoever decodes the stream again checks it.
support::Status<support::IoError> verify_identity(support::File& file, const SourceIdentity& identity);

}  // namespace wavescan::identity
