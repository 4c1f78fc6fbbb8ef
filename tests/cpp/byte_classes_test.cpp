// The vector-digit scan against a byte-at-a-time reading of the same bytes.
#include "vcd/byte_classes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using wavescan::vcd::detail::classes;
using wavescan::vcd::detail::kSpace;
using wavescan::vcd::detail::scan_vector_digits;

// The scan one byte at a time: where the run of digits stops and what it held.
struct Expected {
    std::size_t stop;
    unsigned seen;
};

Expected reference_scan(const std::string& bytes) {
    unsigned seen = 0;
    std::size_t i = 0;
    for (; i < bytes.size(); ++i) {
        const unsigned k = classes[static_cast<unsigned char>(bytes[i])];
        if (k == 0 || (k & kSpace)) break;
        seen |= k;
    }
    return {i, seen};
}

// The scan may stop early at one of the rarer nine-state digits (u, w, l, h,
// -), which its callers read on their own; otherwise it must stop where the
// byte-at-a-time reading stops, and report the classes of the bytes it passed.
void expect_same_as_reference(const std::string& bytes) {
    const Expected want = reference_scan(bytes);
    // An allocation of exactly these bytes, so that a load past the end is
    // an overflow the address sanitizer reports.
    const auto exact = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const auto got = scan_vector_digits(exact.get(), exact.get() + bytes.size());
    const auto stop = static_cast<std::size_t>(got.stop - exact.get());
    ASSERT_LE(stop, want.stop) << '"' << bytes << '"';
    if (stop < want.stop) {
        const char c = static_cast<char>(bytes[stop] | 0x20);
        ASSERT_TRUE(c == 'u' || c == 'w' || c == 'l' || c == 'h' || bytes[stop] == '-') << '"' << bytes << '"';
    }
    ASSERT_EQ(got.seen, reference_scan(bytes.substr(0, stop)).seen) << '"' << bytes << '"';
}

// Runs of every length up to 140 digits, around the 16- and 64-byte steps of
// the scan, ended by a separator, an unknown digit, an invalid byte or the
// end of the bytes, with or without more bytes behind.
TEST(ScanVectorDigits, EveryRunLengthAndEndingMatchesByteByByte) {
    std::uint64_t state = 12345;
    auto next_bit = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 63);
    };
    const std::vector<std::string> endings = {"", " ", "\t", "\n", "\r", "x", "Z", "u", "-", "2", "b", "\x80"};
    const std::vector<std::size_t> tails = {0, 3, 15, 16, 63, 64, 100};
    for (std::size_t length = 0; length <= 140; ++length) {
        std::string digits;
        for (std::size_t i = 0; i < length; ++i) digits.push_back(next_bit() ? '1' : '0');
        for (const std::string& ending : endings) {
            for (const std::size_t tail : tails) {
                expect_same_as_reference(digits + ending + std::string(tail, '1'));
                expect_same_as_reference(digits + ending + std::string(tail, ' '));
            }
        }
    }
}

// Unknown digits anywhere in a run, including inside the first 64 bytes and
// past them.
TEST(ScanVectorDigits, UnknownDigitsAnywhereInTheRun) {
    for (const char unknown : {'x', 'X', 'z', 'Z', 'u', 'W', 'l', 'H', '-'}) {
        for (std::size_t length : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 130u}) {
            for (std::size_t at = 0; at < length; at += 7) {
                std::string digits(length, '1');
                digits[at] = unknown;
                expect_same_as_reference(digits + " id\n" + std::string(80, '0'));
                expect_same_as_reference(digits);
            }
        }
    }
}

}  // namespace
