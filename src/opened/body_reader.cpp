/*
 * Pairs a verified byte stream with a parser that pulls from it through read_some, one read after
 * another from the body offset onward. Opening proves the file first, and verify can prove it
 * again once reading is under way.
 */
#include "opened/body_reader.hpp"

#include "opened/body_source.hpp"

namespace wavescan::opened {

using support::err;
using support::IoError;

BodyReader::BodyReader(SourceRef source, std::unique_ptr<source::ByteSource> stream, std::size_t buffer_size)
    : source_(std::move(source)),
      stream_(std::move(stream)),
      position_(source_->header.identity.body_offset),
      parser_(*this, buffer_size) {}

support::Result<std::unique_ptr<BodyReader>, IoError> BodyReader::open(SourceRef source, std::size_t buffer_size,
                                                                      unsigned decoding_threads,
                                                                      support::StopPoll* poll) {
    // The source is borrowed here and moved into the reader only after the stream has opened.
    auto stream = open_body_source(*source, body_decoding(decoding_threads, poll));
    if (!stream) return err(stream.take_error());
    return std::unique_ptr<BodyReader>(new BodyReader(std::move(source), stream.take(), buffer_size));
}

support::Result<std::size_t, IoError> BodyReader::read_some(char* dst, std::size_t n) {
    auto got = stream_->read_at(dst, n, position_);
    if (!got) return got;
    position_ += got.value();
    // Reading goes forward only: 100 bytes read at position 400 move it to 500, and the bytes
    // below 500 are given up.
    stream_->release_below(position_);
    return got;
}

void BodyReader::stop() { stream_->stop(); }

support::Status<IoError> BodyReader::verify(bool and_path) {
    return and_path ? verify_handle_and_path(*source_, stream_->file()) : verify_handle(*source_, stream_->file());
}

}  // namespace wavescan::opened
