#include "opened/body_reader.hpp"

#include "opened/body_source.hpp"

namespace wavescan::opened {

using support::err;
using support::IoError;

BodyReader::BodyReader(SourceRef source, std::unique_ptr<source::ByteSource> stream, std::size_t buffer_size)
    : source_(std::move(source)),
      stream_(std::move(stream)),
      position_(source_->header.body_offset),
      parser_(*this, buffer_size) {}

support::Result<std::unique_ptr<BodyReader>, IoError> BodyReader::open(SourceRef source, std::size_t buffer_size,
                                                                      unsigned decoding_threads, support::StopPoll* poll) {
    if (source->header.identity.decoded) {
        auto stream = open_body_source(*source, body_decoding(decoding_threads, poll));
        if (!stream) return err(stream.take_error());
        return std::unique_ptr<BodyReader>(new BodyReader(std::move(source), stream.take(), buffer_size));
    }
    auto file = open_verified(*source);
    if (!file) return err(file.take_error());
    return std::unique_ptr<BodyReader>(new BodyReader(std::move(source), file.take(), buffer_size));
}

support::Result<std::size_t, IoError> BodyReader::read_some(char* dst, std::size_t n) {
    if (stream_) return read_decoded(dst, n);
    return file_.read(dst, n);
}

support::Result<std::size_t, IoError> BodyReader::read_decoded(char* dst, std::size_t n) {
    auto got = stream_->read_at(dst, n, position_);
    if (!got) return got;
    position_ += got.value();
    stream_->release_below(position_);
    return got;
}

void BodyReader::stop_decoding() {
    if (stream_) stream_->stop();
}

support::Status<IoError> BodyReader::check_decoded() {
    if (!stream_) return {};
    return stream_->check_decoded();
}

support::Status<IoError> BodyReader::verify_at_position() {
    // The decoded stream reads its file with pread: its position is its own.
    if (stream_) return verify_handle_and_path(*source_, stream_->file());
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
