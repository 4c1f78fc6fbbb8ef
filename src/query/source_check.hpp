// Re-checks an opened source by its path, framed by interruption checks.
#pragma once

#include "opened/opened_source.hpp"
#include "query/context.hpp"

namespace wavescan::query {

// Reopens the source's absolute path and verifies its identity. A mismatch
// is SourceChanged; a file that cannot be opened or read, SourceUnavailable.
QueryStatus verify_source(const opened::OpenedSource& source, const QueryContext& context);

}  // namespace wavescan::query
