#include "scan/source_check.hpp"

namespace wavescan::scan {

CallStatus verify_source(const opened::OpenedSource& source, const CallContext& context) {
    return verify_between_checks(context, [&source]() -> support::Status<support::IoError> {
        // The fresh handle is closed as it goes out of scope.
        if (auto file = opened::open_verified(source); !file) return support::err(file.take_error());
        return {};
    });
}

}  // namespace wavescan::scan
