/*
 * Works out thread count and chunk size from the environment, falling back to the CPU affinity
 * mask and the built-in chunk size when a variable is unset or not a positive number.
 */
#include "scan/scan_settings.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

namespace wavescan::scan {

namespace {

// Returns the value of an environment variable, or an empty text.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

}  // namespace

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed query counts as one CPU, which leads to a scan on the calling thread.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::optional<std::uint64_t> parse_positive(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Nineteen digits stay below 2^64, so the sum cannot overflow; longer text is refused even if
    // it only has leading zeros.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

ScanSettings ScanSettings::from_environment() {
    ScanSettings settings;
    const auto threads = parse_positive(environment("WAVESCAN_THREADS"));
    // The limit is applied in 64 bits before narrowing; otherwise 4294967297 would wrap to 1 where
    // unsigned has 32 bits.
    settings.threads = threads ? static_cast<unsigned>(std::min<std::uint64_t>(*threads, max_threads))
                               : std::min(usable_cpus(), max_threads);
    if (const auto bytes = parse_positive(environment("WAVESCAN_CHUNK_BYTES"))) settings.chunk_bytes = *bytes;
    return settings;
}

}  // namespace wavescan::scan
