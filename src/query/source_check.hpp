// Re-checks an opened source against its identity, framed by interruption
// checks: the one routine every query, feed and compare re-checks through.
#pragma once

#include "opened/opened_source.hpp"
#include "query/context.hpp"

namespace wavescan::query {

// Runs prove, a proof of a file against its source's identity, between two
// interruption checks. A mismatch is SourceChanged; a file that cannot be
// opened or read, SourceUnavailable.
template <class Proof>
QueryStatus verify_between_checks(const QueryContext& context, Proof&& prove) {
    if (auto s = check_interrupt(context); !s) return s;
    if (auto proved = prove(); !proved) return support::err(QueryError::from_verification(proved.take_error()));
    return check_interrupt(context);
}

// Reopens the source's absolute path and verifies its identity, between two
// interruption checks.
QueryStatus verify_source(const opened::OpenedSource& source, const QueryContext& context);

}  // namespace wavescan::query
