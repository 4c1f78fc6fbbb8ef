#include "ops/compare_walk.hpp"

#include <cstring>

#include "support/saturating.hpp"
#include "support/unicode.hpp"
#include "vcd/byte_classes.hpp"

namespace wavescan::ops {

using query::Integer;
using query::QueryValue;
using query::Real;
using query::Text;
using support::err;

bool is_unknown(const QueryValue& v) {
    if (v.index() != Text) return false;
    const std::string& t = std::get<Text>(v);
    return t.size() == 1 && (t[0] == 'x' || t[0] == 'X' || t[0] == 'z' || t[0] == 'Z');
}

namespace {

// Returns whether every byte of t is a logic value digit (0, 1, x, z or a
// nine-state letter, either case) and there is at least one.
bool is_logic_text(std::string_view t) {
    if (t.empty()) return false;
    for (const char c : t) {
        if (!(vcd::detail::classes[static_cast<unsigned char>(c)] & (vcd::detail::kBinary | vcd::detail::kUnknown))) {
            return false;
        }
    }
    return true;
}

// Returns the digit that extends a vector value on the left: 0 before a
// leading 0 or 1, x before x, z before z; 0 (none) before any other digit.
char extension_of(char first) {
    switch (first) {
        case '0':
        case '1': return '0';
        case 'x':
        case 'X': return 'x';
        case 'z':
        case 'Z': return 'z';
        default: return 0;
    }
}

// Returns whether two vector texts are equal once the shorter is extended
// on the left to the length of the longer. Extending both further, to any
// declared width, adds the same digits to both and decides nothing more.
bool extended_equal(std::string_view a, std::string_view b) {
    if (a.size() == b.size()) return support::ascii_case_equal(a, b);
    if (!is_logic_text(a) || !is_logic_text(b)) return false;
    const std::string_view shorter = a.size() < b.size() ? a : b;
    const std::string_view longer = a.size() < b.size() ? b : a;
    const char pad = extension_of(shorter.front());
    if (pad == 0) return false;
    const std::size_t extra = longer.size() - shorter.size();
    for (std::size_t i = 0; i < extra; ++i) {
        if ((longer[i] | 0x20) != pad) return false;
    }
    return support::ascii_case_equal(longer.substr(extra), shorter);
}

// Returns whether the vector text t, extended with zeros on the left, has
// the binary digits of n.
bool binary_text_equals(std::string_view t, support::u128 n) {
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

bool values_equal(const QueryValue& a, const QueryValue& b, LogicSides logic) {
    const bool vectors = logic.file1 && logic.file2;
    if (a.index() != b.index()) {
        // An integer is a vector of 0 and 1 digits; any other vector text
        // (an x or z digit, more than 128 digits) equals it only as digits.
        if (vectors && a.index() == Integer && b.index() == Text && is_logic_text(std::get<Text>(b))) {
            return binary_text_equals(std::get<Text>(b), std::get<Integer>(a));
        }
        if (vectors && b.index() == Integer && a.index() == Text && is_logic_text(std::get<Text>(a))) {
            return binary_text_equals(std::get<Text>(a), std::get<Integer>(b));
        }
        return query::match_text(a) == query::match_text(b);
    }
    switch (a.index()) {
        case Integer: return std::get<Integer>(a) == std::get<Integer>(b);
        case Real: {
            const double x = std::get<Real>(a), y = std::get<Real>(b);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default:
            if (vectors) return extended_equal(std::get<Text>(a), std::get<Text>(b));
            return support::ascii_case_equal(std::get<Text>(a), std::get<Text>(b));
    }
}

support::Result<std::uint64_t, query::QueryError> compare_signal(
    const support::SharedText& name, const std::vector<TimedValue>& file1, const std::vector<TimedValue>& file2,
    LogicSides logic, bool ignore_unknown, std::optional<std::uint64_t> max_mismatches,
    const query::QueryContext& context, std::vector<Mismatch>& out) {
    if (auto s = query::poll_interrupt(context); !s) return err(s.take_error());
    QueryValue current1 = std::string("x");
    QueryValue current2 = std::string("x");
    std::size_t i = 0, j = 0;
    std::uint64_t recorded = 0;
    std::uint64_t applied = 0;
    // Counts an applied change; every 4096th is preceded by a check.
    auto apply = [&](QueryValue& current, const QueryValue& next) -> query::QueryStatus {
        applied = support::saturating_inc(applied);
        if (applied % 4096 == 0) {
            if (auto s = query::poll_interrupt(context); !s) return s;
        }
        current = next;
        return {};
    };
    while (i < file1.size() || j < file2.size()) {
        std::uint64_t t = UINT64_MAX;
        if (i < file1.size()) t = file1[i].time;
        if (j < file2.size() && file2[j].time < t) t = file2[j].time;
        for (; i < file1.size() && file1[i].time == t; ++i) {
            if (auto s = apply(current1, file1[i].value); !s) return err(s.take_error());
        }
        for (; j < file2.size() && file2[j].time == t; ++j) {
            if (auto s = apply(current2, file2[j].value); !s) return err(s.take_error());
        }
        const bool unknown = is_unknown(current1) || is_unknown(current2);
        if (ignore_unknown && unknown) continue;
        if (values_equal(current1, current2, logic)) continue;
        if (auto s = query::check_interrupt(context); !s) return err(s.take_error());
        out.push_back({current1, current2, name, t, unknown});
        ++recorded;
        if (max_mismatches && recorded >= *max_mismatches) break;
    }
    return recorded;
}

}  // namespace wavescan::ops
