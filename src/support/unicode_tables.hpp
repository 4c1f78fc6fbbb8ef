// Unicode case tables behind the text helpers in support/unicode.hpp.
#pragma once

#include <cstdint>
#include <span>

namespace wavescan::support::unicode_tables {

// Code points first, first + stride, ..., last, each lower-casing to itself plus delta.
struct LowerRun {
    char32_t first;
    char32_t last;
    std::uint32_t stride;
    std::int32_t delta;
};

// A code point whose lower-case form is several code points.
struct LowerMulti {
    char32_t code_point;
    std::uint32_t length;
    char32_t lower[3];
};

// The code points first..last, both included.
struct CodeRange {
    char32_t first;
    char32_t last;
};

// Single code point lower-case mappings, sorted and non-overlapping.
extern const std::span<const LowerRun> lower_runs;
// Lower-case mappings to more than one code point, sorted by code point.
extern const std::span<const LowerMulti> lower_multi;
// Code points that count as cased where str.lower places a final sigma.
extern const std::span<const CodeRange> cased;
// Code points that str.lower skips as case-ignorable when placing a final sigma.
extern const std::span<const CodeRange> case_ignorable;

}  // namespace wavescan::support::unicode_tables
