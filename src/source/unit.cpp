/*
 * Gives format decoders their compressed input and their errors. A decoder drains an InputWindow
 * and calls refill for more, while planning probes headers with read_fully. A read failure comes
 * back as a result, which a planner can wrap in failing_decoder so that it surfaces only when the
 * unit is decoded.
 */
#include "source/unit.hpp"

#include <cstring>

namespace wavescan::source {

using support::err;
using support::IoError;
using support::IoKind;

namespace {

class FailingDecoder final : public UnitDecoder {
public:
    explicit FailingDecoder(IoError error) : error_(std::move(error)) {}
    Step decode(char*, std::size_t) override {
        Step step;
        step.error = error_;
        return step;
    }

private:
    IoError error_;
};

}  // namespace

std::unique_ptr<UnitDecoder> failing_decoder(IoError error) {
    return std::make_unique<FailingDecoder>(std::move(error));
}

IoError out_of_memory_error() { return IoError::with_message(IoKind::Other, "out of memory while decompressing"); }

IoError data_error(std::string message) { return IoError::with_message(IoKind::InvalidData, std::move(message)); }

support::Result<bool, IoError> InputWindow::refill() {
    if (!buffer_) buffer_ = std::make_unique<unsigned char[]>(capacity_);
    // Sliding unread bytes to the front leaves position_ right, since it is the file offset of
    // end_, but pointers taken earlier from data() go stale.
    if (start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // A full buffer with nothing consumed also gives false.
    if (position_ >= limit_ || end_ == capacity_) return false;
    const std::uint64_t left = limit_ - position_;
    // With capacity 100, 30 bytes unread and 50 left, want is 50; with 500 left it is 70.
    const std::size_t want = left < capacity_ - end_ ? static_cast<std::size_t>(left) : capacity_ - end_;
    auto got = file_.read_at(reinterpret_cast<char*>(buffer_.get() + end_), want, position_);
    if (!got) return err(got.take_error());
    // Lowering the limit makes later refills return false without reading.
    if (got.value() == 0) {
        // The file is shorter than it was: nothing more will come.
        limit_ = position_;
        file_ended_ = true;
        return false;
    }
    end_ += got.value();
    position_ += got.value();
    return true;
}

support::Result<std::size_t, IoError> read_fully(const support::File& file, unsigned char* dst, std::size_t n,
                                                 std::uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        auto got = file.read_at(reinterpret_cast<char*>(dst + done), n - done, offset + done);
        // A failure drops the count, though dst may already hold bytes from earlier rounds.
        if (!got) return err(got.take_error());
        if (got.value() == 0) break;
        done += got.value();
    }
    return done;
}

}  // namespace wavescan::source
