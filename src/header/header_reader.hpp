// Reads a VCD file's header: catalog, timescale, body offset and identity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/signal_catalog.hpp"
#include "identity/identity.hpp"
#include "support/app_error.hpp"
#include "support/result.hpp"
#include "support/stop_poll.hpp"
#include "vcd/header_parse.hpp"

namespace wavescan::header {

// Everything the system keeps of a file's declarations.
struct HeaderInfo {
    catalog::SignalCatalog catalog;
    std::optional<vcd::Timescale> timescale;
    // Holds how the file is stored and the body offset: the bytes up to and
    // including the line holding "$enddefinitions", decoded ones for a
    // compressed file.
    std::uint64_t lines = 0;  // the lines those bytes end: line 1 of the body is the next line of the file
    identity::SourceIdentity identity;
};

// The end-of-definitions marker, found anywhere in a line.
constexpr std::string_view enddefinitions_marker = "$enddefinitions";

// Reads the header of the file at path (absolute) and measures the file.
// Between reads it asks poll, when given, whether to stop.
support::Result<HeaderInfo, support::AppError> read_header(const std::string& path,
                                                           support::StopPoll* poll = nullptr);

// What a header's declarations yield.
struct Declarations {
    catalog::SignalCatalog catalog;
    std::optional<vcd::Timescale> timescale;
};

// Reads the declarations from a header's bytes: decodes them as UTF-8,
// rewrites the scope lines, parses them and builds the catalog.
support::Result<Declarations, support::AppError> read_declarations(std::string&& bytes);

}  // namespace wavescan::header
