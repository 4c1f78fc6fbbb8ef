/*
 * Relaxed order is enough for the shared counter, since draws need distinct numbers and order no
 * other memory.
 */
#include "opened/generation.hpp"

#include "support/internal_failure.hpp"

namespace wavescan::opened {

std::uint64_t GenerationCounter::draw() {
    const std::uint64_t g = next_.fetch_add(1, std::memory_order_relaxed);
    if (g == UINT64_MAX) support::fail_internal("VCD generation identifier space exhausted");
    return g;
}

GenerationCounter& process_generations() {
    // Built on first use, which C++ makes thread-safe.
    static GenerationCounter counter;
    return counter;
}

}  // namespace wavescan::opened
