// File identity: size, last-write time and BLAKE3 fingerprints of the header
// and of bounded samples of the content, and its verification.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "identity/blake3.hpp"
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
    std::optional<Digest> full_fp;
    // Whether the file is compressed: its header fingerprint is then over the
    // decoded header, which verification does not read from the disk.
    bool decoded = false;
};

// Length of each of the two content samples, and of each read.
constexpr std::size_t sample_length = 65536;

// Returns the header fingerprint: BLAKE3 of the header bytes.
Digest header_fingerprint(std::string_view header_bytes);

// Returns the fingerprint of the first and last 64 KiB of a file of the
// given size, read through file.
support::Result<Digest, support::IoError> bounded_samples_fingerprint(support::File& file, std::uint64_t size);

// Returns the fingerprint of every byte of the file.
support::Result<Digest, support::IoError> full_content_fingerprint(support::File& file);

// Measures and fingerprints the file; leaves it at body_offset. When
// decoded, header_bytes and body_offset are those of the decoded stream,
// the rest is measured on the disk, and the file is left at 0.
support::Result<SourceIdentity, support::IoError> compute_identity(support::File& file,
                                                                   std::string_view header_bytes,
                                                                   std::uint64_t body_offset,
                                                                   bool full_fingerprint, bool decoded = false);

// Proves that file still matches identity; a difference is the generation
// mismatch error. Leaves the handle at the body offset (0 when decoded) on
// every outcome. A decoded identity's header fingerprint is not checked
// here: whoever decodes the stream again checks it.
support::Status<support::IoError> verify_identity(support::File& file, const SourceIdentity& identity,
                                                  bool full_fingerprint);

}  // namespace wavescan::identity
