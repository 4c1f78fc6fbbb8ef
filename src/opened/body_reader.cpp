#include "opened/body_reader.hpp"

namespace wavescan::opened {

using support::err;
using support::IoError;

support::Result<std::unique_ptr<BodyReader>, IoError> BodyReader::open(SourceRef source, std::size_t buffer_size) {
    auto file = open_verified(*source);
    if (!file) return err(file.take_error());
    return std::unique_ptr<BodyReader>(new BodyReader(std::move(source), file.take(), buffer_size));
}

support::Result<std::size_t, IoError> BodyReader::read_some(char* dst, std::size_t n) { return file_.read(dst, n); }

support::Status<IoError> BodyReader::verify_at_position() {
    auto position = file_.position();
    if (!position) return err(position.take_error());
    const std::uint64_t logical = position.value() - parser_.buffered();
    auto verified = verify_handle_and_path(*source_, file_);
    auto restored = file_.seek(logical);
    if (!restored) return verified ? std::move(restored) : std::move(verified);
    parser_.discard_buffer();
    return verified;
}

}  // namespace wavescan::opened
