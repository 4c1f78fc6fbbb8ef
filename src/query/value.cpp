#include "query/value.hpp"

#include <charconv>
#include <cmath>

#include "support/unicode.hpp"

namespace wavescan::query {

void append_real_text(double d, std::string& out) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    // The shortest fixed-notation text that reads back as d; a double's
    // fixed form has at most 309 integer digits and 1074 fraction digits.
    char buf[1100];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_display_text(const QueryValue& v, std::string& out) {
    switch (v.index()) {
        case Integer: support::append_decimal(std::get<Integer>(v), out); break;
        case Real: append_real_text(std::get<Real>(v), out); break;
        default: out += std::get<Text>(v); break;
    }
}

std::string display_text(const QueryValue& v) {
    std::string s;
    append_display_text(v, s);
    return s;
}

std::string match_text(const QueryValue& v) {
    if (v.index() == Text) return support::to_lower_full(std::get<Text>(v));
    return display_text(v);
}

}  // namespace wavescan::query
