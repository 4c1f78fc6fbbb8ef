// BLAKE3 in plain hash mode: the compression function, 1024-byte chunks of
// 64-byte blocks, and the binary tree of chaining values above the chunks.
#include "identity/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace wavescan::identity {
namespace {

constexpr std::uint32_t chunk_start = 1u << 0;
constexpr std::uint32_t chunk_end = 1u << 1;
constexpr std::uint32_t parent = 1u << 2;
constexpr std::uint32_t root = 1u << 3;

constexpr std::size_t blocks_per_chunk = 16;  // 1024-byte chunks

constexpr std::array<std::uint32_t, 8> iv = {
    0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
    0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u,
};

using Words = std::array<std::uint32_t, 8>;
using Block = std::array<std::uint32_t, 16>;

// Returns, for each of the 7 rounds, which message word feeds each G input:
// round 0 takes the words in order, and each later round applies the fixed
// message permutation to the previous round's order.
constexpr std::array<std::array<std::uint8_t, 16>, 7> make_schedule() {
    constexpr std::array<std::uint8_t, 16> permutation = {
        2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> s{};
    for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
    for (std::size_t r = 1; r < 7; ++r)
        for (std::size_t i = 0; i < 16; ++i) s[r][i] = s[r - 1][permutation[i]];
    return s;
}

constexpr auto schedule = make_schedule();

inline void g(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
              std::uint32_t mx, std::uint32_t my) {
    a = a + b + mx;
    d = std::rotr(d ^ a, 16);
    c = c + d;
    b = std::rotr(b ^ c, 12);
    a = a + b + my;
    d = std::rotr(d ^ a, 8);
    c = c + d;
    b = std::rotr(b ^ c, 7);
}

// One round: G over the four columns, then over the four diagonals. The
// message indices are compile-time constants, so the state stays in registers.
template <std::size_t R>
inline void round(std::array<std::uint32_t, 16>& v, const Block& m) {
    constexpr const auto& s = schedule[R];
    g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// Returns the 8-word chaining value that compresses message block m into cv.
Words compress(const Words& cv, const Block& m, std::uint64_t counter,
               std::uint32_t block_len, std::uint32_t flags) {
    std::array<std::uint32_t, 16> v = {
        cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
        iv[0], iv[1], iv[2], iv[3],
        static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
        block_len, flags,
    };
    [&]<std::size_t... R>(std::index_sequence<R...>) {
        (round<R>(v, m), ...);
    }(std::make_index_sequence<7>{});
    Words out;
    for (std::size_t i = 0; i < 8; ++i) out[i] = v[i] ^ v[i + 8];
    return out;
}

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Returns the 16 little-endian words of a 64-byte block.
inline Block load_block(const std::uint8_t* p) {
    Block m;
    for (std::size_t i = 0; i < 16; ++i) m[i] = load_le32(p + 4 * i);
    return m;
}

// Returns the message block of a parent node: its left then right child.
inline Block parent_block(const Words& left, const Words& right) {
    Block m;
    for (std::size_t i = 0; i < 8; ++i) {
        m[i] = left[i];
        m[i + 8] = right[i];
    }
    return m;
}

}  // namespace

Blake3::Blake3() : chunk_cv_(iv) {}

void Blake3::compress_block(const std::uint8_t* data) {
    // The chunk's final block is compressed in finish_chunk, never here.
    const std::uint32_t flags = blocks_compressed_ == 0 ? chunk_start : 0;
    chunk_cv_ = compress(chunk_cv_, load_block(data), chunk_counter_,
                         static_cast<std::uint32_t>(block_len), flags);
    ++blocks_compressed_;
}

void Blake3::finish_chunk(const std::uint8_t* last_block) {
    // A full chunk's last block is never its first.
    push_chunk(compress(chunk_cv_, load_block(last_block), chunk_counter_,
                        static_cast<std::uint32_t>(block_len), chunk_end));
    ++chunk_counter_;
    chunk_cv_ = iv;
    blocks_compressed_ = 0;
}

void Blake3::push_chunk(const Words& cv) {
    // After chunk n (counting from 1) completes, each trailing zero bit of n
    // marks a subtree that is now complete and can be merged into its parent.
    Words merged = cv;
    for (std::uint64_t total = chunk_counter_ + 1; (total & 1) == 0; total >>= 1) {
        --stack_len_;
        merged = compress(iv, parent_block(stack_[stack_len_], merged), 0,
                          static_cast<std::uint32_t>(block_len), parent);
    }
    stack_[stack_len_++] = merged;
}

void Blake3::update(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (len > 0) {
        // A full buffered block is compressed only once more input is known
        // to follow it, because the last block of the input is finalized
        // differently; likewise a full chunk becomes a tree leaf only then.
        if (block_used_ == block_len) {
            if (blocks_compressed_ == blocks_per_chunk - 1)
                finish_chunk(block_.data());
            else
                compress_block(block_.data());
            block_used_ = 0;
        }
        if (block_used_ == 0) {
            // Whole blocks straight from the input while more input follows.
            while (len > block_len) {
                if (blocks_compressed_ == blocks_per_chunk - 1)
                    finish_chunk(p);
                else
                    compress_block(p);
                p += block_len;
                len -= block_len;
            }
        }
        const std::size_t take = std::min(block_len - block_used_, len);
        std::memcpy(block_.data() + block_used_, p, take);
        block_used_ += take;
        p += take;
        len -= take;
    }
}

Digest Blake3::finalize() const {
    std::array<std::uint8_t, block_len> last{};
    std::memcpy(last.data(), block_.data(), block_used_);
    const Block chunk_block = load_block(last.data());
    const std::uint32_t chunk_flags =
        (blocks_compressed_ == 0 ? chunk_start : 0) | chunk_end;
    const auto chunk_len = static_cast<std::uint32_t>(block_used_);

    Words out;
    if (stack_len_ == 0) {
        out = compress(chunk_cv_, chunk_block, chunk_counter_, chunk_len, chunk_flags | root);
    } else {
        // Fold the current chunk into the pending subtrees, right to left; the
        // leftmost merge is the root.
        Words cv = compress(chunk_cv_, chunk_block, chunk_counter_, chunk_len, chunk_flags);
        for (std::size_t i = stack_len_; i-- > 0;) {
            const std::uint32_t flags = i == 0 ? parent | root : parent;
            cv = compress(iv, parent_block(stack_[i], cv), 0,
                          static_cast<std::uint32_t>(block_len), flags);
        }
        out = cv;
    }

    Digest d;
    for (std::size_t i = 0; i < 8; ++i) {
        d[4 * i] = static_cast<std::uint8_t>(out[i]);
        d[4 * i + 1] = static_cast<std::uint8_t>(out[i] >> 8);
        d[4 * i + 2] = static_cast<std::uint8_t>(out[i] >> 16);
        d[4 * i + 3] = static_cast<std::uint8_t>(out[i] >> 24);
    }
    return d;
}

Digest blake3(const void* data, std::size_t len) {
    Blake3 hasher;
    hasher.update(data, len);
    return hasher.finalize();
}

std::string to_hex(const Digest& d) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(2 * d.size(), '\0');
    for (std::size_t i = 0; i < d.size(); ++i) {
        s[2 * i] = digits[d[i] >> 4];
        s[2 * i + 1] = digits[d[i] & 0x0F];
    }
    return s;
}

}  // namespace wavescan::identity
