// The call context's cancellation: the flag every copy of a context shares,
// the check any thread may make, and the check on the calling thread that
// asks the caller's stop poll and sets the flag when the caller wants the
// call stopped.
#include "scan/context.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "stop_at.hpp"
#include "support/app_error.hpp"
#include "test_files.hpp"

namespace {

using wavescan::scan::cancelled;
using wavescan::scan::check_interrupt;
using wavescan::scan::poll_interrupt;
using wavescan::scan::CallContext;
using wavescan::support::AppError;
using wavescan_test_files::CaseName;
using wavescan_test_stop::StopAt;

const std::string cancelled_message = "unexpected parse error: query cancelled";

struct Case {
    std::string name;
    bool flag_set;                // the flag before the checks
    std::optional<int> stops_at;  // the poll asks to stop from its n-th question; none: no poll
    bool check_fails;             // check_interrupt, before poll_interrupt
    bool poll_fails;              // poll_interrupt
};

class Interrupt : public testing::TestWithParam<Case> {};

TEST_P(Interrupt, FlagAndPoll) {
    const Case& c = GetParam();
    CallContext context;
    context.cancel->requested = c.flag_set;
    std::optional<StopAt> poll;
    if (c.stops_at) {
        poll.emplace(*c.stops_at);
        context.poll = &*poll;
    }
    auto checked = check_interrupt(context);
    EXPECT_EQ(!checked, c.check_fails);
    auto polled = poll_interrupt(context);
    ASSERT_EQ(!polled, c.poll_fails);
    if (c.poll_fails) {
        EXPECT_EQ(polled.error().kind(), AppError::Kind::Cancelled);
        EXPECT_EQ(polled.error().message(), cancelled_message);
        // The flag is set for the workers, and every later check fails too.
        EXPECT_TRUE(cancelled(context));
        EXPECT_FALSE(check_interrupt(context));
    } else {
        EXPECT_FALSE(cancelled(context));
    }
    // Only poll_interrupt asks the poll.
    if (poll) {
        EXPECT_EQ(poll->asked, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, Interrupt,
    testing::Values(Case{"nothing_set", false, std::nullopt, false, false},
                    Case{"flag_set", true, std::nullopt, true, true},
                    Case{"poll_goes_on", false, 2, false, false},
                    Case{"poll_stops", false, 1, false, true},
                    Case{"flag_set_and_poll_goes_on", true, 2, true, true}),
    CaseName{});

TEST(InterruptFlag, CopiesShareTheFlag) {
    CallContext context;
    const CallContext copy = context;
    context.cancel->requested = true;
    auto s = check_interrupt(copy);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), cancelled_message);
}

TEST(InterruptFlag, PollStopSeenByACopyWithoutPoll) {
    StopAt poll(1);
    CallContext context;
    context.poll = &poll;
    CallContext workers = context;
    workers.poll = nullptr;
    EXPECT_TRUE(check_interrupt(workers));
    EXPECT_FALSE(poll_interrupt(context));
    EXPECT_TRUE(cancelled(workers));
}

}  // namespace
