// The bytes of a dump as a positional stream: a plain file read in place,
// or a compressed one decoded by threads of its own ahead of the readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "source/compression.hpp"
#include "support/file.hpp"
#include "support/io_error.hpp"
#include "support/result.hpp"
#include "support/stop_poll.hpp"

namespace wavescan::source {

// The message of a read made after stop().
constexpr std::string_view stopped_text = "reading stopped";

// How a compressed dump is decoded.
struct SourceSettings {
    // Threads that decode at once, where the format allows more than one.
    unsigned threads = 1;
    // Decoded bytes per buffer handed to readers.
    std::size_t buffer_bytes = std::size_t{1} << 20;
    // Decoded bytes kept ready past the release point before anyone asks;
    // a read farther ahead is still served, holding what lies between.
    std::size_t read_ahead_bytes = std::size_t{32} << 20;
    // Asked now and then by a read that waits for decoded bytes; when it
    // says stop, the read fails as after stop(). May be null.
    support::StopPoll* poll = nullptr;
};

// The (decoded) bytes of a dump, read at any offset by several threads at once.
class ByteSource {
public:
    ByteSource(support::File file, Compression compression)
        : file_(std::move(file)), compression_(compression) {}
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // Returns the compression of the file.
    Compression compression() const noexcept { return compression_; }
    // Returns whether bytes read are held until released: a decoded
    // stream's are, a plain file's are read in place.
    bool holds_bytes() const noexcept { return compression_ != Compression::None; }
    // Returns the file on disk the bytes come from.
    const support::File& file() const noexcept { return file_; }
    // Returns the file on disk, to measure and seek it; its position is not
    // the stream's, which reads the file with pread.
    support::File& file() noexcept { return file_; }

    // Reads up to n bytes of the stream at offset; returns 0 at its end. May
    // block until the bytes are decoded; safe to call from several threads.
    // A short read only means that more is to come.
    virtual support::Result<std::size_t, support::IoError> read_at(char* dst, std::size_t n,
                                                                   std::uint64_t offset) const = 0;
    // Tells that no read will ask for bytes below offset again.
    virtual void release_below(std::uint64_t offset) = 0;
    // Makes every read, waiting or to come, fail at once, and ends the
    // decoding threads. Must not be called from a read.
    virtual void stop() = 0;
    // Makes every read fail at once, as stop() does, and decodes on until
    // each byte decoded so far has passed its format's checks (a checksum
    // at the end of its frame, member, block or stream); returns the first
    // failure met. Text that fails to parse may be damaged compressed data:
    // this tells which. A plain file has nothing to check.
    virtual support::Status<support::IoError> check_decoded() { return {}; }

private:
    support::File file_;
    Compression compression_;
};

// Returns the compression the first bytes of file show.
support::Result<Compression, support::IoError> detect_file(const support::File& file);

// Returns the bytes of file, decoded as its first bytes say: in place when
// it is plain, else by settings.threads threads.
support::Result<std::unique_ptr<ByteSource>, support::IoError> open_byte_source(support::File file,
                                                                                const SourceSettings& settings);

}  // namespace wavescan::source
