// gzip: members one after another. A BGZF block says its own size in its
// header, so runs of them are cut into units without decoding. Any other
// member is a unit of its own whose end only decoding finds; its end is
// guessed as the next bytes that could begin a member, so that the member
// there decodes at the same time, and the guess is dropped when the member
// ends elsewhere.
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "source/unit.hpp"

namespace wavescan::source {

using support::IoError;

namespace {

// Compressed bytes read at a time.
constexpr std::size_t input_bytes = std::size_t{256} << 10;
// Compressed bytes of BGZF blocks gathered into one unit, at the least.
constexpr std::uint64_t group_bytes = std::uint64_t{1} << 20;
// Compressed bytes searched for the start of the next member.
constexpr std::uint64_t search_bytes = std::uint64_t{32} << 20;
// The fewest bytes of a member: header, empty deflate data and trailer.
constexpr std::uint64_t least_member = 18;

IoError truncated() { return data_error("gzip data is truncated"); }

// Returns the error for an ISA-L inflate result.
IoError inflate_error(int code) {
    switch (code) {
        case ISAL_INCORRECT_CHECKSUM: return data_error("gzip checksum does not match (CRC32 or ISIZE)");
        case ISAL_INVALID_WRAPPER: return data_error("gzip data is corrupt: bad member header");
        case ISAL_UNSUPPORTED_METHOD: return data_error("gzip data is corrupt: unknown compression method");
        case ISAL_NEED_DICT: return data_error("gzip data is corrupt: asks for a preset dictionary");
        default: return data_error("gzip data is corrupt");
    }
}

// Returns the size of the BGZF block at offset from its header, or nothing
// when the member there is no BGZF block or cannot be read.
std::optional<std::uint64_t> bgzf_block_size(const support::File& file, std::uint64_t offset) {
    unsigned char head[12];
    auto got = read_fully(file, head, sizeof head, offset);
    if (!got || got.value() < sizeof head) return std::nullopt;
    if (head[0] != 0x1f || head[1] != 0x8b || head[2] != 8 || (head[3] & 4) == 0) return std::nullopt;
    const std::size_t xlen = head[10] | std::size_t{head[11]} << 8;
    unsigned char extra[256];
    if (xlen > sizeof extra) return std::nullopt;
    got = read_fully(file, extra, xlen, offset + sizeof head);
    if (!got || got.value() < xlen) return std::nullopt;
    for (std::size_t at = 0; at + 4 <= xlen;) {
        const std::size_t slen = extra[at + 2] | std::size_t{extra[at + 3]} << 8;
        if (extra[at] == 'B' && extra[at + 1] == 'C' && slen == 2 && at + 6 <= xlen) {
            return (extra[at + 4] | std::uint64_t{extra[at + 5]} << 8) + 1;
        }
        at += 4 + slen;
    }
    return std::nullopt;
}

// Returns the first offset in [from, limit) where a member could begin: the
// two magic bytes, deflate, no reserved flag. Every member begins so;
// compressed data may too, by chance.
std::optional<std::uint64_t> next_member_candidate(const support::File& file, std::uint64_t from,
                                                   std::uint64_t limit) {
    constexpr std::size_t window = std::size_t{1} << 20;
    std::vector<unsigned char> buffer(window);
    for (std::uint64_t at = from; at < limit;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(window, limit - at + 3));
        auto got = read_fully(file, buffer.data(), want, at);
        if (!got || got.value() < 4) return std::nullopt;
        const std::size_t n = got.value();
        for (std::size_t i = 0; i + 4 <= n && at + i < limit;) {
            const void* hit = std::memchr(buffer.data() + i, 0x1f, n - 3 - i);
            if (!hit) break;
            i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - buffer.data());
            if (at + i >= limit) break;
            if (buffer[i + 1] == 0x8b && buffer[i + 2] == 8 && (buffer[i + 3] & 0xe0) == 0) return at + i;
            ++i;
        }
        if (n < want) return std::nullopt;
        at += n - 3;
    }
    return std::nullopt;
}

// Decodes gzip members from begin: up to limit when the unit's end is
// known, else one member, which ends the unit.
class GzipDecoder final : public UnitDecoder {
public:
    GzipDecoder(const support::File& file, std::uint64_t begin, std::uint64_t limit, bool end_known,
                std::uint64_t file_size)
        : input_(file, begin, limit, input_bytes), end_known_(end_known), short_of_file_(limit < file_size) {}

    Step decode(char* out, std::size_t cap) override {
        Step step;
        if (!state_) {
            state_ = std::make_unique<inflate_state>();
            isal_inflate_init(state_.get());
        }
        for (;;) {
            if (!in_member_) {
                if (input_.size() == 0) {
                    if (auto more = input_.refill(); !more) {
                        step.error = more.take_error();
                        return step;
                    }
                }
                if (input_.size() == 0) {
                    step.done = true;
                    step.end = input_.position();
                    state_.reset();
                    return step;
                }
                isal_inflate_reset(state_.get());
                state_->crc_flag = ISAL_GZIP;
                in_member_ = true;
            }
            if (step.bytes == cap) return step;
            inflate_state& s = *state_;
            const std::size_t available = std::min<std::size_t>(input_.size(), UINT32_MAX);
            s.next_in = const_cast<unsigned char*>(input_.data());
            s.avail_in = static_cast<std::uint32_t>(available);
            s.next_out = reinterpret_cast<unsigned char*>(out + step.bytes);
            s.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(cap - step.bytes, UINT32_MAX));
            const std::uint32_t out_before = s.avail_out;
            const int r = isal_inflate(&s);
            input_.consume(available - s.avail_in);
            step.bytes += out_before - s.avail_out;
            if (r != ISAL_DECOMP_OK) {
                step.error = inflate_error(r);
                return step;
            }
            if (s.block_state == ISAL_BLOCK_FINISH) {
                in_member_ = false;
                if (!end_known_) {
                    step.done = true;
                    step.end = input_.position();
                    state_.reset();
                    return step;
                }
            } else if (available == s.avail_in && out_before == s.avail_out) {
                // No step without more input: read it, or the data is cut short.
                auto more = input_.refill();
                if (!more) {
                    step.error = more.take_error();
                    return step;
                }
                if (!more.value()) {
                    step.error = short_of_file_ && !input_.file_ended()
                                     ? data_error("gzip data is corrupt: a BGZF block is longer than its size")
                                     : truncated();
                    return step;
                }
            }
        }
    }

private:
    InputWindow input_;
    const bool end_known_;
    const bool short_of_file_;
    std::unique_ptr<inflate_state> state_;
    bool in_member_ = false;
};

class GzipFormat final : public Format {
public:
    GzipFormat(const support::File& file, std::uint64_t size) : file_(file), size_(size) {}

    std::optional<Unit> plan(std::uint64_t position) override {
        Unit unit;
        unit.begin = position;
        if (position >= size_) {
            // A BGZF file ends with an empty block: without it, the file was
            // cut between two blocks.
            if (!bgzf_ || ends_with_eof_block()) return std::nullopt;
            unit.decoder = failing_decoder(data_error("gzip data is truncated: the BGZF end-of-file block is missing"));
            return unit;
        }
        unsigned char magic[2];
        auto got = read_fully(file_, magic, sizeof magic, position);
        if (!got) {
            unit.decoder = failing_decoder(got.take_error());
            return unit;
        }
        // No byte where a member was to begin: the file shrank since it was measured.
        if (got.value() == 0 || (got.value() == 1 && magic[0] == 0x1f)) {
            unit.decoder = failing_decoder(truncated());
            return unit;
        }
        if (got.value() < 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
            unit.decoder = failing_decoder(data_error("gzip data is corrupt: bytes after a member are no gzip member"));
            return unit;
        }
        const auto first = bgzf_block_size(file_, position);
        if (position == 0) bgzf_ = first.has_value();
        if (first) {
            std::uint64_t end = position + *first;
            while (end < size_ && end - position < group_bytes) {
                const auto next = bgzf_block_size(file_, end);
                if (!next) break;
                end += *next;
            }
            end = std::min(end, size_);
            unit.end = end;
            unit.decoder = std::make_unique<GzipDecoder>(file_, position, end, true, size_);
        } else {
            unit.end = next_member_candidate(file_, position + least_member,
                                             std::min(size_, position + least_member + search_bytes));
            unit.decoder = std::make_unique<GzipDecoder>(file_, position, size_, false, size_);
        }
        return unit;
    }

private:
    bool ends_with_eof_block() const {
        static constexpr unsigned char eof_block[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 0x42, 0x43,
                                                        2,    0,    0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        if (size_ < sizeof eof_block) return false;
        unsigned char tail[sizeof eof_block];
        auto got = read_fully(file_, tail, sizeof tail, size_ - sizeof tail);
        return got && got.value() == sizeof tail && std::memcmp(tail, eof_block, sizeof tail) == 0;
    }

    const support::File& file_;
    const std::uint64_t size_;
    bool bgzf_ = false;  // whether the first member is a BGZF block
};

}  // namespace

std::unique_ptr<Format> gzip_format(const support::File& file, std::uint64_t size) {
    return std::make_unique<GzipFormat>(file, size);
}

}  // namespace wavescan::source
