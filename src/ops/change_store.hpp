// The changes compare holds for every compared signal of one file, kept in
// 32 bytes each: a change of compare's whole window stays in memory until
// its signal is walked, so the size of one change decides how large a
// comparison fits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/compare_walk.hpp"
#include "query/value.hpp"

namespace wavescan::ops {

// Holds the changes of several signals, each list in file order.
class ChangeStore {
public:
    // Creates empty lists for signal_count signals.
    explicit ChangeStore(std::size_t signal_count) : lists_(signal_count) {}

    // Appends a change to the list of signal.
    void append(std::size_t signal, std::uint64_t time, const query::QueryValue& value);

    // Returns the changes of signal as values, and frees them here.
    std::vector<TimedValue> take(std::size_t signal);

    // Returns the number of changes held for signal.
    std::size_t size(std::size_t signal) const { return lists_[signal].size(); }

private:
    // One change: a time and a value. Texts of up to 16 bytes live inside;
    // longer ones in texts_.
    struct Stored {
        std::uint64_t time;
        std::uint64_t low;   // integer low word, real bits, text bytes or texts_ offset
        std::uint64_t high;  // integer high word or text bytes
        std::uint32_t length;
        std::uint8_t kind;
    };
    static_assert(sizeof(Stored) == 32);

    enum : std::uint8_t { IntegerValue, RealValue, InlineText, PooledText };

    std::vector<std::vector<Stored>> lists_;
    std::string texts_;  // long texts, back to back
};

}  // namespace wavescan::ops
