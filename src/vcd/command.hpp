// One VCD command as the parser yields it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "vcd/padded_text.hpp"

namespace wavescan::vcd {

enum class CommandKind : std::uint8_t {
    Timestamp,
    ScalarChange,
    VectorChange,
    RealChange,
    StringChange,
    Begin,  // $dumpall, $dumpoff, $dumpon or $dumpvars
    End,    // the $end closing one of those
    Comment,
    Date,
    Version,
    Timescale,
    Timezero,
    Scope,
    Upscope,
    Var,
    Enddefinitions,
};

enum class SimulationCommand : std::uint8_t { Dumpall, Dumpoff, Dumpon, Dumpvars };

enum class TimescaleUnit : std::uint8_t { S = 0, Ms = 1, Us = 2, Ns = 3, Ps = 4, Fs = 5 };

// Returns "s", "ms", "us", "ns", "ps" or "fs".
const char* timescale_unit_text(TimescaleUnit u);

// Returns the declared type of a variable ("wire", "reg", ...) from the
// index a parsed $var carries; an index out of range gives "".
const char* var_type_text(std::uint8_t index);

// A bit select [n] (msb only) or a range [msb:lsb].
struct ReferenceIndex {
    std::int32_t msb = 0;
    std::optional<std::int32_t> lsb;
    bool operator==(const ReferenceIndex&) const = default;
};

// A parsed command. Views point into the parser's buffer and stay valid
// until the next call.
struct Command {
    CommandKind kind = CommandKind::Timestamp;
    SimulationCommand simulation = SimulationCommand::Dumpvars;
    char scalar = 0;          // ScalarChange: the value character as written
    bool binary = false;      // VectorChange: every digit is 0 or 1
    std::uint64_t id = 0;     // changes and Var
    std::uint64_t time = 0;   // Timestamp
    double real = 0;          // RealChange
    PaddedText text;          // vector digits, string value, comment text,
                              // scope identifier or variable reference
    std::uint32_t width = 0;  // Var
    bool logic_type = false;  // Var: the type holds logic values, not reals or strings
    std::uint8_t var_type = 0;  // Var: the declared type, for var_type_text
    std::optional<ReferenceIndex> index;  // Var
    std::uint32_t timescale_number = 0;   // Timescale
    TimescaleUnit timescale_unit = TimescaleUnit::S;
};

}  // namespace wavescan::vcd
