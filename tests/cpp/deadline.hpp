// Runs a piece of a test on a thread of its own under a deadline: a call
// that never returns aborts the test binary, with a message, instead of
// holding ctest until its own time-out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

namespace wavescan_test_deadline {

// Returns what f returns, or aborts the process when f has not returned
// within limit; what names the call in the message.
template <class F>
auto within(const std::string& what, F&& f, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto future = std::async(std::launch::async, std::forward<F>(f));
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "\n%s did not return within %lld s: aborting\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    return future.get();
}

}  // namespace wavescan_test_deadline
