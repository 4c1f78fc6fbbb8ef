/*
 * Makes the output texts of change values and packs values into PackedChanges. The display text is
 * the base form: the match text reuses it for numbers and reals, and lower-cases texts by the full
 * Unicode mapping. Packing first makes room for the largest record possible, then writes a time
 * record if the time moved on, then the tagged value, and advances the size last. The header's
 * inline add writes the same layout into the same buffer.
 */
#include "values/value.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "support/unicode.hpp"

namespace wavescan::values {

void append_real_text(double d, std::string& out) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest digits that read back as d, laid out without exponent.
    char buf[32];
    // The longest result has 24 characters, as in -1.7976931348623157e+308, so buf cannot
    // overflow.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    if (mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    digits.reserve(mantissa.size());
    for (const char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    // The value is 0.d1d2d3... times 10^(exponent + 1).
    const long point = static_cast<long>(exponent) + 1;
    const long n = static_cast<long>(digits.size());
    // Three layouts, by where the point falls: 1.5e-03 has point -2 and gives 0.0015; 1.5e+03 has
    // point 4 past its 2 digits and gives 1500; 1.25e+01 has point 2 and gives 12.5.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
}

namespace {

char lower_ascii(char c) { return detail::lower_table[static_cast<unsigned char>(c)]; }

}  // namespace

ValueView view_of_digits(const vcd::Command& change, std::string& scratch) {
    ValueView v;
    v.kind = ValueKind::Digits;
    v.text = change.text;
    for (const char c : change.text) {
        if (c >= 'A' && c <= 'Z') {
            // Only a capital costs a copy. The view then borrows scratch, so it holds only until
            // scratch is next changed; otherwise it borrows the command's text.
            scratch.assign(change.text);
            for (char& d : scratch) d = lower_ascii(d);
            v.text = scratch;
            break;
        }
    }
    return v;
}

void append_display_text(const ValueView& v, std::string& out) {
    switch (v.kind) {
        case ValueKind::Binary: support::append_decimal(v.number, out); return;
        case ValueKind::Real: append_real_text(v.real, out); return;
        default: out += v.text; return;
    }
}

std::string display_text(const ValueView& v) {
    std::string s;
    append_display_text(v, s);
    return s;
}

void append_match_text(const ValueView& v, std::string& out) {
    if (v.is_text()) {
        support::append_lower_full(v.text, out);
    } else if (v.kind == ValueKind::Real && std::isnan(v.real)) {
        // Real texts compare case-insensitively too; "NaN" is the one with capitals.
        out += "nan";
    } else {
        append_display_text(v, out);
    }
}

std::string match_text(const ValueView& v) {
    std::string s;
    append_match_text(v, s);
    return s;
}

void PackedChanges::grow(std::size_t needed) {
    // Doubling keeps the copying cheap over many adds; needed wins when one long text exceeds
    // twice the capacity.
    const std::size_t capacity = std::max(needed, std::max<std::size_t>(capacity_ * 2, 4096));
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ != 0) std::memcpy(grown.get(), bytes_.get(), size_);
    // This frees the old block, so data pointers and views read from it earlier no longer hold.
    bytes_ = std::move(grown);
    capacity_ = capacity;
}

void PackedChanges::add(std::uint64_t time, std::uint32_t slot, const ValueView& value) {
    const std::size_t text = value.is_text() ? value.text.size() : 0;
    // The time goes before the change because read() applies a time record to the changes after
    // it.
    char* at = put_time(room(max_head + text), time);
    switch (value.kind) {
        case ValueKind::Scalar:
            at = put_head(at, Scalar, slot);
            *at++ = value.text[0];
            break;
        case ValueKind::Binary: at = put_number(at, slot, value.number); break;
        case ValueKind::Real: at = put(put_head(at, Real, slot), value.real); break;
        case ValueKind::Digits:
        case ValueKind::String:
            at = put(put_head(at, value.kind == ValueKind::Digits ? Digits : String, slot),
                     static_cast<std::uint32_t>(text));
            std::memcpy(at, value.text.data(), text);
            at += text;
            break;
    }
    // Set last, from where writing ended, so the unused part of the room asked for is not counted.
    size_ = static_cast<std::size_t>(at - bytes_.get());
}

}  // namespace wavescan::values
