// Opening a path into a shared record of its header and identity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "header/header_reader.hpp"
#include "support/app_error.hpp"
#include "support/file.hpp"
#include "support/result.hpp"

namespace wavescan::opened {

// One opened file; immutable.
struct OpenedSource {
    std::string absolute_path;  // every reopening uses this path
    header::HeaderInfo header;
};

using SourceRef = std::shared_ptr<const OpenedSource>;

// Returns path made absolute against the current working directory, without
// removing "." or ".." parts.
support::Result<std::string, support::IoError> absolute_path(const std::string& path);

// Opens path: reads its header and measures the file. While the header is
// read, poll (when given) is asked whether to stop.
support::Result<SourceRef, support::AppError> open_source(const std::string& path, support::StopPoll* poll = nullptr);

// Opens the source's absolute path afresh and proves the file found there
// against the source's identity.
support::Result<support::File, support::IoError> open_verified(const OpenedSource& source);

// Proves the file behind handle against the source's identity.
support::Status<support::IoError> verify_handle(const OpenedSource& source, support::File& handle);

// Proves the file behind handle against the source's identity, then the file
// now found at the source's path through a fresh handle.
support::Status<support::IoError> verify_handle_and_path(const OpenedSource& source, support::File& handle);

}  // namespace wavescan::opened
