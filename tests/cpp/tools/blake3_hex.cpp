// Prints "<len> <hex>" for the BLAKE3 hash of the input i % 251 of each
// decimal length on the command line. "--split N" feeds the hasher N bytes
// per update instead of the whole input at once.
//
//   blake3_hex [--split N] LEN...
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "identity/blake3.hpp"

namespace {

// Returns the decimal value of text, or nothing when it is not one.
std::optional<std::size_t> parse_size(const char* text) {
    std::size_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || ptr == text) return std::nullopt;
    return value;
}

int usage(const char* message) {
    std::fprintf(stderr, "blake3_hex: %s\nusage: blake3_hex [--split N] LEN...\n", message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t split = 0;  // 0: one update with the whole input
    std::vector<std::size_t> lengths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--split") == 0) {
            if (i + 1 >= argc) return usage("--split needs a value");
            const auto n = parse_size(argv[++i]);
            if (!n || *n == 0) return usage("--split needs a positive integer");
            split = *n;
        } else {
            const auto n = parse_size(argv[i]);
            if (!n) return usage("lengths must be decimal integers");
            lengths.push_back(*n);
        }
    }

    const std::size_t longest =
        lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    std::vector<std::uint8_t> input(longest);
    for (std::size_t i = 0; i < longest; ++i) input[i] = static_cast<std::uint8_t>(i % 251);

    std::string out;
    for (const std::size_t len : lengths) {
        wavescan::identity::Digest digest;
        if (split == 0) {
            digest = wavescan::identity::blake3(input.data(), len);
        } else {
            wavescan::identity::Blake3 hasher;
            for (std::size_t at = 0; at < len; at += split)
                hasher.update(input.data() + at, std::min(split, len - at));
            digest = hasher.finalize();
        }
        out += std::to_string(len);
        out += ' ';
        out += wavescan::identity::to_hex(digest);
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
