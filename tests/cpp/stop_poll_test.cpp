// The stop poll: the caller is asked at most once per interval, only on the
// thread that made the poll, and a stop answer sticks.
#include "support/stop_poll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using wavescan::support::StopPoll;

// Answers stop from the given question on, counting the questions.
class CountingPoll final : public StopPoll {
public:
    CountingPoll(Clock::duration interval, int stop_at) : StopPoll(interval), stop_at_(stop_at) {}
    int asked = 0;

protected:
    bool ask_caller() override { return ++asked >= stop_at_; }

private:
    int stop_at_;
};

TEST(StopPoll, AsksAtMostOncePerInterval) {
    CountingPoll poll(std::chrono::hours(1), 1000);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(poll.stop_requested());
    EXPECT_EQ(poll.asked, 1);
}

TEST(StopPoll, AsksAgainOnceTheIntervalPassed) {
    CountingPoll poll(std::chrono::milliseconds(1), 1000);
    EXPECT_FALSE(poll.stop_requested());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(poll.stop_requested());
    EXPECT_EQ(poll.asked, 2);
}

TEST(StopPoll, StopAnswerSticksWithoutAskingAgain) {
    CountingPoll poll(StopPoll::Clock::duration::zero(), 3);
    EXPECT_FALSE(poll.stop_requested());
    EXPECT_FALSE(poll.stop_requested());
    EXPECT_TRUE(poll.stop_requested());
    EXPECT_TRUE(poll.stop_requested());
    EXPECT_TRUE(poll.stopped());
    EXPECT_EQ(poll.asked, 3);
}

TEST(StopPoll, OtherThreadsOnlyLearnAnEarlierAnswer) {
    CountingPoll poll(StopPoll::Clock::duration::zero(), 1);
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
