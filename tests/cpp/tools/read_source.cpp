// Reads a dump through a byte source from start to end, as a scan would,
// and writes its bytes to standard output, or with --count only prints
// their number: a way to time and to check the decoders from outside.
//
//     read_source FILE THREADS [--count]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "source/byte_source.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: read_source FILE THREADS [--count]\n");
        return 2;
    }
    const bool count_only = argc > 3 && std::strcmp(argv[3], "--count") == 0;
    auto file = wavescan::support::File::open_read(argv[1]);
    if (!file) {
        std::fprintf(stderr, "read_source: %s\n", file.error().text().c_str());
        return 1;
    }
    wavescan::source::SourceSettings settings;
    settings.threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    auto source = wavescan::source::open_byte_source(file.take(), settings);
    if (!source) {
        std::fprintf(stderr, "read_source: %s\n", source.error().text().c_str());
        return 1;
    }
    constexpr std::size_t chunk = 256 * 1024;
    const auto buffer = std::make_unique<char[]>(chunk);
    std::uint64_t offset = 0;
    for (;;) {
        auto got = source.value()->read_at(buffer.get(), chunk, offset);
        if (!got) {
            std::fprintf(stderr, "read_source: %s\n", got.error().text().c_str());
            return 1;
        }
        if (got.value() == 0) break;
        if (!count_only) {
            for (std::size_t done = 0; done < got.value();) {
                const ssize_t w = ::write(1, buffer.get() + done, got.value() - done);
                if (w <= 0) return 1;
                done += static_cast<std::size_t>(w);
            }
        }
        offset += got.value();
        source.value()->release_below(offset);
    }
    if (count_only) std::printf("%llu\n", static_cast<unsigned long long>(offset));
    return 0;
}
