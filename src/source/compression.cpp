#include "source/compression.hpp"

namespace wavescan::source {

namespace {

bool starts_with(std::string_view bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

}  // namespace

Compression detect(std::string_view first_bytes) noexcept {
    using namespace std::string_view_literals;
    // gzip: ID1 ID2 and the only method there is, deflate.
    if (starts_with(first_bytes, "\x1f\x8b\x08"sv)) return Compression::Gzip;
    // zstd: a frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F, little-endian).
    if (starts_with(first_bytes, "\x28\xb5\x2f\xfd"sv)) return Compression::Zstd;
    if (first_bytes.size() >= 4 && (static_cast<unsigned char>(first_bytes[0]) & 0xf0) == 0x50 &&
        first_bytes.substr(1, 3) == "\x2a\x4d\x18"sv) {
        return Compression::Zstd;
    }
    if (starts_with(first_bytes, "\xfd\x37\x7a\x58\x5a\x00"sv)) return Compression::Xz;
    // bzip2: "BZh", the block size digit, then a block or the end of an empty stream.
    if (first_bytes.size() >= 10 && starts_with(first_bytes, "BZh"sv) && first_bytes[3] >= '1' &&
        first_bytes[3] <= '9') {
        const std::string_view next = first_bytes.substr(4, 6);
        if (next == "\x31\x41\x59\x26\x53\x59"sv || next == "\x17\x72\x45\x38\x50\x90"sv) return Compression::Bzip2;
    }
    return Compression::None;
}

std::string_view compression_name(Compression compression) noexcept {
    switch (compression) {
        case Compression::None: return "none";
        case Compression::Gzip: return "gzip";
        case Compression::Zstd: return "zstd";
        case Compression::Xz: return "xz";
        case Compression::Bzip2: return "bzip2";
    }
    return "none";
}

}  // namespace wavescan::source
