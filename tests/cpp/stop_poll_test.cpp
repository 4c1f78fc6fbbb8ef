// The stop poll: the caller is asked at most once per interval, only on the
// thread that made the poll, and a stop answer sticks.
#include "support/stop_poll.hpp"

#include "stop_at.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using wavescan::support::StopPoll;
using wavescan_test_stop::StopAt;

TEST(StopPoll, AsksAtMostOncePerInterval) {
    // The one-hour interval cannot pass during the loop, so 99 of the 100 calls must answer
    // without asking. The limit of 1000 keeps the one real answer at no.
    StopAt poll(1000, std::chrono::hours(1));
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(poll.stop_requested());
    EXPECT_EQ(poll.asked, 1);
}

TEST(StopPoll, AsksAgainOnceTheIntervalPassed) {
    StopAt poll(1000, std::chrono::milliseconds(1));
    EXPECT_FALSE(poll.stop_requested());
    // The sleep lasts at least 5 ms, longer than the 1 ms interval, so the next call has to ask
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(poll.stop_requested());
    EXPECT_EQ(poll.asked, 2);
}

TEST(StopPoll, StopAnswerSticksWithoutAskingAgain) {
    // A zero interval makes each call ask until the third answer is stop; the fourth call and
    // stopped() must leave the count at 3.
    StopAt poll(3, StopPoll::Clock::duration::zero());
    EXPECT_FALSE(poll.stop_requested());
    EXPECT_FALSE(poll.stop_requested());
    EXPECT_TRUE(poll.stop_requested());
    EXPECT_TRUE(poll.stop_requested());
    EXPECT_TRUE(poll.stopped());
    EXPECT_EQ(poll.asked, 3);
}

TEST(StopPoll, OtherThreadsOnlyLearnAnEarlierAnswer) {
    // With n = 1 the very first question would answer stop, so a false from the other thread shows
    // that it did not ask.
    StopAt poll(1, StopPoll::Clock::duration::zero());
    bool before = true;
    std::thread([&] { before = poll.stop_requested(); }).join();
    EXPECT_FALSE(before);
    EXPECT_EQ(poll.asked, 0);
    EXPECT_TRUE(poll.stop_requested());
    bool after = false;
    std::thread([&] { after = poll.stop_requested(); }).join();
    EXPECT_TRUE(after);
    EXPECT_EQ(poll.asked, 1);
}

}  // namespace
