// The compression a dump is stored with, recognised by its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wavescan::source {

// How the bytes of a dump are stored on disk.
enum class Compression : std::uint8_t { None, Gzip, Zstd, Xz, Bzip2 };

// The number of leading bytes detect() looks at; fewer are fine for a shorter file.
constexpr std::size_t detect_bytes = 10;

// Returns the compression whose magic bytes begin first_bytes, or None. A
// plain VCD begins with a command, a blank or a comment, never with them.
Compression detect(std::string_view first_bytes) noexcept;

// Returns the name of a compression: "gzip", "zstd", "xz", "bzip2" or "none".
std::string_view compression_name(Compression compression) noexcept;

}  // namespace wavescan::source
