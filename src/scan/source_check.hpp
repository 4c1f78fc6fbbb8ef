// Re-checks an opened source against its identity, framed by interruption
// checks: the one routine every scan and compare re-checks through.
#pragma once

#include "opened/opened_source.hpp"
#include "scan/context.hpp"

namespace wavescan::scan {

// Runs prove, a proof of a file against its source's identity, between two
// interruption checks. A file that no longer matches, or cannot be opened
// or read, fails with its I/O error.
template <class Proof>
CallStatus verify_between_checks(const CallContext& context, Proof&& prove) {
    if (auto s = check_interrupt(context); !s) return s;
    if (auto proved = prove(); !proved) return support::err(support::AppError::io(proved.take_error()));
    return check_interrupt(context);
}

// Reopens the source's absolute path and verifies its identity, between two
// interruption checks.
CallStatus verify_source(const opened::OpenedSource& source, const CallContext& context);

}  // namespace wavescan::scan
