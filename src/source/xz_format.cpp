// xz: one or more streams of blocks. The whole file is one unit: liblzma's
// own threaded decoder decodes the blocks of a multi-block stream at once,
// on as many threads as the source has, and hands their bytes out in order.
#include <lzma.h>

#include "source/unit.hpp"

namespace wavescan::source {

using support::IoError;

namespace {

constexpr std::size_t input_bytes = std::size_t{256} << 10;
// Memory the threaded decoder may use for its threads; past it, it decodes on one.
constexpr std::uint64_t threading_memory = std::uint64_t{512} << 20;
// Memory no xz file may need: a larger dictionary is refused rather than allocated.
constexpr std::uint64_t memory_limit = std::uint64_t{1} << 30;

IoError lzma_error(lzma_ret r) {
    switch (r) {
        case LZMA_MEM_ERROR: return out_of_memory_error();
        case LZMA_MEMLIMIT_ERROR: return data_error("xz data needs more than 1 GiB of memory to decompress");
        case LZMA_FORMAT_ERROR: return data_error("xz data is corrupt: not an xz stream");
        case LZMA_OPTIONS_ERROR: return data_error("xz data uses options liblzma does not support");
        case LZMA_BUF_ERROR: return data_error("xz data is truncated");
        default: return data_error("xz data is corrupt or fails its check");
    }
}

class XzDecoder final : public UnitDecoder {
public:
    XzDecoder(const support::File& file, std::uint64_t size, unsigned threads)
        : input_(file, 0, size, input_bytes), size_(size), threads_(threads) {}
    ~XzDecoder() override {
        if (started_) lzma_end(&stream_);
    }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    Step decode(char* out, std::size_t cap) override {
        Step step;
        if (!started_) {
            lzma_ret r;
            if (threads_ > 1) {
                lzma_mt mt{};
                mt.flags = LZMA_CONCATENATED;
                mt.threads = threads_;
                // No time-out: a call that returns only when its output is
                // full, the input is used up or the data ends gives the same
                // bytes before a failure as the decoder on one thread. Each
                // call waits for one slot of output at most.
                mt.timeout = 0;
                mt.memlimit_threading = threading_memory;
                mt.memlimit_stop = memory_limit;
                r = lzma_stream_decoder_mt(&stream_, &mt);
            } else {
                r = lzma_stream_decoder(&stream_, memory_limit, LZMA_CONCATENATED);
            }
            if (r != LZMA_OK) {
                step.error = lzma_error(r);
                return step;
            }
            started_ = true;
        }
        stream_.next_out = reinterpret_cast<std::uint8_t*>(out);
        stream_.avail_out = cap;
        for (;;) {
            if (stream_.avail_out == 0) break;
            if (input_.size() == 0 && !input_.exhausted()) {
                auto more = input_.refill();
                if (!more) {
                    step.bytes = cap - stream_.avail_out;
                    step.error = more.take_error();
                    return step;
                }
            }
            const bool last = input_.exhausted();
            stream_.next_in = input_.data();
            stream_.avail_in = input_.size();
            const std::size_t in_before = stream_.avail_in;
            const std::size_t out_before = stream_.avail_out;
            const lzma_ret r = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
            input_.consume(in_before - stream_.avail_in);
            if (r == LZMA_STREAM_END) {
                step.bytes = cap - stream_.avail_out;
                if (input_.file_ended()) {
                    // The last stream ended where the file now ends, short
                    // of where it ended when it was measured.
                    step.error = lzma_error(LZMA_BUF_ERROR);
                    return step;
                }
                step.done = true;
                step.end = size_;
                lzma_end(&stream_);
                started_ = false;
                return step;
            }
            if (r != LZMA_OK) {
                step.bytes = cap - stream_.avail_out;
                step.error = lzma_error(r);
                return step;
            }
            if (stream_.avail_in == in_before && stream_.avail_out == out_before && last) {
                step.bytes = cap - stream_.avail_out;
                step.error = lzma_error(LZMA_BUF_ERROR);
                return step;
            }
        }
        step.bytes = cap - stream_.avail_out;
        return step;
    }

private:
    InputWindow input_;
    const std::uint64_t size_;
    const unsigned threads_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool started_ = false;
};

class XzFormat final : public Format {
public:
    XzFormat(const support::File& file, std::uint64_t size, unsigned threads)
        : file_(file), size_(size), threads_(threads) {}

    std::optional<Unit> plan(std::uint64_t position) override {
        if (position >= size_) return std::nullopt;
        Unit unit;
        unit.begin = position;
        unit.end = size_;
        unit.decoder = std::make_unique<XzDecoder>(file_, size_, threads_);
        return unit;
    }
    unsigned workers(unsigned) const override { return 1; }

private:
    const support::File& file_;
    const std::uint64_t size_;
    const unsigned threads_;
};

}  // namespace

std::unique_ptr<Format> xz_format(const support::File& file, std::uint64_t size, unsigned threads) {
    return std::make_unique<XzFormat>(file, size, threads);
}

}  // namespace wavescan::source
