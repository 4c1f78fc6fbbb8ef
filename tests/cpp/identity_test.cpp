// File identity: the bounded-samples fingerprint against digests computed
// once by another BLAKE3 implementation, which bytes it covers, what
// compute_identity records, and which changes verify_identity finds.
#include "identity/identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "support/file.hpp"
#include "test_files.hpp"

namespace {

using wavescan::identity::blake3;
using wavescan::identity::bounded_samples_fingerprint;
using wavescan::identity::compute_identity;
using wavescan::identity::Digest;
using wavescan::identity::SourceIdentity;
using wavescan::identity::verify_identity;
using wavescan::source::Compression;
using wavescan::support::File;
using wavescan::support::IoKind;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

// Writes small files to temporary directories, fingerprints them against fixed digests, flips
// single bytes to map which offsets count, then records an identity for a VCD file and checks it
// again after a change. The contents come from pattern and vcd_content, whose output depends only
// on their arguments, so the stored hex digests hold only while those generators and header_text
// stay as they are. The verify tests depend on order: compute the identity, change the file, then
// verify. This constant is the length of the head and tail samples, from which the edge offsets of
// the verify table are derived.
constexpr std::uint64_t sample = 65536;

// The digests below were computed once by another BLAKE3 implementation
// (the blake3 package of PyPI) over the documented layout: for the samples
// fingerprint, the tag "wavescan.identity.samples.v0001" and its zero byte;
// then as little-endian u64s 0 and the head length, the head bytes (the
// first 64 KiB at most); then t (the size less 64 KiB, or 0) twice and the
// tail length, the tail bytes.

// Deterministic content without short repeats.
std::string pattern(std::size_t size, std::uint32_t seed = 1) {
    std::string s(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
    // platform. Changing a constant here invalidates the digests in the size table and the one for
    // the 999-byte prefix.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top eight bits because the low bits of a generator modulo a power of two
        // repeat quickly: the lowest byte alone has a period of at most 256.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Throws instead of using ASSERT, which needs a function returning void; GoogleTest reports the
// exception as a failure of the running test.
File open_file(const std::string& path) {
    auto f = File::open_read(path);
    if (!f) throw std::runtime_error("open failed: " + f.error().text());
    return f.take();
}

// Opens a new handle on each call, so no read position carries over from an earlier fingerprint.
// The size comes from the caller, not from the file, which lets a test hash only a prefix.
Digest samples_of(const std::string& path, std::uint64_t size) {
    File f = open_file(path);
    auto d = bounded_samples_fingerprint(f, size);
    if (!d) throw std::runtime_error("fingerprint failed: " + d.error().text());
    return d.value();
}

// ---------------------------------------------------------------------------
// The samples fingerprint.

struct SizeCase {
    std::string name;
    std::size_t size;
    std::string samples;  // the samples fingerprint of pattern(size)
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SamplesFingerprint : public testing::TestWithParam<SizeCase> {};

TEST_P(SamplesFingerprint, MatchesTheLayout) {
    TempDir dir;
    const std::string content = pattern(GetParam().size);
    const std::string path = dir.write("f.bin", content);
    // Compared as hex so that a failure prints digests that can be set beside the table.
    EXPECT_EQ(wavescan::identity::to_hex(samples_of(path, content.size())), GetParam().samples);
}

// The sizes sit on both sides of one and two samples, where the layout changes. At 65537 the tail
// starts at byte 1 and overlaps the head almost entirely; at 131072 it starts at 65536, exactly
// where the head ends; at 131073 it starts at 65537 and byte 65536 falls between the two.
INSTANTIATE_TEST_SUITE_P(
    Sizes, SamplesFingerprint,
    testing::Values(
        SizeCase{"empty", 0, "a2187ae70d2cd2630fa7bf933fd769056d1cace879db26b2fdfdf4ccb6eb008d"},
        SizeCase{"one", 1, "8bdda468cd657e2cb7ebce3e2c3bb98bb8386c3dc6a2f9e0a603434750d7e957"},
        SizeCase{"below_sample", 65535, "2316dcbe14ca72f8abac9656736eb902839cc17479d13ff766a7617daf1068dc"},
        SizeCase{"one_sample", 65536, "68fddb40c7a542572506457d119baf58a6195de06a64f80e6a25b84350b6352b"},
        SizeCase{"one_past_sample", 65537, "9bf8882dfae9ba1ab9afc9cbc3912811f70ad1293e047fb5fecd634f9c54312d"},
        SizeCase{"below_two_samples", 131071, "507ac064e01cfc9e26f93977f6eba3efa80619becc95c2d1e5217431c6b11edb"},
        SizeCase{"two_samples", 131072, "dedfd170685b6fcb7e3e143ff855a054634679e8e87b9f5be590dea1a3f5be62"},
        SizeCase{"past_two_samples", 131073, "f8001eb7de06bf729ff33f0c2c4b8108385faf27d687835b9aea26bc8130661c"},
        SizeCase{"large", 200000, "05e18135e31662bb661862cfd4d492248d389f487c452199ab5b4ef399a168ef"}),
    CaseName());

struct CoverCase {
    std::string name;
    std::size_t size;
    std::size_t offset;  // the one byte that differs between the two files
    // True when the offset is in the head, below 65536, or in the tail, at size - 65536 or later.
    bool covered;
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.name; }

class SamplesCoverage : public testing::TestWithParam<CoverCase> {};

TEST_P(SamplesCoverage, OneChangedByte) {
    const CoverCase& c = GetParam();
    TempDir dir;
    const std::string a = pattern(c.size);
    std::string b = a;
    // XOR with a nonzero value changes any byte, so the two files really do differ at this offset
    // and nowhere else.
    b[c.offset] = static_cast<char>(b[c.offset] ^ 0x5a);
    const std::string pa = dir.write("a.bin", a);
    const std::string pb = dir.write("b.bin", b);
    // Both files have the same size, so the lengths and t in the hash input agree and only a
    // sampled byte can make the digests differ. Comparing with the flag checks both directions:
    // covered bytes must matter and gap bytes must not.
    EXPECT_EQ(samples_of(pa, c.size) != samples_of(pb, c.size), c.covered);
}

// For 200000 bytes the tail starts at 200000 - 65536 = 134464, so the gap runs from 65536 to
// 134463 and the cases take both sides of each edge. In the 65537-byte file byte 0 is only in the
// head and byte 65536 only in the tail, so these two cases show that both samples are read.
INSTANTIATE_TEST_SUITE_P(
    Offsets, SamplesCoverage,
    testing::Values(CoverCase{"single_byte_file", 1, 0, true}, CoverCase{"sample_file_last_byte", 65536, 65535, true},
                    CoverCase{"one_past_sample_first_byte", 65537, 0, true},
                    CoverCase{"one_past_sample_last_byte", 65537, 65536, true},
                    CoverCase{"past_two_samples_gap_byte", 131073, 65536, false},
                    CoverCase{"past_two_samples_head_end", 131073, 65535, true},
                    CoverCase{"past_two_samples_tail_start", 131073, 65537, true},
                    CoverCase{"two_samples_no_gap", 131072, 65536, true},
                    CoverCase{"large_first_byte", 200000, 0, true},
                    CoverCase{"large_head_end", 200000, 65535, true},
                    CoverCase{"large_gap_start", 200000, 65536, false},
                    CoverCase{"large_gap_middle", 200000, 100000, false},
                    CoverCase{"large_gap_end", 200000, 134463, false},
                    CoverCase{"large_tail_start", 200000, 134464, true},
                    CoverCase{"large_last_byte", 200000, 199999, true}),
    CaseName());

TEST(SamplesFingerprintSize, SizeIsPartOfTheHash) {
    TempDir dir;
    const std::string content = pattern(1000);
    const std::string path = dir.write("f.bin", content);
    // Hashing a prefix of the file gives the prefix's own fingerprint.
    EXPECT_EQ(wavescan::identity::to_hex(samples_of(path, 999)),
              "f73417ad071a139fcd356243973199246d31290277f43c032f058995a823683d");
    // Both sizes are below one sample, so t is 0 for both; the inputs differ in the head length
    // and in the one extra byte.
    EXPECT_NE(samples_of(path, 999), samples_of(path, 1000));
}

TEST(SamplesFingerprintSize, FileShorterThanTheSizeIsAChange) {
    TempDir dir;
    const std::string path = dir.write("f.bin", pattern(1000));
    File f = open_file(path);
    // Asks for one byte more than the file holds, so the read of the head comes up short. This
    // must be an error and not a digest of the 1000 bytes that are there.
    auto d = bounded_samples_fingerprint(f, 1001);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "VCD changed while calculating content fingerprint");
    EXPECT_EQ(d.error().kind(), IoKind::UnexpectedEof);
    // Running out of bytes is reported apart from a generation mismatch, so callers that test the
    // flag must handle this error separately.
    EXPECT_FALSE(d.error().is_generation_mismatch());
}

// ---------------------------------------------------------------------------
// compute_identity.

const std::string header_text = "$timescale 1ns $end\n$var wire 1 ! clk $end\n$enddefinitions $end\n";

// A file of the header and a body of body_size bytes.
std::string vcd_content(std::size_t body_size) {
    std::string body;
    std::uint64_t t = 0;
    while (body.size() < body_size) {
        body += '#';
        body += std::to_string(t++);
        body += "\n1!\n";
    }
    // The loop stops at or past the wanted size, so the cut can fall inside a command. With
    // body_size 100 the entry for time 15 starts at byte 95 and is cut after its '1'; the next
    // line turns that '1' into a newline, so the body still ends with a complete line.
    body.resize(body_size);
    // The guard is needed because back() on an empty string is undefined.
    if (body_size > 0) body.back() = '\n';
    return header_text + body;
}

std::uint64_t mtime_ns(const std::string& path) {
    const timespec m = wavescan_test_files::mtime_of(path);
    // Gives one count of nanoseconds, the unit of last_write_time: 2 s and 5 ns become 2000000005.
    return static_cast<std::uint64_t>(m.tv_sec) * 1000000000u + static_cast<std::uint64_t>(m.tv_nsec);
}

TEST(ComputeIdentity, RecordsMeasurements) {
    TempDir dir;
    const std::string content = vcd_content(300000);
    const std::string path = dir.write("f.vcd", content);
    File f = open_file(path);
    // Moves the handle off the start, so the digests below come out right only if compute_identity
    // does not depend on the position it is given.
    ASSERT_TRUE(f.seek(7));
    auto id = compute_identity(f, header_text, header_text.size(), Compression::None);
    ASSERT_TRUE(id) << id.error().text();
    const SourceIdentity& s = id.value();
    EXPECT_EQ(s.size, content.size());
    EXPECT_EQ(s.body_offset, header_text.size());
    EXPECT_EQ(s.last_write_time, mtime_ns(path));
    EXPECT_EQ(s.compression, Compression::None);
    // The header fingerprint is the plain BLAKE3 of the header bytes, without the tag and lengths
    // that go into the samples fingerprint.
    EXPECT_EQ(s.header_fp, blake3(header_text.data(), header_text.size()));
    EXPECT_EQ(wavescan::identity::to_hex(s.samples_fp),
              "f571cbe17afb6f0e986588722f0946c986d16e45468cac1db41f150e7a9c3fbe");
}

// Here body_offset equals the file size, as for a VCD with an empty body. The range check must
// accept equality and refuse only offsets beyond the end.
TEST(ComputeIdentity, BodyOffsetAtTheEndOfTheFileIsInside) {
    TempDir dir;
    const std::string path = dir.write("f.vcd", header_text);
    File f = open_file(path);
    auto id = compute_identity(f, header_text, header_text.size(), Compression::None);
    ASSERT_TRUE(id) << id.error().text();
}

TEST(ComputeIdentity, FileShorterThanItsHeader) {
    TempDir dir;
    // Keeps just the first line, 20 bytes, while the header passed in is 64 bytes long, so the
    // body offset lies beyond the end of the file.
    const std::string path = dir.write("f.vcd", header_text.substr(0, 20));
    File f = open_file(path);
    auto id = compute_identity(f, header_text, header_text.size(), Compression::None);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().text(), "VCD body offset is outside the opened file");
    EXPECT_EQ(id.error().kind(), IoKind::InvalidData);
    EXPECT_FALSE(id.error().is_generation_mismatch());
}

// ---------------------------------------------------------------------------
// verify_identity.

// Rewrites bytes in place and puts the modification time back.
void overwrite_keeping_time(const std::string& path, std::uint64_t offset, const std::string& bytes) {
    // The time has to be read before the write, which moves it, and put back afterwards.
    const timespec before = wavescan_test_files::mtime_of(path);
    wavescan_test_files::overwrite_at(path, offset, bytes);
    wavescan_test_files::set_mtime(path, before);
    // Makes sure the file system stored the time to the nanosecond. Otherwise verify_identity
    // could find the change by time alone, and the cases about content would prove nothing.
    ASSERT_TRUE(wavescan_test_files::same_time(before, wavescan_test_files::mtime_of(path)));
}

// One MiB is far more than two samples, so there is a wide middle that the fingerprint does not
// read.
constexpr std::size_t big_body = 1 << 20;
// Must stay below header_text: within a file, such objects are initialized in order of definition.
// The value is 64 + 1048576 = 1048640.
const std::size_t big_size = header_text.size() + big_body;

struct VerifyCase {
    std::string name;
    // Runs between computing and verifying the identity; an empty function leaves the file alone.
    std::function<void(const std::string& path)> change;
    bool matches;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyIdentity : public testing::TestWithParam<VerifyCase> {};

// Flips the byte at offset, keeping size and modification time.
std::function<void(const std::string&)> flip_at(std::uint64_t offset) {
    // Captures the offset by value because the function runs long after flip_at has returned. The
    // offset must lie inside the file, as the content is indexed without a check.
    return [offset](const std::string& path) {
        const std::string content = wavescan_test_files::read_file(path);
        overwrite_keeping_time(path, offset, std::string(1, static_cast<char>(content[offset] ^ 0x20)));
    };
}

TEST_P(VerifyIdentity, FindsTheChange) {
    const VerifyCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("f.vcd", vcd_content(big_body));
    // Opened before the change and kept open, so that the loop below can check a handle from
    // before the change as well as one from after it.
    File original = open_file(path);
    auto id = compute_identity(original, header_text, header_text.size(), Compression::None);
    ASSERT_TRUE(id) << id.error().text();
    // Calling an empty std::function would throw, so the unchanged case is skipped here.
    if (c.change) c.change(path);
    File fresh = open_file(path);
    for (File* f : {&original, &fresh}) {
        // Verification must not depend on where the handle stands, so it starts from an arbitrary
        // offset.
        ASSERT_TRUE(f->seek(3));
        auto v = verify_identity(*f, id.value());
        if (c.matches) {
            EXPECT_TRUE(v) << v.error().text();
        } else {
            ASSERT_FALSE(v) << (f == &original ? "original handle" : "fresh handle");
            EXPECT_TRUE(v.error().is_generation_mismatch()) << v.error().text();
            EXPECT_EQ(v.error().kind(), IoKind::InvalidData);
            // Size, time and content changes all give this one text, so a caller can't tell from
            // it which check failed.
            EXPECT_EQ(v.error().text(), "VCD source does not match the opened generation");
        }
    }
}

// The header is 64 bytes, so bytes 5 and 63 lie in the header and in the head sample too. The tail
// starts at 1048640 - 65536 = 983104: a flip there is found, while flips at 983103 and at the
// middle, 524320, keep size and time and go unseen. Those two cases record a limit of sampling
// that is accepted.
INSTANTIATE_TEST_SUITE_P(
    Changes, VerifyIdentity,
    testing::Values(
        VerifyCase{"unchanged", nullptr, true},
        VerifyCase{"appended_byte", [](const std::string& p) { wavescan_test_files::append_file(p, "\n"); }, false},
        VerifyCase{"touched_by_one_nanosecond",
                   [](const std::string& p) {
                       timespec m = wavescan_test_files::mtime_of(p);
                       // Carries into the seconds, because tv_nsec has to stay below 1000000000.
                       if (m.tv_nsec < 999999999) {
                           ++m.tv_nsec;
                       } else {
                           m.tv_nsec = 0;
                           ++m.tv_sec;
                       }
                       wavescan_test_files::set_mtime(p, m);
                   }, false},
        VerifyCase{"header_byte_changed", flip_at(5), false},
        VerifyCase{"last_header_byte_changed", flip_at(header_text.size() - 1), false},
        VerifyCase{"body_byte_in_head_sample", flip_at(sample - 1), false},
        VerifyCase{"tail_byte_changed", flip_at(big_size - 1000), false},
        VerifyCase{"first_tail_byte_changed", flip_at(big_size - sample), false},
        VerifyCase{"middle_byte_not_seen", flip_at(big_size / 2), true},
        VerifyCase{"byte_before_tail_not_seen", flip_at(big_size - sample - 1), true},
        VerifyCase{"truncated", [](const std::string& p) { wavescan_test_files::truncate_file(p, big_size - 1); }, false},
        VerifyCase{"truncated_into_header",
                   [](const std::string& p) { wavescan_test_files::truncate_file(p, 10); }, false},
        VerifyCase{"truncated_to_nothing", [](const std::string& p) { wavescan_test_files::truncate_file(p, 0); }, false}),
    CaseName());

TEST(VerifyIdentityErrors, HeaderShorterThanBodyOffset) {
    TempDir dir;
    const std::string content = vcd_content(100);
    const std::string path = dir.write("f.vcd", content);
    File f = open_file(path);
    auto id = compute_identity(f, header_text, header_text.size(), Compression::None);
    ASSERT_TRUE(id);
    // An identity whose size and time match but whose header runs past the
    // end of the file.
    SourceIdentity odd = id.value();
    // The file has 64 + 100 = 164 bytes and the offset becomes 174. Size and time still match, so
    // the error comes from the header read running out of bytes.
    odd.body_offset = content.size() + 10;
    ASSERT_TRUE(f.seek(0));
    auto v = verify_identity(f, odd);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "VCD changed while calculating header fingerprint");
    EXPECT_EQ(v.error().kind(), IoKind::UnexpectedEof);
    EXPECT_FALSE(v.error().is_generation_mismatch());
}

TEST(VerifyIdentityErrors, SameBytesInAnotherFileMatch) {
    // Identity is about content, size and time, not about the inode.
    TempDir dir;
    const std::string content = vcd_content(5000);
    const std::string a = dir.write("a.vcd", content);
    const std::string b = dir.write("b.vcd", content);
    // The files are written one after the other, so their times may differ; without the copied
    // time the match could fail for that reason alone.
    wavescan_test_files::set_mtime(b, wavescan_test_files::mtime_of(a));
    File fa = open_file(a);
    auto id = compute_identity(fa, header_text, header_text.size(), Compression::None);
    ASSERT_TRUE(id);
    File fb = open_file(b);
    EXPECT_TRUE(verify_identity(fb, id.value()));
}

}  // namespace
