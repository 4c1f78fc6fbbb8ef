/*
 * Turns the text a caller searches for into comparison forms once, then tests each change against
 * them. target_match_text normalises numbers and plain text, and parse goes on from its result: a
 * literal becomes bits, and the bits become either a decimal text or a digit pattern that no
 * longer depends on width. At most one of pattern_ and number_ is set, and that steers the tests
 * of scalars and vectors, while reals follow their own mode. Matching leaves the target unchanged,
 * so the chunks of a scan can share one as long as each brings its own scratch string.
 */
#include "ops/find_target.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "values/value.hpp"

#include "support/uint128.hpp"
#include "support/unicode.hpp"

namespace wavescan::ops {

namespace {

// Reads an optional '+' then one or more digits of the radix, within 128 bits.
std::optional<support::u128> parse_u128(std::string_view s, unsigned radix) {
    // One sign is dropped, so "+7" reads as 7, while "+" alone is left empty and "++7" fails at
    // the second sign.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    support::u128 v = 0;
    const support::u128 max = ~support::u128{0};
    for (const char c : s) {
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (radix == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        // Tested before the multiplication, which could wrap: v * radix + d stays within max
        // exactly while v <= (max - d) / radix, with the division rounding down.
        if (d >= radix || v > (max - d) / radix) return std::nullopt;
        v = v * radix + d;
    }
    return v;
}

}  // namespace

// Hexadecimal is tried first, since the decimal reader fails at the x. "0x1F" gives "31" and "007"
// gives "7"; "0xzz" or a number past 128 bits fails both readers and comes back as lower-cased
// text.
std::string target_match_text(std::string_view value) {
    std::string lowered = support::to_lower_full(support::trim_unicode_whitespace(value));
    std::optional<support::u128> number;
    if (lowered.size() >= 2 && lowered.compare(0, 2, "0x") == 0) number = parse_u128(std::string_view(lowered).substr(2), 16);
    if (!number) number = parse_u128(lowered, 10);
    if (number) return support::to_decimal(*number);
    return lowered;
}

namespace {

// Returns the digits that stand for the same vector at any width: the
// shortest text that extends to digits, led by 0 before a leading 0 or 1,
// by x or z before x or z.
std::string_view shortest_digits(std::string_view digits) {
    if (digits.empty()) return digits;
    const char first = digits.front();
    // A leading 1 is extended with 0, while 0, x and z are extended with themselves.
    const char pad = first == '1' ? '0' : first;
    if (pad != '0' && pad != 'x' && pad != 'z') return digits;
    // The last digit of a run stays, so "000" becomes "0" and "xx01" becomes "x01". A 0 before an
    // x stays too: "00x1" becomes "0x1", since "x1" would extend with x. "0011" becomes "11".
    std::size_t i = 0;
    while (i + 1 < digits.size() && digits[i] == pad && digits[i + 1] == pad) ++i;
    // A run of zeros before a 1 goes whole: the 1 leads alone.
    if (pad == '0' && i + 1 < digits.size() && digits[i] == '0' && digits[i + 1] == '1') ++i;
    return digits.substr(i);
}

// A Verilog literal's bits, most significant first (0, 1, x, z), or why it
// is malformed; text is lower-cased, written as the caller wrote it.
support::Result<std::string, std::string> literal_bits(std::string_view text, std::size_t quote,
                                                       std::string_view written) {
    const auto bad = [&] { return support::err(std::string("invalid Verilog literal: ") + std::string(written)); };
    std::optional<std::uint64_t> size;
    if (quote != 0) {
        const auto parsed = parse_u128(text.substr(0, quote), 10);
        // The width runs from 1 to 1048576 bits; the upper bound also caps the padding inserted at
        // the end.
        if (!parsed || *parsed == 0 || *parsed > (1u << 20)) return bad();
        size = static_cast<std::uint64_t>(*parsed);
    }
    std::size_t at = quote + 1;
    // The sign mark is passed over and does not affect the bits: 4'sb1 reads as 4'b1.
    if (at < text.size() && text[at] == 's') ++at;
    if (at >= text.size()) return bad();
    const char base = text[at++];
    std::string digits;
    for (const char c : text.substr(at)) {
        if (c != '_') digits.push_back(c == '?' ? 'z' : c);
    }
    if (digits.empty()) return bad();
    std::string bits;
    if (base == 'd') {
        // In decimal, x or z must stand alone and gives a single bit, which the size then extends:
        // 4'dx becomes xxxx.
        if (digits == "x" || digits == "z") {
            bits = digits;
        } else {
            const auto number = parse_u128(digits, 10);
            // parse_u128 accepts a leading plus, which is no digit of a literal, so 'd+5 is turned
            // down here.
            if (!number || digits.front() == '+') return bad();
            // Bits come out lowest first, hence the reversal: 12 is gathered as 0011 and turned
            // into 1100. Zero never enters the loop and gets its one digit afterwards.
            for (support::u128 v = *number; v != 0; v >>= 1) bits.push_back(static_cast<char>('0' + (v & 1)));
            if (bits.empty()) bits.push_back('0');
            std::reverse(bits.begin(), bits.end());
        }
    } else {
        const unsigned width = base == 'b' ? 1 : base == 'o' ? 3 : base == 'h' ? 4 : 0;
        if (width == 0) return bad();
        for (const char c : digits) {
            // An x or z fills all the bits of its digit: 'hx3 gives xxxx0011.
            if (c == 'x' || c == 'z') {
                bits.append(width, c);
                continue;
            }
            unsigned d = 0;
            if (c >= '0' && c <= '9') {
                d = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<unsigned>(c - 'a' + 10);
            } else {
                return bad();
            }
            // Turns down digits too large for the base, such as 2 in binary or 8 in octal.
            if (d >= (1u << width)) return bad();
            for (unsigned b = width; b-- > 0;) bits.push_back(static_cast<char>('0' + ((d >> b) & 1)));
        }
    }
    if (size) {
        // The low bits count; a shorter value extends on the left.
        if (bits.size() > *size) {
            bits.erase(0, bits.size() - *size);
        } else {
            // 4'b1 becomes 0001 and 4'bx becomes xxxx. Each base has produced at least one bit by
            // now, so front() is valid.
            const char pad = bits.front() == '1' ? '0' : bits.front();
            bits.insert(0, *size - bits.size(), pad);
        }
    }
    return bits;
}

}  // namespace

// Settles text_ first, then pattern_ or number_, then how reals match; the later steps read what
// the earlier ones stored. 8'h03 ends with text "3" and number 3, 4'b1x0z with pattern "1x0z". A
// malformed literal is the only failure; other text is a valid target.
support::Result<FindTarget, std::string> FindTarget::parse(std::string_view value) {
    FindTarget target;
    target.text_ = target_match_text(value);
    const std::string& text = target.text_;
    // A quote after a size, or after nothing and before a base, is a
    // Verilog literal; b and vector digits, a value as a dump writes it.
    std::size_t quote = text.find('\'');
    bool literal = false;
    if (quote != std::string::npos && text.find_first_not_of("0123456789") == quote) {
        literal = quote != 0 || (quote + 1 < text.size() && std::string_view("bodhs").find(text[quote + 1]) !=
                                                                  std::string_view::npos);
    }
    std::string vector_text;
    if (!literal && text.size() >= 2 && text.front() == 'b' && text.find_first_not_of("01xz_", 1) == std::string::npos) {
        // With a quote in front, b011 goes through literal_bits as the unsized literal 'b011.
        vector_text = "'" + text;
        quote = 0;
        literal = true;
    }
    if (literal) {
        auto bits = literal_bits(vector_text.empty() ? std::string_view(text) : std::string_view(vector_text), quote,
                                 support::trim_unicode_whitespace(value));
        if (!bits) return support::err(bits.take_error());
        const std::string& digits = bits.value();
        if (digits.find_first_of("xz") == std::string::npos) {
            const std::string_view significant = shortest_digits(digits);
            // What counts is the significant bits, not the declared width: 200'h3 still becomes
            // "3". Wider values stay digits.
            if (significant.size() <= 128) {
                target.text_ = support::to_decimal(values::binary_value(significant));
            } else {
                target.pattern_ = std::string(significant);
                target.text_ = digits;
            }
        } else {
            target.pattern_ = std::string(shortest_digits(digits));
            target.text_ = digits;
        }
    }
    target.number_ = parse_u128(target.text_, 10);
    if (target.number_ && support::to_decimal(*target.number_) != target.text_) target.number_.reset();
    // A real matches by value where the target, as written, reads as a
    // decimal number ("21.750", "1e3", "+0"), every NaN where it is "nan",
    // and otherwise by its text ("0x1f" finds 31, "0x0" finds 0 but not -0).
    if (target.text_ == "nan") {
        target.real_ = RealMatch::NaN;
        return target;
    }
    // With a digit pattern real_ stays at Never, so no real change matches.
    if (!target.pattern_.empty()) return target;
    const std::string written = support::to_lower_full(support::trim_unicode_whitespace(value));
    std::string_view decimal = written;
    // std::from_chars does not accept a leading plus.
    if (!decimal.empty() && decimal.front() == '+') decimal.remove_prefix(1);
    double d = 0;
    const auto parsed = std::from_chars(decimal.data(), decimal.data() + decimal.size(), d);
    // The whole text must be consumed: reading stops at the x of 0x1f and at the quote of 8'h03,
    // so both are matched by text, as is a number outside the range of double.
    if (!decimal.empty() && parsed.ec == std::errc() && parsed.ptr == decimal.data() + decimal.size() &&
        !std::isnan(d)) {
        target.real_ = RealMatch::Value;
        target.real_value_ = d;
    } else {
        target.real_ = RealMatch::Text;
    }
    return target;
}

// Without a pattern the digits must equal text_ over their full length. With one, shortest forms
// are compared, so 8'bx01 finds both x01 and xxx01.
bool FindTarget::matches_digits(std::string_view digits) const {
    if (pattern_.empty()) return digits.size() == text_.size() && support::ascii_case_equal(digits, text_);
    // Lower-cased digits compare as the pattern: their shortest form.
    std::string lowered(digits);
    for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return shortest_digits(lowered) == pattern_;
}

bool FindTarget::matches_string(std::string_view text, std::string& scratch) const {
    bool ascii = true;
    for (const char c : text) ascii &= static_cast<unsigned char>(c) < 0x80;
    // ASCII text is compared in place. Other text gets the same full lower-casing as the target,
    // which can change its length in bytes, so no size test comes first.
    if (ascii) return text.size() == text_.size() && support::ascii_case_equal(text, text_);
    scratch.clear();
    support::append_lower_full(text, scratch);
    return scratch == text_;
}

bool FindTarget::matches(const vcd::Command& change, std::string& scratch) const {
    switch (change.kind) {
        case vcd::CommandKind::ScalarChange:
            if (!pattern_.empty()) return matches_digits(values::scalar_text(change.scalar));
            return text_.size() == 1 && text_[0] == values::scalar_text(change.scalar)[0];
        case vcd::CommandKind::VectorChange:
            if (change.binary && change.text.size() <= 128) {
                // Comparing numbers makes leading zeros irrelevant: 0011 matches 3. A target
                // without number_ cannot match here, since a pattern holds x, z or more than 128
                // significant bits.
                return number_ && values::binary_value_in_buffer(change.text) == *number_;
            }
            // Vector digits are ASCII.
            return matches_digits(change.text);
        case vcd::CommandKind::RealChange:
            switch (real_) {
                case RealMatch::Never: return false;
                case RealMatch::NaN: return std::isnan(change.real);
                // Exact equality without tolerance, under which 0 and -0 are the same.
                case RealMatch::Value: return change.real == real_value_;
                case RealMatch::Text:
                    scratch.clear();
                    values::append_real_text(change.real, scratch);
                    return scratch == text_;
            }
            return false;
        case vcd::CommandKind::StringChange: return matches_string(change.text, scratch);
        default: return false;
    }
}

}  // namespace wavescan::ops
