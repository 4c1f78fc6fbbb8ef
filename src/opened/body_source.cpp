#include "opened/body_source.hpp"

#include <memory>

#include "identity/blake3.hpp"

namespace wavescan::opened {

using support::err;
using support::IoError;

namespace {

// Decoded header bytes hashed at a time.
constexpr std::size_t header_read = 65536;

// Proves the decoded bytes below body_offset against the header fingerprint.
support::Status<IoError> verify_decoded_header(const source::ByteSource& stream,
                                               const identity::SourceIdentity& identity) {
    const auto buffer = std::make_unique<char[]>(header_read);
    identity::Blake3 hash;
    std::uint64_t at = 0;
    while (at < identity.body_offset) {
        const std::uint64_t left = identity.body_offset - at;
        auto got = stream.read_at(buffer.get(), left < header_read ? static_cast<std::size_t>(left) : header_read, at);
        if (!got) return err(got.take_error());
        if (got.value() == 0) return err(IoError::generation_mismatch());
        hash.update(buffer.get(), got.value());
        at += got.value();
    }
    if (hash.finalize() != identity.header_fp) return err(IoError::generation_mismatch());
    return {};
}

}  // namespace

source::SourceSettings body_decoding(unsigned threads, support::StopPoll* poll) noexcept {
    source::SourceSettings settings;
    settings.threads = threads == 0 ? 1 : threads;
    settings.poll = poll;
    return settings;
}

support::Result<std::unique_ptr<source::ByteSource>, IoError> open_body_source(const OpenedSource& source,
                                                                              const source::SourceSettings& settings) {
    auto file = open_verified(source);
    if (!file) return err(file.take_error());
    auto opened = source::open_byte_source(file.take(), settings);
    if (!opened) return err(opened.take_error());
    std::unique_ptr<source::ByteSource> stream = opened.take();
    // The same path may now hold a file stored otherwise: a plain file with
    // the same size, time and samples is no file this source read.
    const identity::SourceIdentity& identity = source.header.identity;
    if (stream->compression() != identity.compression) return err(IoError::generation_mismatch());
    // A plain file's header was proved on the disk already.
    if (stream->holds_bytes()) {
        if (auto verified = verify_decoded_header(*stream, identity); !verified) return err(verified.take_error());
    }
    stream->release_below(identity.body_offset);
    return stream;
}

}  // namespace wavescan::opened
