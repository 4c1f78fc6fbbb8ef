// BLAKE3 hashing in its plain mode (no key, no key derivation) with the
// default 32-byte output, one-shot and incremental.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wavescan::identity {

// A 32-byte BLAKE3 hash.
using Digest = std::array<std::uint8_t, 32>;

// Incremental BLAKE3 hasher in plain hash mode. Any split of the input into
// update calls gives the same digest.
class Blake3 {
public:
    Blake3();

    // Appends len bytes at data to the hashed input.
    void update(const void* data, std::size_t len);
    // Returns the hash of the input so far; the state is left unchanged.
    Digest finalize() const;

private:
    static constexpr std::size_t block_len = 64;
    // Enough entries for 2^54 chunks, the most a 64-bit byte count can reach.
    static constexpr std::size_t max_depth = 54;

    using Words = std::array<std::uint32_t, 8>;

    // Compresses the 64 bytes at data as a block of the current chunk that is
    // neither its last nor the last of the input.
    void compress_block(const std::uint8_t* data);
    // Compresses the 64 bytes at data as the last block of the current full
    // chunk, known not to end the input, and starts the next chunk.
    void finish_chunk(const std::uint8_t* last_block);
    // Pushes a completed chunk's chaining value, merging completed subtrees.
    void push_chunk(const Words& cv);

    Words chunk_cv_;                          // chaining value inside the current chunk
    std::uint64_t chunk_counter_ = 0;         // index of the current chunk
    std::array<std::uint8_t, block_len> block_{};
    std::size_t block_used_ = 0;              // bytes buffered in block_
    std::size_t blocks_compressed_ = 0;       // blocks of the current chunk already compressed
    std::array<Words, max_depth> stack_{};    // chaining values of completed subtrees
    std::size_t stack_len_ = 0;
};

// Returns the BLAKE3 hash of len bytes at data.
Digest blake3(const void* data, std::size_t len);

// Returns the digest as 64 lowercase hexadecimal characters.
std::string to_hex(const Digest& d);

}  // namespace wavescan::identity
