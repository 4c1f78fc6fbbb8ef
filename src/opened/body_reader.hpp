// A verified stream of its own on an opened file, positioned at the body,
// with the VCD parser reading through it.
#pragma once

#include <cstddef>
#include <memory>

#include "opened/opened_source.hpp"
#include "source/byte_source.hpp"
#include "support/stop_poll.hpp"
#include "vcd/parser.hpp"

namespace wavescan::opened {

// Bytes per read from the body; large reads keep the scan near disk speed.
constexpr std::size_t body_buffer_size = 256 * 1024;

// Reads the value-change section of one opened source.
class BodyReader final : public vcd::ByteReader {
public:
    // Reopens the source's absolute path and proves it against the source's
    // identity; reads start at the body offset. A compressed file is decoded
    // by decoding_threads threads, ahead of the reads, which ask poll (when
    // given) whether to stop while they wait.
    static support::Result<std::unique_ptr<BodyReader>, support::IoError> open(
        SourceRef source, std::size_t buffer_size = body_buffer_size, unsigned decoding_threads = 1,
        support::StopPoll* poll = nullptr);

    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // Returns the parser over the body; its line counter starts at 1.
    vcd::Parser& parser() noexcept { return parser_; }

    // Verifies the file through this reader's handle, then (with and_path)
    // through a fresh handle on the same path.
    support::Status<support::IoError> verify(bool and_path = true);

    // Makes later reads fail at once and ends the decoding of a compressed file.
    void stop();

    // Ends the reads and checks the compressed data read so far (see
    // ByteSource::check_decoded); a plain file has nothing to check.
    support::Status<support::IoError> check_decoded() { return stream_->check_decoded(); }

    support::Result<std::size_t, support::IoError> read_some(char* dst, std::size_t n) override;

private:
    BodyReader(SourceRef source, std::unique_ptr<source::ByteSource> stream, std::size_t buffer_size);

    SourceRef source_;
    std::unique_ptr<source::ByteSource> stream_;
    std::uint64_t position_ = 0;  // in the (decoded) stream
    vcd::Parser parser_;
};

}  // namespace wavescan::opened
