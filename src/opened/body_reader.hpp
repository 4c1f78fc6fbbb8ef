// A verified handle of its own on an opened file, positioned at the body,
// with the VCD parser reading through it.
#pragma once

#include <cstddef>
#include <memory>

#include "opened/opened_source.hpp"
#include "support/file.hpp"
#include "vcd/parser.hpp"

namespace wavescan::opened {

// Bytes per read from the body; large reads keep the scan near disk speed.
constexpr std::size_t body_buffer_size = 256 * 1024;

// Reads the value-change section of one opened source.
class BodyReader final : public vcd::ByteReader {
public:
    // Reopens the source's absolute path and proves it against the source's
    // identity, which leaves it at the body offset.
    static support::Result<std::unique_ptr<BodyReader>, support::IoError> open(
        SourceRef source, std::size_t buffer_size = body_buffer_size);

    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // Returns the parser over the body; its line counter starts at 1.
    vcd::Parser& parser() noexcept { return parser_; }
    const OpenedSource& source() const noexcept { return *source_; }

    // Verifies the file through this handle, keeping the logical read
    // position, then through a fresh handle on the same path.
    support::Status<support::IoError> verify_at_position();

    support::Result<std::size_t, support::IoError> read_some(char* dst, std::size_t n) override;

private:
    BodyReader(SourceRef source, support::File file, std::size_t buffer_size)
        : source_(std::move(source)), file_(std::move(file)), parser_(*this, buffer_size) {}

    SourceRef source_;
    support::File file_;
    vcd::Parser parser_;
};

}  // namespace wavescan::opened
