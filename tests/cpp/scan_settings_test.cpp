// The thread count and chunk size a call reads from its environment.
#include "scan/scan_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "test_files.hpp"

namespace {

using wavescan::scan::default_chunk_bytes;
using wavescan::scan::max_threads;
using wavescan::scan::ScanSettings;
using wavescan::scan::usable_cpus;
using wavescan_test_files::CaseName;

// Sets or removes an environment variable for the lifetime of the object.
class ScopedVariable {
public:
    // An absent value removes the variable, while an empty string sets it to empty text, so the
    // "unset" and "empty_is_the_default" cases stay distinct.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied into a string before the environment changes, because setenv and
        // unsetenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // An empty old_ means the variable did not exist before, so it is removed again rather than
    // left as empty text.
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would restore the variable a second time, possibly after another object had set it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Borrowed, not copied: the text must outlive the object, as the string literals passed here
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

struct Case {
    std::string name;
    std::optional<std::string> threads;
    std::optional<std::string> chunk_bytes;
    unsigned expected_threads;  // 0: the usable CPUs
    std::uint64_t expected_chunk_bytes;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FromEnvironment : public testing::TestWithParam<Case> {};

TEST_P(FromEnvironment, ThreadsAndChunkBytes) {
    const Case& c = GetParam();
    // Both variables must be in place before from_environment() reads them, and they stay set
    // until the test body ends.
    const ScopedVariable threads("WAVESCAN_THREADS", c.threads);
    const ScopedVariable chunk_bytes("WAVESCAN_CHUNK_BYTES", c.chunk_bytes);
    const ScanSettings settings = ScanSettings::from_environment();
    EXPECT_EQ(settings.threads, c.expected_threads == 0 ? usable_cpus() : c.expected_threads);
    EXPECT_EQ(settings.chunk_bytes, c.expected_chunk_bytes);
}

// The last two rows bound the chunk size: 18446744073709551615, the largest 64-bit value, gives
// the default, while 9999999999999999999 is kept although it exceeds the signed 64-bit range.
INSTANTIATE_TEST_SUITE_P(
    Values, FromEnvironment,
    testing::Values(
        Case{"unset", std::nullopt, std::nullopt, 0, default_chunk_bytes},
        Case{"given", "3", "64", 3, 64},
        Case{"one_thread", "1", "1", 1, 1},
        Case{"blanks_around", " 4\t", " 100 ", 4, 100},
        Case{"zero_is_the_default", "0", "0", 0, default_chunk_bytes},
        Case{"empty_is_the_default", "", "", 0, default_chunk_bytes},
        Case{"words_are_the_default", "many", "4MiB", 0, default_chunk_bytes},
        Case{"negative_is_the_default", "-2", "-64", 0, default_chunk_bytes},
        Case{"too_many_threads", "100000", "18446744073709551615", max_threads, default_chunk_bytes},
        Case{"huge_chunks", "2", "9999999999999999999", 2, 9999999999999999999u}),
    CaseName());

TEST(ScanSettings, ParallelOnlyForBodiesOfTwoChunksOrMore) {
    const ScanSettings two_threads{2, 100};
    EXPECT_FALSE(two_threads.parallel_for(199));
    EXPECT_TRUE(two_threads.parallel_for(200));
    const ScanSettings one_thread{1, 100};
    EXPECT_FALSE(one_thread.parallel_for(1000000));
    // Twice this chunk size wraps around to UINT64_MAX - 1, so a plain "body >= 2 * chunk" test
    // would wrongly answer true here.
    const ScanSettings huge{2, UINT64_MAX};
    EXPECT_FALSE(huge.parallel_for(UINT64_MAX));
    EXPECT_GE(usable_cpus(), 1u);
}

TEST(ScanSettings, NoMoreThreadsThanChunks) {
    const ScanSettings many{64, 100};
    // 250 bytes in chunks of 100 make three chunks, the last one partial, so three threads remain
    // of 64; the 10000 chunks below leave all 64.
    EXPECT_EQ(many.for_body(250).threads, 3u);
    EXPECT_EQ(many.for_body(1000000).threads, 64u);
    EXPECT_EQ(many.for_body(250).chunk_bytes, 100u);
}

TEST(ScanSettings, ThreadsSharedBetweenScansAtOnce) {
    struct ShareCase {
        unsigned threads;
        unsigned scans;
        unsigned share;
    };
    for (const ShareCase c : {ShareCase{1, 2, 1}, ShareCase{2, 2, 1}, ShareCase{3, 2, 2}, ShareCase{8, 2, 4},
                              ShareCase{5, 1, 5}}) {
        // The share is rounded up, so 3 threads over 2 scans give 2 each, and 1 thread over 2
        // scans still gives 1, not 0.
        const ScanSettings shared = ScanSettings{c.threads, 777}.shared_by(c.scans);
        EXPECT_EQ(shared.threads, c.share) << c.threads << " threads, " << c.scans << " scans";
        EXPECT_EQ(shared.chunk_bytes, 777u);
    }
}

}  // namespace
