#include "vcd/id_code.hpp"

namespace wavescan::vcd {

namespace {
constexpr std::uint64_t radix = 94;
}

const char* id_code_error_text(IdCodeError e) {
    switch (e) {
        case IdCodeError::None: return "";
        case IdCodeError::Empty: return "ID cannot be empty";
        case IdCodeError::InvalidChars: return "invalid characters in ID";
        case IdCodeError::TooLong: return "ID too long";
    }
    return "";
}

IdCodeError parse_id_code(std::string_view text, std::uint64_t& code) {
    if (text.empty()) return IdCodeError::Empty;
    std::uint64_t r = 0;
    // Walk from the last character, which is the most significant; checks
    // happen in that order, so an overflow can be found before a bad
    // character nearer the front.
    for (std::size_t i = text.size(); i-- > 0;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < '!' || c > '~') return IdCodeError::InvalidChars;
        const std::uint64_t digit = c - '!' + 1u;
        if (__builtin_mul_overflow(r, radix, &r) || __builtin_add_overflow(r, digit, &r)) {
            return IdCodeError::TooLong;
        }
    }
    code = r - 1;
    return IdCodeError::None;
}

std::string format_id_code(std::uint64_t code) {
    std::string s;
    std::uint64_t i = code;
    for (;;) {
        s.push_back(static_cast<char>('!' + i % radix));
        if (i < radix) break;
        i = i / radix - 1;
    }
    return s;
}

}  // namespace wavescan::vcd
