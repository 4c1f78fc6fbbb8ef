// The process-wide generation counter: every opened source draws a number.
#pragma once

#include <atomic>
#include <cstdint>

namespace wavescan::opened {

// Hands out generation numbers 1, 2, 3, ... atomically.
class GenerationCounter {
public:
    explicit GenerationCounter(std::uint64_t first = 1) : next_(first) {}
    // Returns the next generation; the last u64 value is an internal failure.
    std::uint64_t draw();

private:
    std::atomic<std::uint64_t> next_;
};

// Returns the counter shared by the whole process.
GenerationCounter& process_generations();

}  // namespace wavescan::opened
