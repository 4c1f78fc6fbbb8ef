#include "scan/error_lines.hpp"

#include <string>
#include <string_view>

namespace wavescan::scan {

support::IoError shift_error_line(support::IoError e, std::uint64_t lines_before) {
    constexpr std::string_view marker = " at line ";
    // Only the parser's own syntax errors carry a line; an OS error or the
    // generation mismatch has a text of another source.
    if (lines_before == 0 || e.kind() != support::IoKind::InvalidData || e.os_code() != 0 ||
        e.is_generation_mismatch()) {
        return e;
    }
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
    return support::IoError::with_message(e.kind(), text.substr(0, at + marker.size()) +
                                                        std::to_string(line + lines_before));
}

}  // namespace wavescan::scan
