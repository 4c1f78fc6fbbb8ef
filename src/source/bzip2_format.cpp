// bzip2: streams of blocks, each block beginning with a 48-bit magic at any
// bit offset and carrying the CRC of its bytes; a stream ends with another
// magic and the CRC of its block CRCs. Blocks are found by their magic,
// their CRCs combined and checked against the stream's without decoding,
// and each block is decoded on its own by libbz2 as a stream of one block:
// its bits, shifted to a byte boundary, between a stream header and a
// stream end.
#include <bzlib.h>

#include <cstring>
#include <vector>

#include "source/unit.hpp"

namespace wavescan::source {

using support::IoError;

namespace {

constexpr std::uint64_t block_magic = 0x314159265359ull;
constexpr std::uint64_t end_magic = 0x177245385090ull;
// Compressed bits of blocks gathered into one unit, at the least.
constexpr std::uint64_t group_bits = std::uint64_t{8} << 20;
// No block of a bzip2 stream is longer: 900,000 symbols of at most 20 bits, and tables.
constexpr std::uint64_t max_block_bits = std::uint64_t{8} << 23;
constexpr std::size_t window_bytes = std::size_t{1} << 20;

IoError truncated() { return data_error("bzip2 data is truncated"); }
IoError corrupt() { return data_error("bzip2 data is corrupt"); }

// One block: its bits from its magic up to the next magic, and the stream's block size digit.
struct Block {
    std::uint64_t begin;
    std::uint64_t end;
    char level;
};

// The file's bits, read through a window.
class Bits {
public:
    Bits(const support::File& file, std::uint64_t size)
        : file_(file), size_(size), end_(size), buffer_(window_bytes + 16) {}

    // Returns the size of the file in bits, as it was measured.
    std::uint64_t size_bits() const noexcept { return size_ * 8; }
    // Returns whether a read found the file shorter than it was measured.
    bool shrunk() const noexcept { return end_ < size_; }

    // Returns count bits (at most 56) at bit, most significant first, or
    // nothing past the end of the file or on a failed read.
    std::optional<std::uint64_t> get(std::uint64_t bit, unsigned count) {
        if (bit + count > size_bits()) return std::nullopt;
        if (!cover(bit / 8, 8)) return std::nullopt;
        if (bit + count > end_ * 8) return std::nullopt;
        const std::uint64_t w = load(bit / 8);
        return (w << (bit % 8)) >> (64 - count);
    }

    // Returns the first bit at or after from (and before limit) where
    // either magic begins; nothing when none does.
    std::optional<std::uint64_t> find_magic(std::uint64_t from, std::uint64_t limit) {
        static const Table table;
        limit = std::min(limit, size_bits() >= 48 ? size_bits() - 47 : 0);
        for (std::uint64_t byte = from / 8; byte * 8 < limit; ++byte) {
            if (!cover(byte, 8)) return std::nullopt;
            // No magic runs past where the file now ends.
            const std::uint64_t stop = std::min(limit, end_ * 8 >= 48 ? end_ * 8 - 47 : 0);
            if (byte * 8 >= stop) return std::nullopt;
            const unsigned char second = buffer_[static_cast<std::size_t>(byte + 1 - start_)];
            if (!table.maybe[second]) continue;
            const std::uint64_t w = load(byte);
            for (unsigned s = 0; s < 8; ++s) {
                const std::uint64_t bit = byte * 8 + s;
                if (bit < from || bit >= stop) continue;
                const std::uint64_t v = (w >> (16 - s)) & 0xFFFFFFFFFFFFull;
                if (v == block_magic || v == end_magic) return bit;
            }
        }
        return std::nullopt;
    }

private:
    // The second byte of a magic at each of the eight bit offsets.
    struct Table {
        bool maybe[256] = {};
        Table() {
            for (unsigned s = 0; s < 8; ++s) {
                maybe[(block_magic >> (32 + s)) & 0xff] = true;
                maybe[(end_magic >> (32 + s)) & 0xff] = true;
            }
        }
    };

    // Makes bytes [byte, byte + n) readable, zeros past the end of the
    // file; a read that ends early shows the file shorter than measured.
    bool cover(std::uint64_t byte, std::size_t n) {
        if (byte >= start_ && byte + n <= start_ + filled_) return true;
        start_ = byte;
        const std::uint64_t left = size_ > byte ? size_ - byte : 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, window_bytes));
        auto got = read_fully(file_, buffer_.data(), want, byte);
        if (!got) {
            filled_ = 0;
            return false;
        }
        std::memset(buffer_.data() + got.value(), 0, buffer_.size() - got.value());
        if (got.value() < want) end_ = std::min(end_, byte + got.value());
        filled_ = std::max(want, n);
        return true;
    }

    std::uint64_t load(std::uint64_t byte) const {
        const unsigned char* p = buffer_.data() + (byte - start_);
        std::uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = w << 8 | p[i];
        return w;
    }

    const support::File& file_;
    const std::uint64_t size_;
    std::uint64_t end_;  // where the file ends, as far as the reads know
    std::vector<unsigned char> buffer_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// Appends bits to a byte vector, most significant first.
void put_bits(std::vector<unsigned char>& out, std::uint64_t& at, std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        if ((value >> i) & 1) out[static_cast<std::size_t>(at / 8)] |= static_cast<unsigned char>(0x80u >> (at % 8));
        ++at;
    }
}

struct BzEnd {
    void operator()(bz_stream* s) const noexcept {
        BZ2_bzDecompressEnd(s);
        delete s;
    }
};

// Decodes a run of blocks, one libbz2 stream each.
class Bzip2Decoder final : public UnitDecoder {
public:
    Bzip2Decoder(const support::File& file, std::vector<Block> blocks) : file_(file), blocks_(std::move(blocks)) {}

    Step decode(char* out, std::size_t cap) override {
        Step step;
        while (step.bytes < cap) {
            if (!stream_) {
                if (next_ == blocks_.size()) {
                    step.done = true;
                    step.end = blocks_.back().end;
                    return step;
                }
                if (auto opened = open_block(blocks_[next_]); opened) {
                    step.error = std::move(opened);
                    return step;
                }
                ++next_;
            }
            stream_->next_out = out + step.bytes;
            stream_->avail_out = static_cast<unsigned>(std::min<std::size_t>(cap - step.bytes, UINT32_MAX));
            const unsigned before = stream_->avail_out;
            const unsigned in_before = stream_->avail_in;
            const int r = BZ2_bzDecompress(stream_.get());
            step.bytes += before - stream_->avail_out;
            if (r == BZ_STREAM_END) {
                stream_.reset();
                input_.clear();
                continue;
            }
            if (r == BZ_MEM_ERROR) {
                step.error = out_of_memory_error();
                return step;
            }
            if (r != BZ_OK) {
                step.error = r == BZ_DATA_ERROR ? data_error("bzip2 data is corrupt or a block checksum does not match")
                                                : corrupt();
                return step;
            }
            if (stream_->avail_out == before && stream_->avail_in == in_before) {
                // The stream of one block was given whole: a block that wants more is broken.
                step.error = corrupt();
                return step;
            }
        }
        return step;
    }

private:
    // Builds the one-block stream of block and starts decoding it; returns a failure.
    std::optional<IoError> open_block(const Block& block) {
        const std::uint64_t bits = block.end - block.begin;
        const std::uint64_t first = block.begin / 8;
        const std::size_t src_bytes = static_cast<std::size_t>((block.end + 7) / 8 - first);
        std::vector<unsigned char> src(src_bytes + 1, 0);
        auto got = read_fully(file_, src.data(), src_bytes, first);
        if (!got) return got.take_error();
        if (got.value() < src_bytes) return truncated();
        input_.assign(static_cast<std::size_t>(4 + (bits + 80 + 7) / 8), 0);
        input_[0] = 'B';
        input_[1] = 'Z';
        input_[2] = 'h';
        input_[3] = static_cast<unsigned char>(block.level);
        const unsigned shift = static_cast<unsigned>(block.begin % 8);
        const std::size_t whole = static_cast<std::size_t>(bits / 8);
        for (std::size_t k = 0; k <= whole && 4 + k < input_.size(); ++k) {
            const unsigned v = shift == 0 ? src[k] : ((src[k] << shift) | (src[k + 1] >> (8 - shift))) & 0xffu;
            input_[4 + k] = static_cast<unsigned char>(v);
        }
        // Clear what follows the block's last bit, then end the stream with
        // the block's CRC, which is the CRC of a stream of this block alone.
        std::uint64_t at = 32 + bits;
        if (at % 8) input_[static_cast<std::size_t>(at / 8)] &= static_cast<unsigned char>(0xff00u >> (at % 8));
        for (std::size_t k = static_cast<std::size_t>((at + 7) / 8); k < input_.size(); ++k) input_[k] = 0;
        const std::uint64_t crc = std::uint64_t{input_[10]} << 24 | std::uint64_t{input_[11]} << 16 |
                                  std::uint64_t{input_[12]} << 8 | input_[13];
        put_bits(input_, at, end_magic, 48);
        put_bits(input_, at, crc, 32);
        auto stream = std::unique_ptr<bz_stream, BzEnd>(new bz_stream{});
        if (BZ2_bzDecompressInit(stream.get(), 0, 0) != BZ_OK) {
            // Nothing to end: the stream never started.
            delete stream.release();
            return out_of_memory_error();
        }
        stream->next_in = reinterpret_cast<char*>(input_.data());
        stream->avail_in = static_cast<unsigned>(input_.size());
        stream_ = std::move(stream);
        return std::nullopt;
    }

    const support::File& file_;
    std::vector<Block> blocks_;
    std::size_t next_ = 0;
    std::vector<unsigned char> input_;
    std::unique_ptr<bz_stream, BzEnd> stream_;
};

class Bzip2Format final : public Format {
public:
    Bzip2Format(const support::File& file, std::uint64_t size) : bits_(file, size), file_(file) {}

    std::optional<Unit> plan(std::uint64_t position) override {
        Unit unit;
        unit.begin = position;
        std::vector<Block> blocks;
        auto fail = [&](IoError error) {
            unit.decoder = failing_decoder(std::move(error));
            return std::optional<Unit>(std::move(unit));
        };
        for (;;) {
            if (!in_stream_) {
                if (position >= bits_.size_bits()) return std::nullopt;
                const auto head = bits_.get(position, 32);
                if (!head) return fail(truncated());
                const char digit = static_cast<char>(*head & 0xff);
                if ((*head >> 8) != 0x425A68 || digit < '1' || digit > '9') {
                    return fail(data_error("bzip2 data is corrupt: bytes after a stream are no bzip2 stream"));
                }
                level_ = digit;
                combined_ = 0;
                in_stream_ = true;
                position += 32;
                unit.begin = position;
            }
            const auto magic = bits_.get(position, 48);
            if (!magic) return blocks.empty() ? fail(truncated()) : finish(unit, std::move(blocks), position);
            if (*magic == end_magic) {
                if (!blocks.empty()) return finish(unit, std::move(blocks), position);
                const auto stored = bits_.get(position + 48, 32);
                if (!stored) return fail(truncated());
                if (*stored != combined_) return fail(data_error("bzip2 stream checksum does not match"));
                position = (position + 80 + 7) / 8 * 8;
                in_stream_ = false;
                continue;
            }
            if (*magic != block_magic) return blocks.empty() ? fail(corrupt()) : finish(unit, std::move(blocks), position);
            const auto crc = bits_.get(position + 48, 32);
            const auto next = bits_.find_magic(position + 80, position + max_block_bits);
            if (!crc || !next) {
                if (!blocks.empty()) return finish(unit, std::move(blocks), position);
                // No magic follows: the block runs past the end, or the data is damaged.
                return fail(position + max_block_bits < bits_.size_bits() && !bits_.shrunk() ? corrupt() : truncated());
            }
            combined_ = ((combined_ << 1) | (combined_ >> 31)) & 0xFFFFFFFFu;
            combined_ ^= *crc;
            blocks.push_back(Block{position, *next, level_});
            position = *next;
            if (position - blocks.front().begin >= group_bits) return finish(unit, std::move(blocks), position);
        }
    }

private:
    std::optional<Unit> finish(Unit& unit, std::vector<Block> blocks, std::uint64_t end) {
        unit.begin = blocks.front().begin;
        unit.end = end;
        unit.decoder = std::make_unique<Bzip2Decoder>(file_, std::move(blocks));
        return std::move(unit);
    }

    Bits bits_;
    const support::File& file_;
    bool in_stream_ = false;
    char level_ = '9';
    std::uint64_t combined_ = 0;
};

}  // namespace

std::unique_ptr<Format> bzip2_format(const support::File& file, std::uint64_t size) {
    return std::make_unique<Bzip2Format>(file, size);
}

}  // namespace wavescan::source
