/*
 * Fingerprints a file by hashing its header and its first and last 64 KiB, so the cost of the
 * samples stays bounded for a file of any size. Computing and verifying both take the samples
 * through one function, because the digests compare equal only if the hasher is fed the same bytes
 * in the same order. Both also read between two stat calls and fail if the results differ.
 */
#include "identity/identity.hpp"

#include <memory>
#include <string>

namespace wavescan::identity {

using support::err;
using support::File;
using support::IoError;
using support::IoKind;
using support::Result;
using support::Status;

namespace {

// Domain-separation tag: 31 ASCII characters and a NUL.
constexpr char samples_tag[] = "wavescan.identity.samples.v0001";
static_assert(sizeof samples_tag == 32);

// Feeds v low byte first, so the digest does not depend on the host's byte order: 65536 goes in as
// 00 00 01 00 00 00 00 00.
void update_u64(Blake3& h, std::uint64_t v) {
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
    h.update(le, sizeof le);
}

// Hashes exactly length bytes from offset; running out early is `short_read`.
Status<IoError> hash_range(File& file, Blake3& h, std::uint64_t offset, std::uint64_t length,
                           const char* short_read) {
    // Ranges may overlap or go backwards, so each one sets its own position first.
    if (auto s = file.seek(offset); !s) return err(s.take_error());
    std::unique_ptr<char[]> buf(new char[sample_length]);
    while (length > 0) {
        const std::size_t want = length < sample_length ? static_cast<std::size_t>(length) : sample_length;
        auto r = file.read(buf.get(), want);
        if (!r) return err(r.take_error());
        // An empty read leaves length as it is, so without this exit a file that shrank would keep
        // the loop running.
        if (r.value() == 0) return err(IoError::with_message(IoKind::UnexpectedEof, short_read));
        h.update(buf.get(), r.value());
        length -= r.value();
    }
    return {};
}

IoError mismatch() { return IoError::generation_mismatch(); }

}  // namespace

Digest header_fingerprint(std::string_view header_bytes) { return blake3(header_bytes.data(), header_bytes.size()); }

Result<Digest, IoError> bounded_samples_fingerprint(File& file, std::uint64_t size) {
    constexpr const char* changed = "VCD changed while calculating content fingerprint";
    Blake3 h;
    h.update(samples_tag, sizeof samples_tag);
    // A 100-byte file gives head 100 and tail 0, so it is hashed whole twice; at 100000 bytes the
    // tail starts at 34464 and overlaps the head by 31072 bytes.
    const std::uint64_t head = size < sample_length ? size : sample_length;
    update_u64(h, 0);
    update_u64(h, head);
    if (auto s = hash_range(file, h, 0, head, changed); !s) return err(s.take_error());
    const std::uint64_t tail = size >= sample_length ? size - sample_length : 0;
    update_u64(h, tail);
    update_u64(h, tail);
    update_u64(h, size - tail);
    if (auto s = hash_range(file, h, tail, size - tail, changed); !s) return err(s.take_error());
    return h.finalize();
}

Result<SourceIdentity, IoError> compute_identity(File& file, std::string_view header_bytes,
                                                 std::uint64_t body_offset, source::Compression compression) {
    auto first = file.stat();
    if (!first) return err(first.take_error());
    const support::FileStat s1 = first.value();
    // A compressed file's offset counts decoded bytes and may exceed its size on disk. An offset
    // equal to the size passes: the body is then empty.
    if (compression == source::Compression::None && s1.size < body_offset) {
        return err(IoError::with_message(IoKind::InvalidData, "VCD body offset is outside the opened file"));
    }
    SourceIdentity id;
    id.size = s1.size;
    id.body_offset = body_offset;
    id.last_write_time = s1.last_write_time;
    id.compression = compression;
    id.header_fp = header_fingerprint(header_bytes);
    auto samples = bounded_samples_fingerprint(file, s1.size);
    if (!samples) return err(samples.take_error());
    id.samples_fp = samples.value();
    auto second = file.stat();
    if (!second) return err(second.take_error());
    if (!(second.value() == s1)) {
        return err(IoError::with_message(IoKind::Other, "VCD changed while calculating file identity"));
    }
    return id;
}

Status<IoError> verify_identity(File& file, const SourceIdentity& identity) {
    auto first = file.stat();
    if (!first) return err(first.take_error());
    const support::FileStat s1 = first.value();
    // Checked before any content is read; past this point the sizes agree, so the samples cover
    // the same ranges as before.
    if (s1.size != identity.size || s1.last_write_time != identity.last_write_time) return err(mismatch());
    if (identity.compression == source::Compression::None) {
        Blake3 h;
        if (auto s = hash_range(file, h, 0, identity.body_offset, "VCD changed while calculating header fingerprint");
            !s) {
            return err(s.take_error());
        }
        if (h.finalize() != identity.header_fp) return err(mismatch());
    }
    auto samples = bounded_samples_fingerprint(file, s1.size);
    if (!samples) return err(samples.take_error());
    if (samples.value() != identity.samples_fp) return err(mismatch());
    auto second = file.stat();
    if (!second) return err(second.take_error());
    if (!(second.value() == s1)) return err(mismatch());
    return {};
}

}  // namespace wavescan::identity
