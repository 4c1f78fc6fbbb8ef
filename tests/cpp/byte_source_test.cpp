// Byte sources: a dump compressed in every form Debian's tools write reads
// back as its exact bytes, at any offset and read size, from several threads
// at once; damage gives an error (or, where a format checks nothing over the
// damaged part, the exact bytes), never other bytes; stop() ends waiting reads.
// Compressed files are made at test time with the tools; a missing tool
// skips its cases.
#include "source/byte_source.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "deadline.hpp"
#include "test_files.hpp"

namespace {

using wavescan::source::ByteSource;
using wavescan::source::Compression;
using wavescan::source::compression_name;
using wavescan::source::detect;
using wavescan::source::open_byte_source;
using wavescan::source::SourceSettings;
using wavescan::support::File;
using wavescan_test_files::CaseName;
using wavescan_test_files::read_file;
using wavescan_test_files::TempDir;

bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Returns text shaped like a VCD body: timestamps and value changes from a
// fixed pseudo-random sequence, compressible as real dumps are.
std::string vcd_text(std::size_t bytes, std::uint32_t seed) {
    std::string text = "$timescale 1ps $end\n$scope module top $end\n$var wire 1 ! clk $end\n"
                       "$var wire 8 \" bus $end\n$upscope $end\n$enddefinitions $end\n";
    std::uint32_t x = seed;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (std::uint64_t t = 0; text.size() < bytes; t += 500) {
        text += "#" + std::to_string(t) + "\n" + ((t / 500) % 2 ? "1!\n" : "0!\n");
        if (next() % 3 == 0) {
            text += "b";
            for (int i = 0; i < 8; ++i) text += (next() & 1) ? '1' : '0';
            text += " \"\n";
        }
        if (next() % 97 == 0) text += "$comment " + std::to_string(next()) + " $end\n";
    }
    text.resize(bytes);
    return text;
}

std::unique_ptr<ByteSource> open_source(const std::string& path, const SourceSettings& settings) {
    auto file = File::open_read(path);
    if (!file) throw std::runtime_error(file.error().text());
    auto source = open_byte_source(file.take(), settings);
    if (!source) throw std::runtime_error(source.error().text());
    return source.take();
}

// The bytes of a whole read, or the error that ended it.
struct Outcome {
    std::string bytes;
    std::optional<std::string> error;
};

// Reads from start to end in reads of the given sizes, in turn, releasing
// what was read.
Outcome read_all(ByteSource& source, const std::vector<std::size_t>& sizes = {65536}) {
    Outcome out;
    std::vector<char> buffer(*std::max_element(sizes.begin(), sizes.end()));
    std::uint64_t offset = 0;
    for (std::size_t i = 0;; ++i) {
        auto got = source.read_at(buffer.data(), sizes[i % sizes.size()], offset);
        if (!got) {
            out.error = got.error().text();
            return out;
        }
        if (got.value() == 0) return out;
        out.bytes.append(buffer.data(), got.value());
        offset += got.value();
        source.release_below(offset);
    }
}

// Small buffers and read-ahead, so that reads cross many buffers and units,
// and decoding waits on the readers.
SourceSettings small_settings(unsigned threads) {
    SourceSettings s;
    s.threads = threads;
    s.buffer_bytes = 4096;
    s.read_ahead_bytes = 16384;
    return s;
}

SourceSettings default_settings(unsigned threads) {
    SourceSettings s;
    s.threads = threads;
    return s;
}

// One way Debian's tools write a compressed file: a shell command reading
// {in} and writing {out} ({dir} is a scratch folder), the tools it needs,
// and whether a checksum covers every decoded byte.
struct Form {
    std::string name;
    std::vector<std::string> tools;
    std::string command;
    Compression compression;
    bool checked = true;
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

const std::vector<Form>& forms() {
    static const std::vector<Form> all = {
        {"gzip", {"gzip"}, "gzip -c {in} > {out}", Compression::Gzip},
        {"gzip_multi_member", {"gzip"},
         "head -c 70000 {in} | gzip -c > {out} && tail -c +70001 {in} | gzip -1 -c >> {out} && "
         "printf '' | gzip -c >> {out}",
         Compression::Gzip},
        {"gzip_many_members", {"gzip", "split"},
         "split -b 20000 {in} {dir}/piece_ && for p in {dir}/piece_*; do gzip -n -c $p; done > {out}",
         Compression::Gzip},
        {"pigz", {"pigz"}, "pigz -p 2 -b 32 -c {in} > {out}", Compression::Gzip},
        {"bgzf", {"bgzip"}, "bgzip -c {in} > {out}", Compression::Gzip},
        {"bgzf_threads", {"bgzip"}, "bgzip -@ 2 -l 1 -c {in} > {out}", Compression::Gzip},
        {"zstd", {"zstd"}, "zstd -q -c {in} > {out}", Compression::Zstd},
        {"zstd_no_checksum", {"zstd"}, "zstd -q --no-check -c {in} > {out}", Compression::Zstd, false},
        {"zstd_threads", {"zstd"}, "zstd -q -T2 -B65536 -c {in} > {out}", Compression::Zstd},
        {"pzstd", {"pzstd"}, "pzstd -q -p 2 -c {in} > {out}", Compression::Zstd},
        {"zstd_frames", {"zstd", "split"},
         "split -b 50000 {in} {dir}/piece_ && for p in {dir}/piece_*; do zstd -q -c $p; done > {out}",
         Compression::Zstd},
        {"zstd_skippable", {"zstd", "split"},
         "printf '\\120\\052\\115\\030\\003\\000\\000\\000abc' > {out} && split -b 90000 {in} {dir}/piece_ && "
         "for p in {dir}/piece_*; do zstd -q -c $p; printf '\\137\\052\\115\\030\\000\\000\\000\\000'; done >> {out}",
         Compression::Zstd},
        {"xz", {"xz"}, "xz -T1 -c {in} > {out}", Compression::Xz},
        {"xz_blocks", {"xz"}, "xz -T2 --block-size=40000 -c {in} > {out}", Compression::Xz},
        {"xz_streams", {"xz"},
         "head -c 100000 {in} | xz -c > {out} && tail -c +100001 {in} | xz -c --check=sha256 >> {out}",
         Compression::Xz},
        {"bzip2", {"bzip2"}, "bzip2 -1 -c {in} > {out}", Compression::Bzip2},
        {"bzip2_streams", {"bzip2"},
         "head -c 150000 {in} | bzip2 -c > {out} && tail -c +150001 {in} | bzip2 -2 -c >> {out}",
         Compression::Bzip2},
        {"pbzip2", {"pbzip2"}, "pbzip2 -1 -p2 -c {in} > {out}", Compression::Bzip2},
        {"lbzip2", {"lbzip2"}, "lbzip2 -1 -n2 -c {in} > {out}", Compression::Bzip2},
    };
    return all;
}

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// Compresses in into out as form says; returns false when a tool is missing.
bool compress(const Form& form, const std::string& in, const std::string& out, const TempDir& dir) {
    for (const std::string& tool : form.tools) {
        if (!have_tool(tool)) return false;
    }
    const std::string scratch = dir.file("scratch_" + form.name);
    std::filesystem::create_directories(scratch);
    run(replace_all(replace_all(replace_all(form.command, "{in}", in), "{out}", out), "{dir}", scratch));
    return true;
}

// Appends a seek table (the zstd seekable format's skippable frame) for the
// frames of a file made of frames of the given compressed and decoded sizes.
std::string seek_table(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& frames) {
    std::string table;
    auto le32 = [&table](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) table.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    le32(0x184D2A5E);
    le32(static_cast<std::uint32_t>(frames.size() * 8 + 9));
    for (const auto& [compressed, decoded] : frames) {
        le32(compressed);
        le32(decoded);
    }
    le32(static_cast<std::uint32_t>(frames.size()));
    table.push_back(0);
    le32(0x8F92EAB1);
    return table;
}

// A compressed copy of text in each form, made once for the whole suite.
class Compressed {
public:
    explicit Compressed(std::string text) : text_(std::move(text)) { plain_ = dir_.write("plain.vcd", text_); }

    const std::string& text() const { return text_; }
    const TempDir& dir() const { return dir_; }

    // Returns the path of text in form, or nothing when a tool is missing.
    std::optional<std::string> path(const Form& form) {
        const std::string out = dir_.file(form.name + ".out");
        if (std::filesystem::exists(out)) return out;
        if (!compress(form, plain_, out, dir_)) return std::nullopt;
        return out;
    }

private:
    TempDir dir_;
    std::string text_;
    std::string plain_;
};

Compressed& suite_files() {
    static Compressed files(vcd_text(600000, 7));
    return files;
}

// Smaller files for the damage sweeps, which decode each file many times.
Compressed& damage_files() {
    static Compressed files(vcd_text(150000, 11));
    return files;
}

TEST(ByteSourceDetect, MagicBytes) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        Compression expected;
    };
    const std::vector<Case> cases = {
        {"\x1f\x8b\x08\x00"s, Compression::Gzip},
        {"\x1f\x8b\x07\x00"s, Compression::None},  // no deflate, no gzip this source reads
        {"\x28\xb5\x2f\xfd\x00"s, Compression::Zstd},
        {"\x50\x2a\x4d\x18\x00\x00\x00\x00"s, Compression::Zstd},
        {"\x5e\x2a\x4d\x18"s, Compression::Zstd},
        {"\x60\x2a\x4d\x18"s, Compression::None},
        {"\xfd\x37\x7a\x58\x5a\x00\x00"s, Compression::Xz},
        {"\xfd\x37\x7a\x58\x5a"s, Compression::None},
        {"BZh91AY&SY"s, Compression::Bzip2},
        {"BZh1\x17\x72\x45\x38\x50\x90"s, Compression::Bzip2},
        {"BZh0 AY&SY"s, Compression::None},
        {"BZh is text"s, Compression::None},
        {"$date today $end\n"s, Compression::None},
        {" \n$version x $end"s, Compression::None},
        {""s, Compression::None},
    };
    for (const Case& c : cases) EXPECT_EQ(detect(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(ByteSourceDetect, Names) {
    EXPECT_EQ(compression_name(Compression::None), "none");
    EXPECT_EQ(compression_name(Compression::Gzip), "gzip");
    EXPECT_EQ(compression_name(Compression::Zstd), "zstd");
    EXPECT_EQ(compression_name(Compression::Xz), "xz");
    EXPECT_EQ(compression_name(Compression::Bzip2), "bzip2");
}

// A plain file reads in place, whatever its name; stop() fails later reads.
TEST(ByteSourcePlain, ReadsInPlaceAndStops) {
    TempDir dir;
    const std::string text = vcd_text(100000, 3);
    auto source = open_source(dir.write("named.vcd.gz", text), small_settings(2));
    EXPECT_EQ(source->compression(), Compression::None);
    const Outcome out = read_all(*source, {1, 4095, 70000});
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.bytes, text);
    source->stop();
    char byte;
    auto got = source->read_at(&byte, 1, 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "reading stopped");
}

struct RoundTripCase {
    Form form;
    unsigned threads;
    bool small;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.form.name << "/" << c.threads << (c.small ? "/small" : "/default");
}

std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    for (const Form& f : forms()) {
        for (unsigned threads : {1u, 3u}) {
            for (bool small : {true, false}) cases.push_back({f, threads, small});
        }
    }
    return cases;
}

std::string round_trip_name(const testing::TestParamInfo<RoundTripCase>& info) {
    return info.param.form.name + "_" + std::to_string(info.param.threads) + (info.param.small ? "_small" : "_default");
}

class ByteSourceRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Every form reads back as the exact text, in reads of any size.
TEST_P(ByteSourceRoundTrip, ReadsTheExactBytes) {
    const RoundTripCase& c = GetParam();
    const auto path = suite_files().path(c.form);
    if (!path) GTEST_SKIP() << "a tool for " << c.form.name << " is missing";
    const SourceSettings settings = c.small ? small_settings(c.threads) : default_settings(c.threads);
    auto source = open_source(*path, settings);
    EXPECT_EQ(source->compression(), c.form.compression);
    const Outcome out = read_all(*source, {1, 7, 4096, 65536, 3, 100000});
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_TRUE(out.bytes == suite_files().text());
    EXPECT_EQ(out.bytes.size(), suite_files().text().size());
}

INSTANTIATE_TEST_SUITE_P(Forms, ByteSourceRoundTrip, testing::ValuesIn(round_trip_cases()), round_trip_name);

class ByteSourceReadPatterns : public testing::TestWithParam<Form> {};

// Checks that a read of n bytes at offset gives a non-empty prefix of the
// text there, or nothing at the end.
void expect_read(const ByteSource& source, const std::string& text, std::uint64_t offset, std::size_t n) {
    std::vector<char> buffer(std::max<std::size_t>(n, 1));
    auto got = source.read_at(buffer.data(), n, offset);
    ASSERT_TRUE(got) << got.error().text() << " at " << offset;
    if (offset >= text.size() || n == 0) {
        EXPECT_EQ(got.value(), 0u) << offset;
        return;
    }
    ASSERT_GT(got.value(), 0u) << offset;
    ASSERT_LE(got.value(), n);
    ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.value()),
                           text.begin() + static_cast<std::ptrdiff_t>(offset)))
        << "at " << offset << ", " << n << " bytes";
}

// Reads at offsets all over the stream, of sizes around the buffer size,
// from three threads at once, none releasing anything.
TEST_P(ByteSourceReadPatterns, AnyOffsetAndSizeFromSeveralThreads) {
    const auto path = suite_files().path(GetParam());
    if (!path) GTEST_SKIP() << "a tool for " << GetParam().name << " is missing";
    const std::string& text = suite_files().text();
    auto source = open_source(*path, small_settings(3));
    const std::vector<std::size_t> sizes = {0, 1, 2, 4095, 4096, 4097, 70000};
    std::vector<std::jthread> readers;
    for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{text.size() / 3}, std::uint64_t{text.size() - 5000}}) {
        readers.emplace_back([&, start] {
            for (std::uint64_t offset = start; offset < text.size() + 10; offset += 997) {
                for (std::size_t n : sizes) expect_read(*source, text, offset, n);
            }
            for (std::uint64_t offset = 0; offset < start; offset += 1999) expect_read(*source, text, offset, 5000);
        });
    }
}

// A reader far ahead of the release point is served while another reader
// holds that point low and reads in order.
TEST_P(ByteSourceReadPatterns, FarReadWhileTheReleasePointStaysLow) {
    const auto path = suite_files().path(GetParam());
    if (!path) GTEST_SKIP() << "a tool for " << GetParam().name << " is missing";
    const std::string& text = suite_files().text();
    auto source = open_source(*path, small_settings(2));
    std::jthread far([&] {
        expect_read(*source, text, text.size() - 1, 1);
        expect_read(*source, text, text.size() / 2, 9000);
    });
    std::jthread near([&] {
        for (std::uint64_t offset = 0; offset < 20000; offset += 1000) expect_read(*source, text, offset, 1000);
    });
    far.join();
    near.join();
    const Outcome rest = read_all(*source);
    EXPECT_FALSE(rest.error);
}

std::vector<Form> form_list() { return forms(); }

std::string form_name(const testing::TestParamInfo<Form>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Forms, ByteSourceReadPatterns, testing::ValuesIn(form_list()), form_name);

// The zstd seekable format: frames, then a seek table in a skippable frame.
TEST(ByteSourceZstdSeekable, SeekTableIsSkipped) {
    if (!have_tool("zstd")) GTEST_SKIP() << "zstd is missing";
    TempDir dir;
    const std::string text = vcd_text(300000, 5);
    std::string file;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;
    for (std::size_t at = 0; at < text.size(); at += 64000) {
        const std::string piece = text.substr(at, 64000);
        const std::string in = dir.write("piece", piece);
        run("zstd -q -f " + in + " -o " + dir.file("piece.zst"));
        const std::string frame = read_file(dir.file("piece.zst"));
        frames.emplace_back(static_cast<std::uint32_t>(frame.size()), static_cast<std::uint32_t>(piece.size()));
        file += frame;
    }
    file += seek_table(frames);
    for (unsigned threads : {1u, 2u}) {
        auto source = open_source(dir.write("seekable.zst", file), small_settings(threads));
        const Outcome out = read_all(*source, {4000});
        ASSERT_FALSE(out.error) << *out.error;
        EXPECT_TRUE(out.bytes == text);
    }
}

// An empty dump compressed reads as no bytes at all.
TEST(ByteSourceEmpty, ReadsNothing) {
    TempDir dir;
    const std::string empty = dir.write("empty", "");
    for (const Form& form : forms()) {
        if (form.name != "gzip" && form.name != "zstd" && form.name != "xz" && form.name != "bzip2" &&
            form.name != "bgzf") {
            continue;
        }
        const std::string out = dir.file(form.name + ".out");
        if (!compress(form, empty, out, dir)) continue;
        auto source = open_source(out, small_settings(2));
        const Outcome got = read_all(*source);
        EXPECT_FALSE(got.error) << form.name << ": " << *got.error;
        EXPECT_EQ(got.bytes, "") << form.name;
    }
}

// Damaged files, each with its exact message.
struct DamageCase {
    std::string name;
    std::string form;
    // Returns the damaged file from the intact one.
    std::string (*damage)(std::string);
    std::string message;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

std::string cut_last(std::string s) { return s.substr(0, s.size() - 1); }
std::string cut_half(std::string s) { return s.substr(0, s.size() / 2); }
std::string flip_last(std::string s) {
    s.back() = static_cast<char>(s.back() ^ 1);
    return s;
}
std::string flip_byte_2_from_end(std::string s) {
    s[s.size() - 2] = static_cast<char>(s[s.size() - 2] ^ 1);
    return s;
}
std::string flip_byte_8_from_end(std::string s) {
    s[s.size() - 8] = static_cast<char>(s[s.size() - 8] ^ 1);
    return s;
}
std::string flip_byte_5_from_end(std::string s) {
    s[s.size() - 5] = static_cast<char>(s[s.size() - 5] ^ 1);
    return s;
}
std::string flip_byte_12(std::string s) {
    s[12] = static_cast<char>(s[12] ^ 0x10);
    return s;
}
std::string add_garbage(std::string s) { return s + "garbage, and no compressed stream at all"; }
std::string add_gzip_byte(std::string s) { return s + "\x1f"; }

class ByteSourceDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(ByteSourceDamage, GivesItsMessage) {
    const DamageCase& c = GetParam();
    const auto form = std::find_if(forms().begin(), forms().end(), [&](const Form& f) { return f.name == c.form; });
    ASSERT_NE(form, forms().end());
    const auto path = damage_files().path(*form);
    if (!path) GTEST_SKIP() << "a tool for " << c.form << " is missing";
    const std::string damaged = c.damage(read_file(*path));
    TempDir dir;
    for (unsigned threads : {1u, 3u}) {
        auto source = open_source(dir.write("damaged", damaged), small_settings(threads));
        const Outcome out = read_all(*source);
        ASSERT_TRUE(out.error) << "no error with " << threads << " threads";
        EXPECT_EQ(*out.error, c.message) << threads << " threads";
        EXPECT_TRUE(damage_files().text().compare(0, out.bytes.size(), out.bytes) == 0 || c.name.find("flip") != std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ByteSourceDamage,
    testing::Values(
        DamageCase{"gzip_truncated", "gzip", cut_half, "gzip data is truncated"},
        DamageCase{"gzip_trailer_cut", "gzip", cut_last, "gzip data is truncated"},
        DamageCase{"gzip_crc32", "gzip", flip_byte_8_from_end, "gzip checksum does not match (CRC32 or ISIZE)"},
        DamageCase{"gzip_isize", "gzip", flip_last, "gzip checksum does not match (CRC32 or ISIZE)"},
        DamageCase{"gzip_trailing_garbage", "gzip", add_garbage,
                   "gzip data is corrupt: bytes after a member are no gzip member"},
        DamageCase{"gzip_trailing_magic_byte", "gzip", add_gzip_byte, "gzip data is truncated"},
        DamageCase{"bgzf_truncated", "bgzf", cut_half, "gzip data is truncated"},
        DamageCase{"bgzf_cut_between_blocks", "bgzf", [](std::string s) { return s.substr(0, s.size() - 28); },
                   "gzip data is truncated: the BGZF end-of-file block is missing"},
        DamageCase{"zstd_truncated", "zstd", cut_half, "zstd data is truncated"},
        DamageCase{"zstd_checksum", "zstd", flip_last, "zstd checksum does not match"},
        DamageCase{"zstd_trailing_garbage", "zstd", add_garbage, "zstd data is corrupt: unknown frame header"},
        DamageCase{"pzstd_truncated", "pzstd", cut_half, "zstd data is truncated"},
        DamageCase{"zstd_frames_truncated", "zstd_frames", cut_half, "zstd data is truncated"},
        DamageCase{"xz_truncated", "xz", cut_half, "xz data is truncated"},
        DamageCase{"xz_blocks_truncated", "xz_blocks", cut_half, "xz data is truncated"},
        DamageCase{"xz_check_flip", "xz", flip_byte_5_from_end, "xz data is corrupt or fails its check"},
        DamageCase{"xz_trailing_garbage", "xz", add_garbage, "xz data is corrupt or fails its check"},
        DamageCase{"bzip2_truncated", "bzip2", cut_half, "bzip2 data is truncated"},
        DamageCase{"bzip2_cut_last", "bzip2", cut_last, "bzip2 data is truncated"},
        DamageCase{"bzip2_stream_crc", "bzip2", flip_byte_2_from_end, "bzip2 stream checksum does not match"},
        DamageCase{"bzip2_block_crc_flip", "bzip2", flip_byte_12,
                   "bzip2 data is corrupt or a block checksum does not match"},
        DamageCase{"bzip2_trailing_garbage", "bzip2", add_garbage,
                   "bzip2 data is corrupt: bytes after a stream are no bzip2 stream"},
        DamageCase{"pbzip2_truncated", "pbzip2", cut_half, "bzip2 data is truncated"}),
    CaseName());

// check_decoded() after a first part was read: later reads fail, and the
// data decoded so far is checked to the end of its unit, so that a checksum
// at the end of the stream blames the data, not the text read from it.
TEST(ByteSourceCheckDecoded, TellsDamageFurtherOn) {
    struct Case {
        std::string form;
        std::string (*damage)(std::string);
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {"gzip", flip_byte_8_from_end, "gzip checksum does not match (CRC32 or ISIZE)"},
        {"gzip", [](std::string s) { return s; }, std::nullopt},
        {"zstd", flip_last, "zstd checksum does not match"},
        {"zstd_frames", [](std::string s) { return s; }, std::nullopt},
        {"xz", flip_byte_5_from_end, "xz data is corrupt or fails its check"},
        // A block's own checksum; the stream's checksum of the block checksums
        // covers no byte that they do not.
        {"bzip2", flip_byte_12, "bzip2 data is corrupt or a block checksum does not match"},
        {"bzip2", [](std::string s) { return s; }, std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const auto form = std::find_if(forms().begin(), forms().end(), [&](const Form& f) { return f.name == c.form; });
        ASSERT_NE(form, forms().end());
        const auto path = damage_files().path(*form);
        if (!path) continue;
        for (unsigned threads : {1u, 3u}) {
            auto source = open_source(dir.write("checked", c.damage(read_file(*path))), small_settings(threads));
            char first[1000];
            auto got = source->read_at(first, sizeof first, 0);
            ASSERT_TRUE(got) << c.form;
            const auto checked = wavescan_test_deadline::within(c.form, [&] { return source->check_decoded(); });
            if (c.message) {
                ASSERT_FALSE(checked) << c.form << ": no error";
                EXPECT_EQ(checked.error().text(), *c.message) << c.form;
            } else {
                EXPECT_TRUE(checked) << c.form << ": " << checked.error().text();
            }
            auto later = source->read_at(first, sizeof first, got.value());
            ASSERT_FALSE(later);
            EXPECT_EQ(later.error().text(), "reading stopped");
        }
    }
}

class ByteSourceDamageSweep : public testing::TestWithParam<Form> {};

// Cut at many offsets and with bytes flipped all over, a file reads either
// to an error or to exactly its bytes (where the damage hit a part no
// check covers), never to other bytes. Damaged magic bytes make a plain
// file, read as it is; a form without checksums may decode to other bytes,
// but must not fail otherwise than with an error.
TEST_P(ByteSourceDamageSweep, ErrorOrTheExactBytes) {
    const auto path = damage_files().path(GetParam());
    if (!path) GTEST_SKIP() << "a tool for " << GetParam().name << " is missing";
    const std::string intact = read_file(*path);
    const std::string& text = damage_files().text();
    TempDir dir;
    const std::string damaged_path = dir.file("damaged");
    auto check = [&](const std::string& damaged, const std::string& what) {
        wavescan_test_files::write_file(damaged_path, damaged);
        auto source = open_source(damaged_path, small_settings(2));
        const Outcome out = read_all(*source, {5000});
        if (source->compression() == Compression::None) {
            EXPECT_TRUE(out.bytes == damaged) << what << ": not read as a plain file";
        } else if (!out.error && GetParam().checked) {
            EXPECT_TRUE(out.bytes == text) << what << ": other bytes and no error";
        }
    };
    const std::size_t size = intact.size();
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < 40; ++i) cuts.push_back(1 + i * (size - 1) / 40);
    for (std::size_t back = 1; back <= 24 && back < size; ++back) cuts.push_back(size - back);
    for (std::size_t cut : cuts) check(intact.substr(0, cut), "cut at " + std::to_string(cut));
    std::uint32_t x = 12345;
    for (int i = 0; i < 60; ++i) {
        x = x * 1103515245u + 12345u;
        const std::size_t at = i < 20 ? static_cast<std::size_t>(i) : (x >> 8) % size;
        std::string damaged = intact;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (x % 8)));
        check(damaged, "bit flipped at " + std::to_string(at));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ByteSourceDamageSweep, testing::ValuesIn(form_list()), form_name);

class ByteSourceStop : public testing::TestWithParam<Form> {};

// stop() while readers wait for bytes far ahead: each read then gives the
// right bytes or fails as stopped, every later read fails, and the threads end.
TEST_P(ByteSourceStop, WaitingReadsFail) {
    const auto path = suite_files().path(GetParam());
    if (!path) GTEST_SKIP() << "a tool for " << GetParam().name << " is missing";
    const std::string& text = suite_files().text();
    SourceSettings settings = small_settings(2);
    settings.buffer_bytes = 1024;
    settings.read_ahead_bytes = 1024;
    auto source = open_source(*path, settings);
    std::atomic<int> stopped{0};
    std::vector<std::jthread> readers;
    for (std::uint64_t offset : {std::uint64_t{text.size() - 1}, std::uint64_t{text.size() - 300000}}) {
        readers.emplace_back([&, offset] {
            char byte = 0;
            auto got = source->read_at(&byte, 1, offset);
            if (got) {
                EXPECT_EQ(byte, text[offset]);
            } else {
                EXPECT_EQ(got.error().text(), "reading stopped");
                ++stopped;
            }
        });
    }
    source->stop();
    readers.clear();
    char byte;
    auto got = source->read_at(&byte, 1, 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "reading stopped");
}

INSTANTIATE_TEST_SUITE_P(Forms, ByteSourceStop, testing::ValuesIn(form_list()), form_name);

// Dumps of the corpus, compressed with each tool, read back exactly.
TEST(ByteSourceCorpus, EveryDumpInEveryTool) {
    const std::filesystem::path root = std::filesystem::path(WAVESCAN_SOURCE_DIR) / ".." / "shared" / "vcd-corpus";
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
    std::vector<std::filesystem::path> dumps;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".vcd") dumps.push_back(entry.path());
    }
    std::sort(dumps.begin(), dumps.end());
    dumps = wavescan_test_files::corpus_sample(std::move(dumps));
    ASSERT_FALSE(dumps.empty());
    const std::vector<std::string> chosen = {"gzip", "bgzf", "zstd", "xz", "bzip2"};
    TempDir dir;
    std::size_t checked = 0;
    for (const auto& dump : dumps) {
        const std::string text = read_file(dump.string());
        for (const Form& form : forms()) {
            if (std::find(chosen.begin(), chosen.end(), form.name) == chosen.end()) continue;
            const std::string out = dir.file("dump.out");
            if (!compress(form, dump.string(), out, dir)) continue;
            for (unsigned threads : {1u, 3u}) {
                auto source = open_source(out, threads == 1 ? default_settings(1) : small_settings(threads));
                const Outcome got = read_all(*source, {65536, 333});
                ASSERT_FALSE(got.error) << dump << " " << form.name << ": " << *got.error;
                ASSERT_TRUE(got.bytes == text) << dump << " " << form.name << " with " << threads << " threads";
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

// A file cut after its source was opened and its first bytes read: the units
// planned before the cut reach past the new end. Every read then ends, with
// the format's message for data cut short or, where the decoder had read the
// bytes before the cut, with the whole old text; none waits for ever. Cuts
// fall at the boundaries between frames, members, blocks and streams, where
// a decoder finds a clean end, and inside them.
struct CutCase {
    std::string name;
    std::string compression;
    // The shell command that compresses each piece ({in} to stdout), and
    // whether the pieces are compressed one by one and joined.
    std::string command;
    bool joined;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

// Text of four bits a byte: half of it compresses away, so the compressed
// file is large enough for several units and many input windows.
std::string dense_text(std::size_t bytes) {
    std::string text(bytes, ' ');
    std::uint32_t x = 2463534242u;
    for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = "0123456789abcdef"[x & 15];
    }
    return text;
}

// The offsets of a BGZF file's blocks, from their headers.
std::vector<std::size_t> bgzf_blocks(const std::string& file) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 18 <= file.size();) {
        starts.push_back(at);
        at += (static_cast<unsigned char>(file[at + 16]) | static_cast<std::size_t>(static_cast<unsigned char>(file[at + 17])) << 8) + 1;
    }
    return starts;
}

class ByteSourceCutWhileRead : public testing::TestWithParam<CutCase> {};

TEST_P(ByteSourceCutWhileRead, EndsWithAnErrorOrTheOldText) {
    const CutCase& c = GetParam();
    const std::string tool = c.command.substr(0, c.command.find(' '));
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is missing";
    TempDir dir;
    const std::string text = dense_text(std::size_t{4} << 20);
    std::string packed;
    std::vector<std::size_t> boundaries;  // where a piece, frame or block begins
    const std::size_t piece = 65536;
    for (std::size_t at = 0; at < text.size(); at += c.joined ? piece : text.size()) {
        const std::string in = dir.write("piece", text.substr(at, c.joined ? piece : text.size()));
        run(replace_all(c.command, "{in}", in) + " > " + dir.file("piece.out"));
        boundaries.push_back(packed.size());
        packed += read_file(dir.file("piece.out"));
    }
    if (c.name == "bgzf") boundaries = bgzf_blocks(packed);
    // Cuts from the second half on: no decoder has read there when the cut comes.
    std::vector<std::size_t> cuts;
    for (std::size_t b : boundaries) {
        if (b > packed.size() / 2 && cuts.size() < 4) cuts.push_back(b);
    }
    for (std::size_t k : {5u, 6u, 7u}) cuts.push_back(packed.size() * k / 8 + 13);
    cuts.push_back(packed.size() - 1);
    for (unsigned threads : {1u, 2u}) {
        for (std::size_t cut : cuts) {
            const std::string path = dir.write("cut", packed);
            auto source = open_source(path, small_settings(threads));
            char first = 0;
            auto got = source->read_at(&first, 1, 0);
            ASSERT_TRUE(got) << got.error().text();
            std::filesystem::resize_file(path, cut);
            const std::string what = c.name + " cut at " + std::to_string(cut) + " of " +
                                     std::to_string(packed.size()) + ", " + std::to_string(threads) + " threads";
            const Outcome out = wavescan_test_deadline::within(what, [&] { return read_all(*source, {5000}); });
            if (out.error) {
                EXPECT_EQ(*out.error, c.compression + " data is truncated") << what;
                EXPECT_TRUE(text.compare(0, out.bytes.size(), out.bytes) == 0) << what;
            } else {
                EXPECT_TRUE(out.bytes == text) << what << ": other bytes and no error";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ByteSourceCutWhileRead,
    testing::Values(CutCase{"zstd_frames", "zstd", "zstd -q -1 -c {in}", true},
                    CutCase{"pzstd", "zstd", "pzstd -q -p 2 -c {in}", false},
                    CutCase{"gzip_members", "gzip", "gzip -1 -c {in}", true},
                    CutCase{"bgzf", "gzip", "bgzip -c {in}", false},
                    CutCase{"xz_blocks", "xz", "xz -T2 -1 --block-size=65536 -c {in}", false},
                    CutCase{"xz_streams", "xz", "xz -1 -c {in}", true},
                    CutCase{"bzip2_streams", "bzip2", "bzip2 -1 -c {in}", true},
                    CutCase{"bzip2", "bzip2", "bzip2 -1 -c {in}", false}),
    CaseName());

}  // namespace
