// BLAKE3 plain hashing against the published test vectors, fed in one piece
// and in many update splits, plus finalize-in-the-middle and hex output.
#include "identity/blake3.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wavescan::identity::Blake3;
using wavescan::identity::blake3;
using wavescan::identity::Digest;
using wavescan::identity::to_hex;

// One published case: an input length and the hex of its plain hash.
struct Vector {
    std::size_t input_len;
    std::string hash;
};

// Names each parameterized test after its case.
struct CaseName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& param_info) const {
        return param_info.param.name;
    }
};

const char* const vector_path = WAVESCAN_SOURCE_DIR "/../shared/blake3/test_vectors.json";

// Returns the (input_len, first 64 hex digits of hash) pairs of the vector
// file's text. A malformed case yields an entry with a short or empty hash so
// that the test reports it.
std::vector<Vector> parse_vectors(const std::string& text) {
    std::vector<Vector> out;
    const std::string len_key = "\"input_len\"";
    const std::string hash_key = "\"hash\"";
    for (std::size_t at = text.find(len_key); at != std::string::npos;
         at = text.find(len_key, at)) {
        at += len_key.size();
        Vector v{0, {}};
        std::size_t p = text.find_first_of("0123456789", at);
        for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
            v.input_len = v.input_len * 10 + static_cast<std::size_t>(text[p] - '0');
        const std::size_t key = text.find(hash_key, at);
        const std::size_t open = key == std::string::npos
                                     ? std::string::npos
                                     : text.find('"', key + hash_key.size());
        const std::size_t close =
            open == std::string::npos ? std::string::npos : text.find('"', open + 1);
        if (close != std::string::npos)
            v.hash = text.substr(open + 1, std::min<std::size_t>(64, close - open - 1));
        out.push_back(std::move(v));
    }
    return out;
}

// Returns the parsed vector file, read once, or nothing when it is absent.
const std::optional<std::vector<Vector>>& published_vectors() {
    static const std::optional<std::vector<Vector>> vectors =
        []() -> std::optional<std::vector<Vector>> {
        std::ifstream in(vector_path, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return parse_vectors(text.str());
    }();
    return vectors;
}

// Returns the test input of length n: bytes 0, 1, ..., 250, 0, 1, ...
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
    return v;
}

// How the input is cut into updates: update sizes used in turn, cycling; an
// empty list means a single one-shot call.
struct SplitCase {
    const char* name;
    std::vector<std::size_t> pieces;
};

// Returns the digest of data fed to a hasher in the pieces of split.
Digest hash_in_pieces(const std::vector<std::uint8_t>& data, const SplitCase& split) {
    if (split.pieces.empty()) return blake3(data.data(), data.size());
    Blake3 hasher;
    std::size_t at = 0;
    for (std::size_t k = 0; at < data.size(); ++k) {
        const std::size_t n =
            std::min(split.pieces[k % split.pieces.size()], data.size() - at);
        hasher.update(data.data() + at, n);
        at += n;
    }
    return hasher.finalize();
}

const std::vector<SplitCase> split_cases = {
    {"one_shot", {}},
    {"by_1", {1}},
    {"by_63", {63}},
    {"by_64", {64}},
    {"by_65", {65}},
    {"by_1023", {1023}},
    {"by_1024", {1024}},
    {"by_1025", {1025}},
    {"by_4096", {4096}},
    // Uneven sizes, including empty updates, that land on and across
    // block and chunk edges at varying offsets.
    {"mixed", {0, 1, 64, 0, 1000, 3, 1024, 2047, 5, 128, 0, 960}},
};

class Blake3Vectors : public testing::TestWithParam<SplitCase> {};

TEST_P(Blake3Vectors, MatchesPublishedHash) {
    const auto& vectors = published_vectors();
    if (!vectors) GTEST_SKIP() << "test vectors not found at " << vector_path;
    ASSERT_FALSE(vectors->empty()) << "no cases parsed from " << vector_path;
    for (const Vector& v : *vectors) {
        SCOPED_TRACE("input_len " + std::to_string(v.input_len));
        ASSERT_EQ(v.hash.size(), 64u) << "malformed hash field";
        EXPECT_EQ(to_hex(hash_in_pieces(pattern(v.input_len), GetParam())), v.hash);
    }
}

INSTANTIATE_TEST_SUITE_P(Splits, Blake3Vectors, testing::ValuesIn(split_cases),
                         CaseName());

// An input of a given length, with the points at which finalize is called
// partway through feeding it.
struct PeekCase {
    const char* name;
    std::size_t input_len;
    std::vector<std::size_t> peeks;
};

const std::vector<PeekCase> peek_cases = {
    {"within_one_block", 50, {0, 1, 49}},
    {"block_edges", 200, {63, 64, 65, 128}},
    {"chunk_edges", 3100, {1023, 1024, 1025, 2048, 3072}},
    {"tree_edges", 9300, {4096, 4097, 6144, 8192, 8193}},
};

class Blake3Peek : public testing::TestWithParam<PeekCase> {};

TEST_P(Blake3Peek, FinalizeLeavesStateUnchanged) {
    const PeekCase& c = GetParam();
    const auto data = pattern(c.input_len);
    Blake3 hasher;
    std::size_t at = 0;
    for (const std::size_t peek : c.peeks) {
        hasher.update(data.data() + at, peek - at);
        at = peek;
        SCOPED_TRACE("after " + std::to_string(peek) + " bytes");
        const Digest first = hasher.finalize();
        EXPECT_EQ(first, blake3(data.data(), peek));
        EXPECT_EQ(hasher.finalize(), first);
    }
    hasher.update(data.data() + at, data.size() - at);
    EXPECT_EQ(hasher.finalize(), blake3(data.data(), data.size()));
}

INSTANTIATE_TEST_SUITE_P(Points, Blake3Peek, testing::ValuesIn(peek_cases),
                         CaseName());

struct HexCase {
    const char* name;
    Digest digest;
    std::string hex;
};

Digest counting_digest() {
    Digest d{};
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 8 + 7);
    return d;
}

Digest filled(std::uint8_t byte) {
    Digest d;
    d.fill(byte);
    return d;
}

const std::vector<HexCase> hex_cases = {
    {"zeros", filled(0x00), std::string(64, '0')},
    {"ones", filled(0xFF), std::string(64, 'f')},
    {"high_nibble_first", filled(0xA5), [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "a5";
         return s;
     }()},
    {"byte_order", counting_digest(),
     "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff"},
};

class Blake3Hex : public testing::TestWithParam<HexCase> {};

TEST_P(Blake3Hex, IsLowercaseInByteOrder) {
    EXPECT_EQ(to_hex(GetParam().digest), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(Digests, Blake3Hex, testing::ValuesIn(hex_cases),
                         CaseName());

}  // namespace
