// Fuzz target: arbitrary bytes behind each magic number, read through a
// byte source. An input that begins with a magic number is a file as it
// is; any other input has its first byte choose a magic number (gzip, zstd
// frame, zstd skippable frame, xz, bzip2) put before the rest. The file is
// read twice: on one thread with the default buffers, and on three threads
// with tiny buffers and read-ahead in reads of odd sizes. Both reads must
// give the same bytes and end the same way: the same error text, or the end
// (or, for an input that decodes to more than 256 KiB, the same first 256 KiB).
// Then it is read a third time, cut while it is read at an offset the last
// byte chooses: that read must end, with an error after a first part of
// the same bytes, or with the same bytes as the whole file.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "source/byte_source.hpp"

namespace {

using wavescan::source::ByteSource;
using wavescan::source::Compression;
using wavescan::source::detect;
using wavescan::source::open_byte_source;
using wavescan::source::SourceSettings;

constexpr std::string_view magics[] = {
    {"\x1f\x8b\x08", 3},
    {"\x28\xb5\x2f\xfd", 4},
    {"\x53\x2a\x4d\x18", 4},
    {"\xfd\x37\x7a\x58\x5a\x00", 6},
    {"BZh9\x31\x41\x59\x26\x53\x59", 10},
};

// A reader stops after this many bytes: an input may decode to far more,
// which tiny reads would take long to go through.
constexpr std::size_t max_output = std::size_t{256} << 10;

struct Outcome {
    std::string bytes;
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

// Reads the file at path; when cut_to is given, the file is cut to that
// size after the first read.
Outcome read_through(const std::string& path, const SourceSettings& settings, std::size_t step,
                     std::optional<std::uint64_t> cut_to = std::nullopt) {
    Outcome out;
    auto file = wavescan::support::File::open_read(path);
    if (!file) std::abort();
    auto opened = open_byte_source(file.take(), settings);
    if (!opened) {
        out.error = opened.error().text();
        return out;
    }
    ByteSource& source = *opened.value();
    std::string buffer(step, '\0');
    for (std::uint64_t offset = 0; out.bytes.size() < max_output;) {
        auto got = source.read_at(buffer.data(), step, offset);
        if (!got) {
            out.error = got.error().text();
            break;
        }
        if (got.value() == 0) break;
        out.bytes.append(buffer.data(), got.value());
        offset += got.value();
        source.release_below(offset);
        if (cut_to) {
            std::filesystem::resize_file(path, *cut_to);
            cut_to.reset();
        }
    }
    return out;
}

const std::string& scratch_path() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        return std::string(base && *base ? base : "/tmp") + "/fuzz_decompress_" + std::to_string(::getpid());
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string file;
    if (detect(input) != Compression::None || input.empty()) {
        file = input;
    } else {
        file = std::string(magics[static_cast<unsigned char>(input[0]) % std::size(magics)]);
        file += input.substr(1);
    }
    const std::string& path = scratch_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::abort();
    std::fclose(f);

    // Decoding ahead past what is read would only cost time.
    SourceSettings one;
    one.threads = 1;
    one.read_ahead_bytes = max_output;
    SourceSettings three;
    three.threads = 3;
    three.buffer_bytes = 61;
    three.read_ahead_bytes = 1000;
    const Outcome a = read_through(path, one, 65536);
    const Outcome b = read_through(path, three, 7);
    const bool cut = a.bytes.size() >= max_output || b.bytes.size() >= max_output;
    const bool same = cut ? a.bytes.compare(0, max_output, b.bytes, 0, max_output) == 0 : a == b;
    if (!same) {
        std::fprintf(stderr, "one thread: %zu bytes, %s; three threads: %zu bytes, %s\n", a.bytes.size(),
                     a.error ? a.error->c_str() : "end", b.bytes.size(), b.error ? b.error->c_str() : "end");
        std::abort();
    }
    if (!file.empty()) {
        const std::uint64_t cut_to = file.size() * static_cast<unsigned char>(file.back()) / 256;
        SourceSettings two;
        two.threads = 2;
        two.buffer_bytes = 509;
        two.read_ahead_bytes = 4096;
        const Outcome c = read_through(path, two, 1000, cut_to);
        const std::size_t n = std::min({a.bytes.size(), c.bytes.size(), max_output});
        const bool prefix = a.bytes.compare(0, n, c.bytes, 0, n) == 0;
        // A read that ends without an error has read the whole old file.
        const bool whole = c.error || (c.bytes.size() >= max_output ? a.bytes.size() >= max_output : c == a);
        if (!prefix || !whole) {
            std::fprintf(stderr, "cut at %llu: %zu bytes, %s; whole file: %zu bytes, %s\n",
                         static_cast<unsigned long long>(cut_to), c.bytes.size(), c.error ? c.error->c_str() : "end",
                         a.bytes.size(), a.error ? a.error->c_str() : "end");
            std::abort();
        }
    }
    std::remove(path.c_str());
    return 0;
}
