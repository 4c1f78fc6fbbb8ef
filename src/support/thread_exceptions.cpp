/*
 * Defines the per-thread marker byte, zero until prepare_thread_for_exceptions sets it.
 */
#include "support/thread_exceptions.hpp"

namespace wavescan::support {

thread_local unsigned char thread_ready __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace wavescan::support
