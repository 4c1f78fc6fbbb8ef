#include "ops/compare/rules.hpp"

#include <cstring>

#include "support/saturating.hpp"
#include "support/unicode.hpp"

namespace wavescan::ops {

using values::ValueKind;
using values::ValueView;
using support::err;

namespace {

// Returns the digit that extends a vector value on the left: 0 before a
// leading 0 or 1, x before x, z before z; 0 (none) before any other digit.
char extension_of(char first) {
    switch (first) {
        case '0':
        case '1': return '0';
        case 'x': return 'x';
        case 'z': return 'z';
        default: return 0;
    }
}

// Returns whether two vector digit texts (lower-cased) are equal once the
// shorter is extended on the left to the length of the longer. Extending
// both further, to any declared width, adds the same digits to both and
// decides nothing more.
bool extended_equal(std::string_view a, std::string_view b) {
    if (a.size() == b.size()) return a == b;
    const std::string_view shorter = a.size() < b.size() ? a : b;
    const std::string_view longer = a.size() < b.size() ? b : a;
    const char pad = extension_of(shorter.front());
    if (pad == 0) return false;
    const std::size_t extra = longer.size() - shorter.size();
    for (std::size_t i = 0; i < extra; ++i) {
        if (longer[i] != pad) return false;
    }
    return longer.substr(extra) == shorter;
}

// Returns whether the vector digits t, extended with zeros on the left,
// write the number n.
bool digits_write(std::string_view t, support::u128 n) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == '0') ++i;
    if (t.size() - i > 128) return false;
    support::u128 v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] != '0' && t[i] != '1') return false;
        v = (v << 1) | static_cast<unsigned>(t[i] - '0');
    }
    return v == n;
}

}  // namespace

namespace {

// Returns whether v holds vector digits: a vector change's, or a scalar's
// single state. A string change's text never does, whatever it holds.
bool holds_digits(const ValueView& v) { return v.kind == ValueKind::Digits || v.kind == ValueKind::Scalar; }

}  // namespace

bool values_equal(const ValueView& a, const ValueView& b, LogicSides logic) {
    const bool vectors = logic.file1 && logic.file2;
    if (vectors && holds_digits(a) && holds_digits(b)) return extended_equal(a.text, b.text);
    if (a.kind == b.kind) {
        switch (a.kind) {
            case ValueKind::Binary: return a.number == b.number;
            case ValueKind::Real: return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
            case ValueKind::Digits:
            case ValueKind::Scalar:
            case ValueKind::String: return support::ascii_case_equal(a.text, b.text);
        }
    }
    if (a.is_text() && b.is_text()) return support::ascii_case_equal(a.text, b.text);
    // A number is a vector of 0 and 1 digits; other vector digits (an x or
    // z digit, more than 128 digits) equal it only as digits.
    if (vectors && a.kind == ValueKind::Binary && holds_digits(b)) return digits_write(b.text, a.number);
    if (vectors && b.kind == ValueKind::Binary && holds_digits(a)) return digits_write(a.text, b.number);
    return values::match_text(a) == values::match_text(b);
}

ValueView initial_value() {
    // Unknown as a vector of one x digit: it equals every all-x vector.
    ValueView v;
    v.kind = ValueKind::Digits;
    v.text = values::scalar_text('x');
    return v;
}

Mismatch mismatch_of(const support::SharedText& name, std::uint64_t time, const ValueView& a, const ValueView& b) {
    return {values::display_text(a), values::display_text(b), name, time, is_unknown(a) || is_unknown(b)};
}

support::Result<std::uint64_t, support::AppError> compare_signal(
    const support::SharedText& name, const values::PackedChanges& file1, const values::PackedChanges& file2,
    LogicSides logic, bool ignore_unknown, std::optional<std::uint64_t> max_mismatches,
    const scan::CallContext& context, std::vector<Mismatch>& out) {
    if (auto s = scan::poll_interrupt(context); !s) return err(s.take_error());
    values::HeldValue current1, current2;
    current1.assign(initial_value());
    current2.assign(initial_value());
    std::size_t at1 = 0, at2 = 0;
    values::PackedChanges::Change next1, next2;
    bool more1 = file1.read(at1, next1);
    bool more2 = file2.read(at2, next2);
    std::uint64_t recorded = 0;
    std::uint64_t applied = 0;
    // Counts an applied change; every 4096th is preceded by a check.
    auto apply = [&](values::HeldValue& current, const values::PackedChanges::Change& next) -> scan::CallStatus {
        applied = support::saturating_inc(applied);
        if (applied % 4096 == 0) {
            if (auto s = scan::poll_interrupt(context); !s) return s;
        }
        current.assign(next);
        return {};
    };
    while (more1 || more2) {
        std::uint64_t t = UINT64_MAX;
        if (more1) t = next1.time;
        if (more2 && next2.time < t) t = next2.time;
        for (; more1 && next1.time == t; more1 = file1.read(at1, next1)) {
            if (auto s = apply(current1, next1); !s) return err(s.take_error());
        }
        for (; more2 && next2.time == t; more2 = file2.read(at2, next2)) {
            if (auto s = apply(current2, next2); !s) return err(s.take_error());
        }
        const ValueView a = current1.view();
        const ValueView b = current2.view();
        const bool unknown = is_unknown(a) || is_unknown(b);
        if (ignore_unknown && unknown) continue;
        if (values_equal(a, b, logic)) continue;
        if (auto s = scan::check_interrupt(context); !s) return err(s.take_error());
        out.push_back(mismatch_of(name, t, a, b));
        ++recorded;
        if (max_mismatches && recorded >= *max_mismatches) break;
    }
    return recorded;
}

}  // namespace wavescan::ops
