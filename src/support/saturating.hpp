// Counters that stick at their maximum instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace wavescan::support {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// Returns a + b, or the largest u64 when the sum overflows.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? u64_max : r;
}

// Returns a + 1, or the largest u64 when a already is it.
constexpr std::uint64_t saturating_inc(std::uint64_t a) noexcept {
    return a == u64_max ? a : a + 1;
}

}  // namespace wavescan::support
