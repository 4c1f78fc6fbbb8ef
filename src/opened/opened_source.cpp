/*
 * Opening fixes a path as absolute, reads its header and freezes both in a shared record. Later
 * reopenings start from that record and pass only if the file still matches the identity measured
 * then.
 */
#include "opened/opened_source.hpp"

namespace wavescan::opened {

using support::AppError;
using support::err;

support::Result<std::string, support::IoError> absolute_path(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    auto cwd = support::current_directory();
    if (!cwd) return err(cwd.take_error());
    std::string joined = cwd.take();
    if (path.empty()) return joined;
    // Avoids a doubled slash at the root: "/" and "a.vcd" give "/a.vcd", while "/data" and "a.vcd"
    // give "/data/a.vcd".
    if (joined.back() != '/') joined.push_back('/');
    joined += path;
    return joined;
}

support::Result<SourceRef, AppError> open_source(const std::string& path, support::StopPoll* poll) {
    // Resolved once, so that a later change of the working directory cannot lead a reopening to
    // another file.
    auto absolute = absolute_path(path);
    if (!absolute) return err(AppError::io(absolute.take_error()));
    auto header = header::read_header(absolute.value(), poll);
    if (!header) return err(header.take_error());
    auto source = std::make_shared<OpenedSource>();
    source->absolute_path = absolute.take();
    source->header = header.take();
    // From here on the record is reachable only as const, so holders can share it without locking.
    return SourceRef(std::move(source));
}

support::Result<support::File, support::IoError> open_verified(const OpenedSource& source) {
    auto file = support::File::open_read(source.absolute_path);
    if (!file) return err(file.take_error());
    // The check runs on the very handle that is returned, not on a second opening of the path.
    auto verified = identity::verify_identity(file.value(), source.header.identity);
    if (!verified) return err(verified.take_error());
    return file;
}

support::Status<support::IoError> verify_handle(const OpenedSource& source, support::File& handle) {
    return identity::verify_identity(handle, source.header.identity);
}

support::Status<support::IoError> verify_handle_and_path(const OpenedSource& source, support::File& handle) {
    // A handle keeps its file even after the path is given to another one, so the path needs its
    // own check below.
    if (auto verified = verify_handle(source, handle); !verified) return verified;
    // The fresh handle is closed as it goes out of scope.
    if (auto fresh = open_verified(source); !fresh) return err(fresh.take_error());
    return {};
}

}  // namespace wavescan::opened
