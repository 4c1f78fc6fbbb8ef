#include "scan/error_lines.hpp"

#include <string>
#include <string_view>

namespace wavescan::scan {

vcd::ParseError shift_error_line(vcd::ParseError e, std::uint64_t lines_before) {
    constexpr std::string_view marker = " at line ";
    // Only a syntax error carries a line; the end of the input and a failed
    // read (an OS error, the generation mismatch) do not.
    if (lines_before == 0 || e.kind() != vcd::ParseError::Kind::Syntax) return e;
    const std::string text = e.text();
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos) return e;
    const std::string_view digits = std::string_view(text).substr(at + marker.size());
    if (digits.empty() || digits.size() > 19) return e;
    std::uint64_t line = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return e;
        line = line * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return vcd::ParseError::syntax(text.substr(0, at + marker.size()) + std::to_string(line + lines_before));
}

}  // namespace wavescan::scan
