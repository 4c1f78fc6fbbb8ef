// Values and change commands written briefly, for the tests of the value
// model, toggle texts and compare's rules. Texts are borrowed: pass
// literals or strings that outlive the value.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "values/value.hpp"
#include "support/uint128.hpp"
#include "vcd/command.hpp"
#include "vcd/parser.hpp"

namespace wavescan_test_values {

using wavescan::values::ValueKind;
using wavescan::values::ValueView;
using wavescan::support::u128;

// A number: a vector change of only 0 and 1 digits.
inline ValueView I(u128 v) {
    ValueView out;
    out.kind = ValueKind::Binary;
    out.number = v;
    return out;
}

inline ValueView R(double v) {
    ValueView out;
    out.kind = ValueKind::Real;
    out.real = v;
    return out;
}

// A string change's text.
inline ValueView S(std::string_view text) {
    ValueView out;
    out.kind = ValueKind::String;
    out.text = text;
    return out;
}

// Vector digits other than a number's (lower-cased as a scan gives them).
inline ValueView D(std::string_view digits) {
    ValueView out;
    out.kind = ValueKind::Digits;
    out.text = digits;
    return out;
}

// A scalar change's state, lower-cased as a scan gives it.
inline ValueView C(char state) {
    ValueView out;
    out.kind = ValueKind::Scalar;
    out.text = wavescan::values::scalar_text(state);
    return out;
}

// Returns the kind and content of v, a real's bits included, so that two
// values print equal only when they are.
inline std::string render(const ValueView& v) {
    switch (v.kind) {
        case ValueKind::Scalar: return "scalar:" + std::string(v.text);
        case ValueKind::Binary: return "binary:" + wavescan::support::to_decimal(v.number);
        case ValueKind::Digits: return "digits:" + std::string(v.text);
        case ValueKind::String: return "string:" + std::string(v.text);
        case ValueKind::Real: {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v.real, sizeof bits);
            return "real:" + wavescan::values::display_text(v) + ":" + std::to_string(bits);
        }
    }
    return "?";
}

inline wavescan::vcd::Command scalar_change(char state) {
    wavescan::vcd::Command c;
    c.kind = wavescan::vcd::CommandKind::ScalarChange;
    c.scalar = state;
    return c;
}

// Returns a copy of text that lives as long as the tests, followed by the
// padding a parser's buffer keeps after every value (binary digits are read
// eight bytes at a time).
inline wavescan::vcd::PaddedText in_parser_buffer(std::string_view text) {
    static std::mutex mutex;
    static std::deque<wavescan::vcd::PaddedCopy> kept;
    const std::lock_guard lock(mutex);
    return kept.emplace_back(text).text();
}

// A vector change; binary as the parser marks it: every digit 0 or 1.
inline wavescan::vcd::Command vector_change(std::string_view digits) {
    wavescan::vcd::Command c;
    c.kind = wavescan::vcd::CommandKind::VectorChange;
    c.text = in_parser_buffer(digits);
    c.binary = digits.find_first_not_of("01") == std::string_view::npos;
    return c;
}

inline wavescan::vcd::Command real_change(double value) {
    wavescan::vcd::Command c;
    c.kind = wavescan::vcd::CommandKind::RealChange;
    c.real = value;
    return c;
}

inline wavescan::vcd::Command string_change(std::string_view text) {
    wavescan::vcd::Command c;
    c.kind = wavescan::vcd::CommandKind::StringChange;
    c.text = in_parser_buffer(text);
    return c;
}

}  // namespace wavescan_test_values
