// What a compressed format provides to the decoding source: the file cut
// into units that decode on their own, and a decoder for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/file.hpp"
#include "support/io_error.hpp"
#include "support/result.hpp"

namespace wavescan::source {

// What one decoding step of a unit gave: bytes, then possibly the end of
// the unit or its failure.
struct Step {
    std::size_t bytes = 0;   // decoded bytes written
    bool done = false;       // whether the unit has ended
    std::uint64_t end = 0;   // where the unit ended, when done
    std::optional<support::IoError> error;  // the failure met after the bytes
};

// Decodes one unit; used by one thread at a time.
class UnitDecoder {
public:
    virtual ~UnitDecoder() = default;
    // Decodes into out: fills all cap bytes unless the unit ends or fails
    // first. Not called again after an end or a failure. The bytes given
    // before a failure depend only on the data and the sizes asked for.
    virtual Step decode(char* out, std::size_t cap) = 0;
};

// One unit: where it begins, where the next one begins when that is known
// before decoding, and its decoder.
struct Unit {
    std::uint64_t begin = 0;
    std::optional<std::uint64_t> end;
    std::unique_ptr<UnitDecoder> decoder;
};

// A compressed format: how its file is cut into units. Positions are the
// format's own (bytes of the file, or bits for bzip2); only the format reads them.
class Format {
public:
    virtual ~Format() = default;
    // Returns the unit beginning at position (0, or where the last one
    // ended), or nothing at the end of the file. Called by one thread at a
    // time, in the order of the file. Damage never fails here: it becomes a
    // unit whose decoding fails, in its place in the stream.
    virtual std::optional<Unit> plan(std::uint64_t position) = 0;
    // Returns how many threads should decode units at once.
    virtual unsigned workers(unsigned threads) const { return threads; }
};

// Returns a decoder that fails at once with error.
std::unique_ptr<UnitDecoder> failing_decoder(support::IoError error);

// Returns the error of a stream that ran out of memory while decoding.
support::IoError out_of_memory_error();

// Returns an invalid-data error with the given message.
support::IoError data_error(std::string message);

// Reads a stretch of the file in order through a buffer: the compressed
// input of one decoder.
class InputWindow {
public:
    // Reads file from begin up to limit (exclusive), capacity bytes at a time.
    InputWindow(const support::File& file, std::uint64_t begin, std::uint64_t limit, std::size_t capacity)
        : file_(file), position_(begin), limit_(limit), capacity_(capacity) {}

    // Returns the bytes read and not yet consumed.
    const unsigned char* data() const noexcept { return buffer_.get() + start_; }
    std::size_t size() const noexcept { return end_ - start_; }
    // Marks n bytes as used.
    void consume(std::size_t n) noexcept { start_ += n; }
    // Returns the file offset of data().
    std::uint64_t position() const noexcept { return position_ - (end_ - start_); }
    // Returns whether every byte up to the limit was read.
    bool exhausted() const noexcept { return position_ >= limit_; }
    // Returns whether the file ended before the limit: it is shorter than
    // when the limit was worked out.
    bool file_ended() const noexcept { return file_ended_; }
    // Keeps the unconsumed bytes and reads more after them; returns false
    // when the limit or the end of the file was reached before any byte.
    support::Result<bool, support::IoError> refill();

private:
    const support::File& file_;
    std::uint64_t position_;  // file offset of buffer_ + end_
    std::uint64_t limit_;
    std::size_t capacity_;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool file_ended_ = false;
};

// Reads up to n bytes at offset, looping over short reads; returns the
// count read, less than n only at the end of the file.
support::Result<std::size_t, support::IoError> read_fully(const support::File& file, unsigned char* dst,
                                                          std::size_t n, std::uint64_t offset);

// Returns the formats' planners for file, whose size is size.
std::unique_ptr<Format> gzip_format(const support::File& file, std::uint64_t size);
std::unique_ptr<Format> zstd_format(const support::File& file, std::uint64_t size);
std::unique_ptr<Format> xz_format(const support::File& file, std::uint64_t size, unsigned threads);
std::unique_ptr<Format> bzip2_format(const support::File& file, std::uint64_t size);

}  // namespace wavescan::source
