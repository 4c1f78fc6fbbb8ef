// The interpreter lock released around an operation, and taken back only to
// run the interpreter's signal handlers and to build results.
#pragma once

#include <Python.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "lib/errors.hpp"
#include "ops/operations.hpp"
#include "scan/scan_settings.hpp"

#include "support/stop_poll.hpp"

namespace wavescan::lib {

// Releases the interpreter lock for its lifetime. As the core's stop poll it
// takes the lock back now and then to run the signal handlers: a handler
// that raises (KeyboardInterrupt after Ctrl-C) stops the call, and its
// exception stays pending for the call to raise.
class UnlockedCall final : public support::StopPoll {
public:
    UnlockedCall() : state_(PyEval_SaveThread()) {}
    ~UnlockedCall() override { PyEval_RestoreThread(state_); }
    UnlockedCall(const UnlockedCall&) = delete;
    UnlockedCall& operator=(const UnlockedCall&) = delete;

    // Runs f with the interpreter lock held and returns what it returns.
    template <class F>
    decltype(auto) locked(F&& f) {
        const Relock relock(*this);
        return std::forward<F>(f)();
    }

    // Runs the signal handlers now, the lock being held (inside locked());
    // returns true, and stops the call, when one raised.
    bool run_signal_handlers();

    // Returns whether a signal handler raised: its exception is pending.
    bool raised() const noexcept { return raised_; }

protected:
    bool ask_caller() override;

private:
    // Holds the interpreter lock for its lifetime, inside an unlocked call.
    class Relock {
    public:
        explicit Relock(UnlockedCall& call) : call_(call) { PyEval_RestoreThread(call_.state_); }
        ~Relock() { call_.state_ = PyEval_SaveThread(); }
        Relock(const Relock&) = delete;
        Relock& operator=(const Relock&) = delete;

    private:
        UnlockedCall& call_;
    };

    PyThreadState* state_;
    bool raised_ = false;
};

// Runs op(run, call) with the interpreter lock released and returns its
// outcome. run scans as the environment says (read now, with the lock held)
// and polls call, which runs the signal handlers now and then: when one
// raises, the call ends with its exception and the outcome is dropped.
template <class Op>
auto run_unlocked(Op&& op) {
    ops::RunOptions run;
    run.scan = scan::ScanSettings::from_environment();
    std::optional<std::invoke_result_t<Op&, const ops::RunOptions&, UnlockedCall&>> outcome;
    bool raised = false;
    {
        UnlockedCall call;
        run.poll = &call;
        outcome.emplace(op(run, call));
        raised = call.raised();
    }
    if (raised) throw_python_error();
    return std::move(*outcome);
}

}  // namespace wavescan::lib
