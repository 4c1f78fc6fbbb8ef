// The compact store of compare's changes gives back exactly what it took.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ops/change_store.hpp"

namespace {

using wavescan::ops::ChangeStore;
using wavescan::query::QueryValue;
using wavescan::support::u128;

// Reals are compared by their bytes, since == would call a NaN unequal to itself and 0.0 equal to
// -0.0. Checking the kinds first keeps std::get<double>(b) from throwing.
bool same(const QueryValue& a, const QueryValue& b) {
    if (a.index() != b.index()) return false;
    if (a.index() == wavescan::query::Real) {
        const double x = std::get<double>(a), y = std::get<double>(b);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

TEST(ChangeStore, EveryKindAndTextLengthRoundTrips) {
    std::vector<QueryValue> values{
        u128{0},
        u128{5},
        ~u128{0},
        (u128{1} << 64) | 7,
        0.0,
        -0.0,
        2.5,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::quiet_NaN(),
    };
    for (const std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 64, 300}) {
        std::string text;
        // The letters repeat only every 26 bytes, so a shifted or cut text compares unequal.
        for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
        values.emplace_back(text);
    }
    // The explicit length 4 keeps the zero byte and the z; without it the string would end after
    // two bytes.
    values.emplace_back(std::string("\xce\xa3\0z", 4));  // non-ASCII and a zero byte

    ChangeStore store(2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Neighbouring values go to different signals, so the two lists grow interleaved.
        store.append(i % 2, 100 + i, values[i]);
    }
    for (std::size_t signal = 0; signal < 2; ++signal) {
        const auto taken = store.take(signal);
        // Signal 0 gets the extra value when the count is odd; the 20 values here split 10 and 10.
        ASSERT_EQ(taken.size(), (values.size() + 1 - signal) / 2);
        for (std::size_t j = 0; j < taken.size(); ++j) {
            // Undoes the i % 2 split: signal 1, j 3 is value 7, stored at time 107.
            const std::size_t i = signal + 2 * j;
            EXPECT_EQ(taken[j].time, 100 + i);
            EXPECT_TRUE(same(taken[j].value, values[i])) << "value " << i;
        }
        EXPECT_EQ(store.size(signal), 0u);  // taken lists are freed
    }
}

}  // namespace
