// zstd: frames one after another, each decodable on its own, and skippable
// frames between them (the seekable format's seek table is one). A frame's
// compressed size follows from its block headers, so runs of frames are cut
// into units without decoding.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, ZSTD_frameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <cstring>

#include "source/unit.hpp"

namespace wavescan::source {

using support::IoError;

namespace {

constexpr std::size_t input_bytes = std::size_t{256} << 10;
// Compressed bytes of frames gathered into one unit, at the least.
constexpr std::uint64_t group_bytes = std::uint64_t{1} << 20;
constexpr std::uint32_t frame_magic = 0xFD2FB528u;
constexpr std::uint32_t skippable_magic = 0x184D2A50u;  // the low four bits are free

std::uint32_t le32(const unsigned char* p) {
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

IoError zstd_error(std::size_t code) {
    switch (ZSTD_getErrorCode(code)) {
        case ZSTD_error_checksum_wrong: return data_error("zstd checksum does not match");
        case ZSTD_error_memory_allocation: return out_of_memory_error();
        case ZSTD_error_frameParameter_windowTooLarge:
            return data_error("zstd data needs a window larger than 128 MiB");
        case ZSTD_error_prefix_unknown: return data_error("zstd data is corrupt: unknown frame header");
        default: return data_error("zstd data is corrupt");
    }
}

// Returns where the frame at offset ends, from its header and block
// headers; nothing when they cannot be read or make no sense, which leaves
// the rest of the file to the decoder, to say what is wrong.
std::optional<std::uint64_t> frame_end(const support::File& file, std::uint64_t offset, std::uint64_t size) {
    unsigned char head[ZSTD_FRAMEHEADERSIZE_MAX];
    auto got = read_fully(file, head, sizeof head, offset);
    if (!got || got.value() < 8) return std::nullopt;
    const std::uint32_t magic = le32(head);
    if ((magic & 0xFFFFFFF0u) == skippable_magic) {
        const std::uint64_t end = offset + 8 + le32(head + 4);
        return end <= size ? std::optional<std::uint64_t>(end) : std::nullopt;
    }
    if (magic != frame_magic) return std::nullopt;
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, head, got.value()) != 0) return std::nullopt;
    std::uint64_t at = offset + header.headerSize;
    for (;;) {
        unsigned char block[3];
        got = read_fully(file, block, sizeof block, at);
        if (!got || got.value() < 3) return std::nullopt;
        const std::uint32_t bh = block[0] | std::uint32_t{block[1]} << 8 | std::uint32_t{block[2]} << 16;
        const std::uint32_t type = (bh >> 1) & 3;
        if (type == 3) return std::nullopt;
        at += 3 + (type == 1 ? 1 : bh >> 3);
        if (bh & 1) break;
        if (at > size) return std::nullopt;
    }
    at += header.checksumFlag ? 4 : 0;
    return at <= size ? std::optional<std::uint64_t>(at) : std::nullopt;
}

struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const noexcept { ZSTD_freeDCtx(d); }
};

// Decodes the frames between begin and limit.
class ZstdDecoder final : public UnitDecoder {
public:
    ZstdDecoder(const support::File& file, std::uint64_t begin, std::uint64_t limit, bool cut_short)
        : input_(file, begin, limit, input_bytes), cut_short_(cut_short) {}

    Step decode(char* out, std::size_t cap) override {
        Step step;
        if (!dctx_) {
            dctx_.reset(ZSTD_createDCtx());
            if (!dctx_) {
                step.error = out_of_memory_error();
                return step;
            }
        }
        ZSTD_outBuffer output{out, cap, 0};
        for (;;) {
            if (input_.size() == 0 && !input_.exhausted()) {
                auto more = input_.refill();
                if (!more) {
                    step.bytes = output.pos;
                    step.error = more.take_error();
                    return step;
                }
            }
            if (input_.size() == 0 && input_.exhausted()) {
                step.bytes = output.pos;
                // A frame's last bytes may still wait in the decoder's window.
                if (frame_open_ && output.pos < cap) {
                    ZSTD_inBuffer none{nullptr, 0, 0};
                    const std::size_t r = ZSTD_decompressStream(dctx_.get(), &output, &none);
                    step.bytes = output.pos;
                    if (ZSTD_isError(r)) {
                        step.error = zstd_error(r);
                        return step;
                    }
                    frame_open_ = r != 0;
                    if (frame_open_ && output.pos < cap) {
                        // A frame open at the unit's planned end is damaged; one open
                        // where the file now ends was cut short.
                        step.error = cut_short_ && !input_.file_ended() ? data_error("zstd data is corrupt")
                                                                        : data_error("zstd data is truncated");
                        return step;
                    }
                }
                if (output.pos == cap && frame_open_) return step;
                if (!frame_open_) {
                    step.done = true;
                    step.end = input_.position();
                    dctx_.reset();
                }
                return step;
            }
            if (output.pos == cap) {
                step.bytes = output.pos;
                return step;
            }
            ZSTD_inBuffer in{input_.data(), input_.size(), 0};
            const std::size_t r = ZSTD_decompressStream(dctx_.get(), &output, &in);
            input_.consume(in.pos);
            if (ZSTD_isError(r)) {
                step.bytes = output.pos;
                step.error = zstd_error(r);
                return step;
            }
            frame_open_ = r != 0;
        }
    }

private:
    InputWindow input_;
    const bool cut_short_;  // whether the unit ends before the file does
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx_;
    bool frame_open_ = false;
};

class ZstdFormat final : public Format {
public:
    ZstdFormat(const support::File& file, std::uint64_t size) : file_(file), size_(size) {}

    std::optional<Unit> plan(std::uint64_t position) override {
        if (position >= size_) return std::nullopt;
        Unit unit;
        unit.begin = position;
        std::uint64_t end = position;
        while (end < size_ && end - position < group_bytes) {
            const auto next = frame_end(file_, end, size_);
            if (!next) {
                // What follows cannot be cut: the rest of the file is one unit.
                end = size_;
                break;
            }
            end = *next;
        }
        unit.end = end;
        unit.decoder = std::make_unique<ZstdDecoder>(file_, position, end, end < size_);
        return unit;
    }

private:
    const support::File& file_;
    const std::uint64_t size_;
};

}  // namespace

std::unique_ptr<Format> zstd_format(const support::File& file, std::uint64_t size) {
    return std::make_unique<ZstdFormat>(file, size);
}

}  // namespace wavescan::source
