// Line numbers of errors met in a chunk that does not start the body.
#pragma once

#include <cstdint>

#include "vcd/parse_error.hpp"

namespace wavescan::scan {

// Returns e with the line of a syntax error ("<kind> at line <n>", counted
// from a chunk's first line) moved down by the lines before the chunk.
// Errors without a line are returned unchanged.
vcd::ParseError shift_error_line(vcd::ParseError e, std::uint64_t lines_before);

}  // namespace wavescan::scan
