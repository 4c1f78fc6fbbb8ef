#include "query/source_check.hpp"

#include "support/file.hpp"

namespace wavescan::query {

QueryStatus verify_source(const opened::OpenedSource& source, const QueryContext& context) {
    if (auto s = check_interrupt(context); !s) return s;
    auto file = support::File::open_read(source.absolute_path);
    if (!file) return support::err(QueryError::from_verification(file.take_error()));
    auto verified = identity::verify_identity(file.value(), source.header.identity, source.full_fingerprint);
    if (!verified) return support::err(QueryError::from_verification(verified.take_error()));
    return check_interrupt(context);
}

}  // namespace wavescan::query
