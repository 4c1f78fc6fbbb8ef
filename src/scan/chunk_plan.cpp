/*
 * Finds chunk starts on demand: ChunkPlan::start extends its list from the last known start, and
 * find_seam reads forward from each nominal offset for the next seam. The list grows in file order
 * under one mutex, so all callers get the same start for an index.
 */
#include "scan/chunk_plan.hpp"

#include <cstring>
#include <memory>

namespace wavescan::scan {

using support::err;

namespace {

// The first read of a seam search is small: a timestamp line is usually
// near. Later reads are larger.
constexpr std::size_t first_read = 4096;
constexpr std::size_t later_read = 65536;

}  // namespace

support::Result<std::optional<std::uint64_t>, support::IoError> find_seam(const source::ByteSource& bytes,
                                                                          std::uint64_t from) {
    // A seam at p needs '\n' at p - 1: the search starts one byte early and
    // keeps the last byte of each read for the next.
    const auto buffer = std::make_unique<char[]>(later_read + 1);
    // With from = 100 the first read begins at 99; '\n' there and '#' at 100 give 99 + 1 = 100.
    std::uint64_t offset = from - 1;
    std::size_t want = first_read;
    char previous = 0;
    bool have_previous = false;
    for (;;) {
        auto got = bytes.read_at(buffer.get() + 1, want, offset);
        if (!got) return err(got.take_error());
        const std::size_t n = got.value();
        if (n == 0) return std::optional<std::uint64_t>();
        buffer[0] = previous;
        // Slot 0 holds the byte carried over, so a '\n' ending one read still pairs with a '#'
        // opening the next.
        const char* data = buffer.get() + (have_previous ? 0 : 1);
        const std::size_t size = n + (have_previous ? 1 : 0);
        const std::uint64_t data_offset = offset - (have_previous ? 1 : 0);
        const char* p = data;
        const char* end = data + size;
        while (p + 1 < end) {
            // The last byte is left out, since its successor is not read yet.
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - 1 - p));
            if (!nl) break;
            const char* at = static_cast<const char*>(nl);
            if (at[1] == '#') {
                return std::optional<std::uint64_t>(data_offset + static_cast<std::uint64_t>(at + 1 - data));
            }
            p = at + 1;
        }
        previous = buffer[n];
        have_previous = true;
        offset += n;
        want = later_read;
    }
}

ChunkPlan::ChunkPlan(source::ByteSource& bytes, std::uint64_t body_offset, std::uint64_t chunk_bytes)
    : bytes_(bytes), chunk_bytes_(chunk_bytes), starts_{body_offset} {}

std::optional<std::uint64_t> ChunkPlan::start(std::size_t index) {
    // Held across the file reads too, so no two workers search for the same start.
    const std::lock_guard lock(mutex_);
    while (index >= starts_.size()) {
        if (complete_) return std::nullopt;
        const std::uint64_t previous = starts_.back();
        // Clamped, because a wrapped sum would fall before the previous start.
        const std::uint64_t nominal = previous > UINT64_MAX - chunk_bytes_ ? UINT64_MAX : previous + chunk_bytes_;
        auto seam = find_seam(bytes_, nominal);
        if (!seam || !seam.value()) {
            complete_ = true;
            // The loop's check then returns nothing; starts already found stay available.
            continue;
        }
        starts_.push_back(*seam.value());
    }
    return starts_[index];
}

}  // namespace wavescan::scan
