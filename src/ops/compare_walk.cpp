#include "ops/compare_walk.hpp"

#include <cstring>

#include "support/saturating.hpp"
#include "support/unicode.hpp"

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

bool values_equal(const QueryValue& a, const QueryValue& b) {
    if (a.index() != b.index()) return query::match_text(a) == query::match_text(b);
    switch (a.index()) {
        case Integer: return std::get<Integer>(a) == std::get<Integer>(b);
        case Real: {
            const double x = std::get<Real>(a), y = std::get<Real>(b);
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: return support::ascii_case_equal(std::get<Text>(a), std::get<Text>(b));
    }
}

support::Result<std::uint64_t, query::QueryError> compare_signal(
    const support::SharedText& name, const std::vector<TimedValue>& file1, const std::vector<TimedValue>& file2,
    bool ignore_unknown, std::optional<std::uint64_t> max_mismatches, const query::QueryContext& context,
    std::vector<Mismatch>& out) {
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
        if (values_equal(current1, current2)) continue;
        if (auto s = query::check_interrupt(context); !s) return err(s.take_error());
        out.push_back({current1, current2, name, t, unknown});
        ++recorded;
        if (max_mismatches && recorded >= *max_mismatches) break;
    }
    return recorded;
}

}  // namespace wavescan::ops
