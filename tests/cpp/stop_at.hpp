// A stop poll for tests that asks to stop from its n-th question on,
// counting the questions.
#pragma once

#include "support/stop_poll.hpp"

namespace wavescan_test_stop {

// Answers stop from the n-th question on, asked at most once per interval.
class StopAt final : public wavescan::support::StopPoll {
public:
    explicit StopAt(int n, Clock::duration interval = Clock::duration::zero()) : StopPoll(interval), n_(n) {}
    int asked = 0;

protected:
    bool ask_caller() override { return ++asked >= n_; }

private:
    int n_;
};

}  // namespace wavescan_test_stop
