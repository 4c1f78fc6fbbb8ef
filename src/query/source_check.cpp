/*
 * Reopens the source only to prove its identity, testing for interruption before the proof and
 * again after it succeeds.
 */
#include "query/source_check.hpp"

namespace wavescan::query {

QueryStatus verify_source(const opened::OpenedSource& source, const QueryContext& context) {
    if (auto s = check_interrupt(context); !s) return s;
    if (auto file = opened::open_verified(source); !file) {
        return support::err(QueryError::from_verification(file.take_error()));
    }
    return check_interrupt(context);
}

}  // namespace wavescan::query
