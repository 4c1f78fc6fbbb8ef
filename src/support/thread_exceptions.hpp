// The thread-local storage of the module, allocated when a thread starts.
#pragma once

#include <exception>

namespace wavescan::support {

// Marks the threads that touched the module's thread-local storage. Its
// initial-exec model puts the module's whole thread-local block (the C++
// runtime's exception state with it, the runtime being linked in) among
// the blocks the C library allocates with each thread's stack: a thread
// then either starts with it or is refused, and no first use of it can
// fail for want of memory, which would end the process.
extern thread_local unsigned char thread_ready __attribute__((tls_model("initial-exec")));

// Touches the calling thread's exception state and thread-local block, so
// that a later throw needs nothing more of them. Every thread that may
// throw calls it first.
inline void prepare_thread_for_exceptions() noexcept {
    thread_ready = 1;
    // The count is read through a volatile so that the read is not dropped.
    volatile int uncaught = std::uncaught_exceptions();
    static_cast<void>(uncaught);
}

}  // namespace wavescan::support
