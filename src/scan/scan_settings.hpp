// How a body is scanned: by how many worker threads, in chunks of what size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wavescan::scan {

// Nominal bytes of one chunk of a body scanned in parallel.
constexpr std::uint64_t default_chunk_bytes = std::uint64_t{4} << 20;

// The most worker threads one scan starts, whatever is asked for.
constexpr unsigned max_threads = 256;

// Thread count and chunk size of the body scans of one call.
struct ScanSettings {
    // Worker threads of a parallel scan; 1 scans on the calling thread.
    unsigned threads = 1;
    // Nominal chunk size; a body smaller than two chunks is scanned on the
    // calling thread.
    std::uint64_t chunk_bytes = default_chunk_bytes;

    // Returns the settings WAVESCAN_THREADS and WAVESCAN_CHUNK_BYTES ask for:
    // threads default to the CPUs this process may run on.
    static ScanSettings from_environment();

    // Returns whether a body of body_bytes is scanned by worker threads.
    bool parallel_for(std::uint64_t body_bytes) const noexcept {
        return threads > 1 && body_bytes / 2 >= chunk_bytes;
    }

    // Returns these settings with no more threads than a body of body_bytes
    // has chunks: chunk starts lie a chunk size apart at the least.
    ScanSettings for_body(std::uint64_t body_bytes) const noexcept {
        const std::uint64_t chunks = body_bytes / chunk_bytes + 1;
        return {chunks < threads ? static_cast<unsigned>(chunks) : threads, chunk_bytes};
    }

    // Returns these settings for one of scans scans that run at once: the
    // threads shared between them, rounded up, and at least one each.
    ScanSettings shared_by(unsigned scans) const noexcept {
        const unsigned share = scans == 0 ? threads : (threads + scans - 1) / scans;
        return {share == 0 ? 1 : share, chunk_bytes};
    }
};

// Returns the number of CPUs this process may run on (at least 1).
unsigned usable_cpus();

// Returns the positive decimal number text holds, or nothing when it holds
// anything else (blanks around it are allowed).
std::optional<std::uint64_t> parse_positive(std::string_view text);

}  // namespace wavescan::scan
