// The exception state of a thread, made ready before it is needed.
#pragma once

#include <exception>

namespace wavescan::support {

// Makes the C++ runtime allocate the calling thread's exception state now.
// It is allocated on its first use in a thread; were that use the throw of
// an allocation failure, it could not be allocated then either, and the
// loader would end the process. Every thread that may throw calls it first.
inline void prepare_thread_for_exceptions() noexcept {
    // The count is read through a volatile so that the read is not dropped.
    volatile int uncaught = std::uncaught_exceptions();
    static_cast<void>(uncaught);
}

}  // namespace wavescan::support
