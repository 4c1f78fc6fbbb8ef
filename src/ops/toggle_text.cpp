#include "ops/toggle_text.hpp"

#include <cmath>
#include <cstring>

namespace wavescan::ops {

void append_toggle_text(const values::ValueView& v, std::uint32_t width, std::string& out) {
    if (v.kind == values::ValueKind::Binary && width >= 2) {
        out += "0x";
        support::append_hex(v.number, static_cast<std::size_t>(hex_digits_for_width(width)), out);
        return;
    }
    values::append_display_text(v, out);
}

bool same_toggle_text_slow(const values::ValueView& a, const values::ValueView& b, std::uint32_t width) {
    if (a.kind == values::ValueKind::Real && b.kind == values::ValueKind::Real) {
        // The shortest text tells every value apart, zero from negative
        // zero too, and writes every NaN alike.
        if (std::isnan(a.real) || std::isnan(b.real)) return std::isnan(a.real) && std::isnan(b.real);
        return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
    }
    // A number against a text: the number's text is "0x" and hexadecimal
    // digits at widths of 2 and more, else decimal digits; a text unlike
    // that differs without writing the number's.
    const values::ValueView* text = a.is_text() ? &a : b.is_text() ? &b : nullptr;
    const values::ValueView* number = a.kind == values::ValueKind::Binary ? &a : b.kind == values::ValueKind::Binary ? &b : nullptr;
    if (text && number) {
        const std::string_view t = text->text;
        if (width >= 2 ? !t.starts_with("0x") : (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos)) {
            return false;
        }
    }
    std::string x, y;
    append_toggle_text(a, width, x);
    append_toggle_text(b, width, y);
    return x == y;
}

}  // namespace wavescan::ops
