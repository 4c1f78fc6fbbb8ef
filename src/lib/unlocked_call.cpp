/*
 * Polling takes the interpreter lock back through locked(), and the first handler that raises
 * settles every later answer.
 */
#include "lib/unlocked_call.hpp"

namespace wavescan::lib {

bool UnlockedCall::run_signal_handlers() {
    if (!raised_ && PyErr_CheckSignals() < 0) raised_ = true;
    return raised_;
}

bool UnlockedCall::ask_caller() {
    return locked([this] { return run_signal_handlers(); });
}

}  // namespace wavescan::lib
