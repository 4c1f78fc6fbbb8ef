// The bytes of an opened file, decoded when it is compressed, standing at
// its body.
#pragma once

#include <memory>

#include "opened/opened_source.hpp"
#include "source/byte_source.hpp"
#include "support/io_error.hpp"
#include "support/result.hpp"
#include "support/stop_poll.hpp"

namespace wavescan::opened {

// Opens the source's path afresh, proves the file on disk against the
// source's identity and reads it, decoding a compressed one as settings
// say; a decoded header is then proved against the header fingerprint. The
// bytes below the body offset are released: readers start at the body.
support::Result<std::unique_ptr<source::ByteSource>, support::IoError> open_body_source(
    const OpenedSource& source, const source::SourceSettings& settings);

// Returns how a body is decoded by the given number of threads; a read
// that waits for decoded bytes asks poll, when given, whether to stop.
source::SourceSettings body_decoding(unsigned threads, support::StopPoll* poll = nullptr) noexcept;

}  // namespace wavescan::opened
