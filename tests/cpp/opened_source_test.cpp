// Opening a path into a shared source: the given and absolute paths, I/O
// failures, and body readers that reopen the file, prove it unchanged, and
// keep their read position across a verification.
#include "opened/opened_source.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "opened/body_reader.hpp"
#include "test_files.hpp"

namespace {

using wavescan::opened::BodyReader;
using wavescan::opened::open_source;
using wavescan::opened::SourceRef;
using wavescan::support::AppError;
using wavescan::support::IoKind;
using wavescan::vcd::Command;
using wavescan::vcd::CommandKind;
using wavescan_test_files::ScopedChdir;
using wavescan_test_files::TempDir;

// Declares three signals whose codes are !, " and #. The parser reports them by position as ids 0,
// 1 and 2, which is why expected commands read "00" or "b0 1". The code # is also the character
// that begins a timestamp.
const std::string header_text =
    "$timescale 1 ps $end\n$scope module top $end\n$var wire 1 ! clk $end\n$var wire 16 \" bus [15:0] $end\n"
    "$var real 1 # r $end\n$upscope $end\n$enddefinitions $end\n";

// A body of about n steps: timestamps, scalar and vector changes, reals,
// comments now and then.
std::string body_text(int steps) {
    std::string b = "$dumpvars\n0!\nb0 \"\nr0 #\n$end\n";
    for (int i = 1; i <= steps; ++i) {
        b += '#';
        b += std::to_string(i * 10);
        b += i % 2 ? "\n1!\n" : "\n0!\n";
        b += 'b';
        // Writes the low eight bits of the step number, lowest bit first, twice over. Step 5 gives
        // 1010000010100000.
        for (int k = 0; k < 16; ++k) b += ((i >> (k % 8)) & 1) ? '1' : '0';
        b += " \"\n";
        // The comment spans two lines, so commands and lines do not advance together and a wrong
        // line count after a comment becomes visible.
        if (i % 7 == 0) b += "$comment step " + std::to_string(i) + "\nover two lines $end\n";
        if (i % 3 == 0) b += "r" + std::to_string(i) + ".5 #\n";
    }
    return b;
}

// Turns a command into a short string for comparison, with the signal id in place of its code:
// "1!" becomes "10". Comment text is dropped, so two different comments compare as equal.
std::string render(const Command& c) {
    switch (c.kind) {
        case CommandKind::Timestamp: return "#" + std::to_string(c.time);
        case CommandKind::ScalarChange: return std::string(1, c.scalar) + std::to_string(c.id);
        case CommandKind::VectorChange: return "b" + std::string(c.text) + " " + std::to_string(c.id);
        case CommandKind::RealChange: {
            char buf[64];
            // to_chars writes the shortest digits that read back as the same double, so the text
            // does not depend on locale or a chosen precision, and 64 bytes are ample.
            const auto r = std::to_chars(buf, buf + sizeof buf, c.real);
            return "r" + std::string(buf, r.ptr) + " " + std::to_string(c.id);
        }
        case CommandKind::Comment: return "comment";
        case CommandKind::Begin: return "begin";
        case CommandKind::End: return "end";
        default: return "other";
    }
}

// Reads up to n commands (all when n < 0); at the end of input appends
// "EOF" or the error text.
void read_commands(BodyReader& reader, int n, std::vector<std::string>& out) {
    Command cmd;
    // With n equal to 0 the loop body does not run and nothing is appended, which lets a caller
    // stop before the first command.
    for (int i = 0; n < 0 || i < n; ++i) {
        if (!reader.parser().next(cmd)) {
            // next returns false both at a clean end and on a failure. The parser's error tells
            // the two apart, so a damaged tail cannot pass for "EOF".
            out.push_back(reader.parser().error() ? "error: " + reader.parser().error()->text() : "EOF");
            return;
        }
        out.push_back(render(cmd));
    }
}

// Throws when opening fails, which GoogleTest reports as a failed test. Tests that expect a
// failure call BodyReader::open directly and inspect the error.
std::unique_ptr<BodyReader> open_reader(const SourceRef& source, std::size_t buffer_size) {
    auto r = BodyReader::open(source, buffer_size);
    if (!r) throw std::runtime_error("body reader: " + r.error().text());
    return r.take();
}

SourceRef open_ok(const std::string& path) {
    auto s = open_source(path);
    if (!s) throw std::runtime_error("open_source: " + s.error().message());
    return s.take();
}

// Writes `replacement` next to path and renames it over path.
void rename_over(const std::string& path, const std::string& replacement) {
    // The temporary file sits in the same directory so that the rename stays within one file
    // system and replaces the path in a single step.
    const std::string tmp = path + ".new";
    wavescan_test_files::write_file(tmp, replacement);
    std::filesystem::rename(tmp, path);
}

// Returns content with its last body byte before the final line end changed.
std::string with_changed_tail(std::string content) {
    // The final byte is the newline, so the one before it is changed and the length stays the
    // same. A 1 becomes 0 and anything else becomes 1: body_text(50) ends in a quote character,
    // which turns into 1. The content must hold at least two bytes.
    char& c = content[content.size() - 2];
    c = c == '1' ? '0' : '1';
    return content;
}

// ---------------------------------------------------------------------------
// Paths.

TEST(OpenedSourcePaths, RelativePathJoinsTheWorkingDirectory) {
    TempDir dir;
    // The directory has to exist because the system resolves "sub/.." through it when the file is
    // opened.
    std::filesystem::create_directory(dir.file("sub"));
    const std::string content = header_text + body_text(5);
    dir.write("rel.vcd", content);
    std::string cwd;
    SourceRef source;
    {
        ScopedChdir in(dir.path());
        // Asked from the system while inside the directory, since the working directory it reports
        // may be spelled differently from dir.path() if a link is involved.
        cwd = std::filesystem::current_path().string();
        source = open_ok("sub/../rel.vcd");
    }
    // The path is a plain join: the ".." part stays as given and is not normalised away.
    EXPECT_EQ(source->absolute_path, cwd + "/sub/../rel.vcd");
    EXPECT_EQ(source->header.catalog.count(), 3u);
}

TEST(OpenedSourcePaths, BodyReaderReopensTheAbsolutePathAfterChdir) {
    TempDir dir;
    TempDir elsewhere;
    const std::string content = header_text + body_text(5);
    dir.write("rel.vcd", content);
    // A different file under the same relative name in the other directory.
    elsewhere.write("rel.vcd", header_text + "#999\n");
    SourceRef source;
    {
        ScopedChdir in(dir.path());
        source = open_ok("rel.vcd");
    }
    // From here the relative name leads to the other file, whose body starts with #999. Getting
    // the first commands of the original body shows that the reader used the stored absolute path.
    ScopedChdir away(elsewhere.path());
    auto reader = open_reader(source, 64);
    std::vector<std::string> got;
    read_commands(*reader, 3, got);
    EXPECT_EQ(got, (std::vector<std::string>{"begin", "00", "b0 1"}));
}

TEST(OpenedSourcePaths, AbsolutePathKeptThroughALink) {
    TempDir dir;
    const std::string target = dir.write("target.vcd", header_text + body_text(2));
    const std::string link = dir.file("link.vcd");
    std::filesystem::create_symlink(target, link);
    const SourceRef source = open_ok(link);
    // The link's own path is kept, not the target it resolves to.
    EXPECT_EQ(source->absolute_path, link);
}

struct IoFailureCase {
    std::string name;
    std::string relative;  // path inside the temporary directory
    std::string message;
    IoKind kind;
};

void PrintTo(const IoFailureCase& c, std::ostream* os) { *os << c.name; }

class OpenedSourceIoFailure : public testing::TestWithParam<IoFailureCase> {};

// Builds the same small directory for each case: one subdirectory and one regular file. The
// missing names are simply not created, and the remaining cases misuse those two entries.
TEST_P(OpenedSourceIoFailure, Message) {
    const IoFailureCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directory(dir.file("adir"));
    dir.write("plain.vcd", header_text);
    auto s = open_source(dir.file(c.relative));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.message);
    // Must hold before the next line, which dereferences the I/O details.
    ASSERT_EQ(s.error().kind(), AppError::Kind::Io);
    EXPECT_EQ(s.error().io_error()->kind(), c.kind);
}

// The error numbers 2, 20 and 21 are the Linux values for these conditions. Using a file as a
// directory has the kind Other, so that case is told apart by its message.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenedSourceIoFailure,
    testing::Values(IoFailureCase{"missing_file", "missing.vcd", "I/O error: No such file or directory (os error 2)",
                                  IoKind::NotFound},
                    IoFailureCase{"missing_directory", "nodir/x.vcd",
                                  "I/O error: No such file or directory (os error 2)", IoKind::NotFound},
                    IoFailureCase{"directory", "adir", "I/O error: Is a directory (os error 21)",
                                  IoKind::IsADirectory},
                    IoFailureCase{"directory_with_slash", "adir/../adir/",
                                  "I/O error: Is a directory (os error 21)", IoKind::IsADirectory},
                    IoFailureCase{"file_as_directory", "plain.vcd/x.vcd", "I/O error: Not a directory (os error 20)",
                                  IoKind::Other}),
    wavescan_test_files::CaseName());

TEST(OpenedSourceRelativeIoFailure, MissingFile) {
    TempDir dir;
    ScopedChdir in(dir.path());
    auto s = open_source("missing.vcd");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "I/O error: No such file or directory (os error 2)");
}

// ---------------------------------------------------------------------------
// Body readers.

TEST(BodyReaderOpen, StartsAtTheBodyOffset) {
    TempDir dir;
    const std::string path = dir.write("f.vcd", "$var wire 1 ! a $end\n$enddefinitions $end #0\n#5\n1!\n");
    const SourceRef source = open_ok(path);
    auto reader = open_reader(source, 16);
    std::vector<std::string> got;
    read_commands(*reader, -1, got);
    // The #0 on the same line as the end of the definitions is not returned: the body starts on
    // the following line, so the first command is #5.
    EXPECT_EQ(got, (std::vector<std::string>{"#5", "10", "EOF"}));
}

TEST(BodyReaderOpen, BodyLinesCountFromTheBodyOffset) {
    TempDir dir;
    const std::string path = dir.write("f.vcd", header_text + "#0\n1!\n?\n");
    auto reader = open_reader(open_ok(path), 4096);
    std::vector<std::string> got;
    read_commands(*reader, -1, got);
    EXPECT_EQ(got.back(), "error: unexpected character at start of command at line 3");
}

struct ReplaceCase {
    std::string name;
    // When true, the replacement differs in one byte near the end and gets the old modification
    // time back, so neither size nor time can reveal the change.
    bool same_size_and_time;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class BodyReaderReplaced : public testing::TestWithParam<ReplaceCase> {};

TEST_P(BodyReaderReplaced, RenamedOverBeforeOpenIsAMismatch) {
    TempDir dir;
    const std::string content = header_text + body_text(50);
    const std::string path = dir.write("f.vcd", content);
    const SourceRef source = open_ok(path);
    // Taken before the rename, because afterwards the path leads to the new file and the old time
    // can no longer be read through it.
    const timespec before = wavescan_test_files::mtime_of(path);
    rename_over(path, GetParam().same_size_and_time ? with_changed_tail(content) : header_text + "#1\n");
    if (GetParam().same_size_and_time) wavescan_test_files::set_mtime(path, before);
    auto r = BodyReader::open(source, 4096);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_generation_mismatch());
    EXPECT_EQ(r.error().text(), "VCD source does not match the opened generation");
}

INSTANTIATE_TEST_SUITE_P(Replacements, BodyReaderReplaced,
                         testing::Values(ReplaceCase{"different_file", false},
                                         ReplaceCase{"same_size_and_time_other_tail", true}),
                         wavescan_test_files::CaseName());

TEST(BodyReaderOpen, DeletedFileIsNotFound) {
    TempDir dir;
    const std::string path = dir.write("f.vcd", header_text + body_text(2));
    const SourceRef source = open_ok(path);
    std::filesystem::remove(path);
    auto r = BodyReader::open(source, 4096);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
    // A vanished file keeps its plain system error, so callers can tell it from a file that was
    // replaced.
    EXPECT_FALSE(r.error().is_generation_mismatch());
}

// Parsing some commands, verifying, and parsing on gives exactly the
// commands of an uninterrupted read, for every stopping point.
class BodyReaderVerifyPosition : public testing::TestWithParam<std::size_t> {};

TEST_P(BodyReaderVerifyPosition, KeepsTheLogicalPosition) {
    const std::size_t buffer_size = GetParam();
    TempDir dir;
    // The invalid character at the end makes the reference finish with an error that names a line.
    // Equal results therefore prove that the line count, and not only the byte position, survives
    // a verification.
    const std::string path = dir.write("f.vcd", header_text + body_text(40) + "#9999\n?\n");
    const SourceRef source = open_ok(path);
    std::vector<std::string> reference;
    read_commands(*open_reader(source, buffer_size), -1, reference);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The line number after the prefix is left open.
    ASSERT_EQ(reference.back().rfind("error: unexpected character at start of command at line ", 0), 0u);
    // The last entry is the error text and not a command, so it is not counted.
    const int total = static_cast<int>(reference.size()) - 1;
    // Both ends are included: 0 verifies before anything is parsed, and total verifies after the
    // last valid command, just before the error.
    for (int stop = 0; stop <= total; ++stop) {
        auto reader = open_reader(source, buffer_size);
        std::vector<std::string> got;
        read_commands(*reader, stop, got);
        auto v = reader->verify();
        ASSERT_TRUE(v) << v.error().text();
        read_commands(*reader, -1, got);
        ASSERT_EQ(got, reference) << "verified after " << stop << " commands";
    }
    // Verifying after every command changes nothing either.
    auto reader = open_reader(source, buffer_size);
    std::vector<std::string> got;
    // Runs total + 1 times. The last round appends the error entry, so verification must also
    // succeed after the parser has failed.
    for (int i = 0; i <= total; ++i) {
        read_commands(*reader, 1, got);
        ASSERT_TRUE(reader->verify());
    }
    EXPECT_EQ(got, reference);
}

// Sizes 1 and 16 are shorter than a 20-byte vector line, so commands are split across refills.
// Size 100 holds a few commands at a time, and the last two are larger than the whole file.
INSTANTIATE_TEST_SUITE_P(BufferSizes, BodyReaderVerifyPosition, testing::Values(1, 16, 100, 4096, 256 * 1024));

TEST(BodyReaderVerify, RenameOverIsFoundThoughTheOldHandleReadsOldContent) {
    TempDir dir;
    const std::string content = header_text + body_text(30);
    const std::string path = dir.write("f.vcd", content);
    const SourceRef source = open_ok(path);
    std::vector<std::string> reference;
    // The reference must be read before the file is replaced, because opening a new reader
    // afterwards would be refused as a mismatch.
    read_commands(*open_reader(source, 64), -1, reference);

    auto reader = open_reader(source, 64);
    std::vector<std::string> got;
    read_commands(*reader, 10, got);
    const timespec before = wavescan_test_files::mtime_of(path);
    rename_over(path, with_changed_tail(content));
    wavescan_test_files::set_mtime(path, before);
    // The open handle still shows the old, unchanged file, so the replacement can be found only by
    // looking at the path again.
    auto v = reader->verify();
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().is_generation_mismatch());
    EXPECT_EQ(v.error().text(), "VCD source does not match the opened generation");
    // The reader's own handle still holds the old file, read on from where
    // it was.
    read_commands(*reader, -1, got);
    // A failed verification leaves the position alone too. The body is much longer than the
    // 64-byte buffer, so the remaining commands have to come from the old handle and not just from
    // buffered bytes.
    EXPECT_EQ(got, reference);
}

TEST(BodyReaderVerify, ChangeSeenThroughTheOwnHandle) {
    TempDir dir;
    const std::string content = header_text + body_text(30);
    const std::string path = dir.write("f.vcd", content);
    const SourceRef source = open_ok(path);
    auto reader = open_reader(source, 64);
    std::vector<std::string> got;
    read_commands(*reader, 5, got);
    // Appending changes the file in place, so path and handle still refer to the same file. The
    // bytes that were there before are untouched, yet the longer file must count as a different
    // generation.
    wavescan_test_files::append_file(path, "#100000\n");
    auto v = reader->verify();
    ASSERT_FALSE(v);
    EXPECT_TRUE(v.error().is_generation_mismatch());
}

}  // namespace
