// Parses a VCD header held in memory into its timescale and item list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "vcd/command.hpp"
#include "vcd/parse_error.hpp"

namespace wavescan::vcd {

// The $timescale of a header.
struct Timescale {
    std::uint32_t number = 1;
    TimescaleUnit unit = TimescaleUnit::S;
};

// One item of the declaration tree, flattened in file order: a scope's
// items stand between its ScopeBegin and its ScopeEnd.
struct HeaderItem {
    enum class Kind : std::uint8_t { ScopeBegin, ScopeEnd, Var, Comment };
    Kind kind = Kind::Var;
    std::string name;  // scope identifier or variable reference
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::optional<ReferenceIndex> index;
    bool logic_type = false;  // Var: the type holds logic values, not reals or strings
    std::uint8_t var_type = 0;  // Var: the declared type, for var_type_text
};

// What the header parse returns; $date and $version are read and dropped.
struct Header {
    std::optional<Timescale> timescale;
    std::vector<HeaderItem> items;
};

// Parses commands up to $enddefinitions and its $end, line counter at 1.
support::Result<Header, ParseError> parse_header(std::string_view text);

}  // namespace wavescan::vcd
