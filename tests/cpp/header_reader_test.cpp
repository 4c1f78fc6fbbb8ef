// The header reader: where the body begins, what the header yields, the
// scope-line rewriting that runs before the parse, and the catalog of full
// signal names built from the declarations.
#include "header/header_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/signal_catalog.hpp"
#include "header/scope_lines.hpp"
#include "support/internal_failure.hpp"
#include "stop_at.hpp"
#include "test_files.hpp"
#include "vcd/header_parse.hpp"

namespace {

using wavescan::catalog::build_catalog;
using wavescan::catalog::SignalCatalog;
using wavescan::header::HeaderInfo;
using wavescan::header::normalise_scope_lines;
using wavescan::header::read_header;
using wavescan::support::AppError;
using wavescan::vcd::TimescaleUnit;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

// A header of 110 bytes that yields the signals top.clk and top.data[7:0]. It leaves out the
// $enddefinitions marker on purpose, so that a case can place the marker, its line end or further
// declarations as it needs.
const std::string declarations =
    "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! clk $end\n$var wire 8 \" data [7:0] $end\n"
    "$upscope $end\n";

// Joins the names in catalog order, so one string comparison checks the count, the order and the
// spelling of the signals together. An empty catalog gives an empty string.
std::string names_of(const SignalCatalog& catalog) {
    std::string s;
    for (const auto& e : catalog.signals()) {
        if (!s.empty()) s += ", ";
        s += *e.name;
    }
    return s;
}

std::string timescale_of(const HeaderInfo& info) {
    // A header without a timescale gives the word none, which cannot be mistaken for a number and
    // its unit such as "100 ps".
    if (!info.timescale) return "none";
    return std::to_string(info.timescale->number) + " " + wavescan::vcd::timescale_unit_text(info.timescale->unit);
}

// Writes content to a fresh file and reads its header.
wavescan::support::Result<HeaderInfo, AppError> read_content(const TempDir& dir, const std::string& content) {
    // The file name is fixed, so a test that needs two files side by side calls read_header itself
    // with names of its own, as the CR LF test does.
    return read_header(dir.write("h.vcd", content));
}

// ---------------------------------------------------------------------------
// Where the body begins.

struct OffsetCase {
    // Becomes part of the test's name through CaseName, so it must be unique in its table and hold
    // only letters, digits and underscores, as GoogleTest requires.
    std::string name;
    std::string header;  // the bytes up to the body offset
    std::string body;    // the rest of the file
};

// GoogleTest finds this overload through the parameter's type and prints the short name. Without
// it a failure would dump the parameter itself, and some of these headers run to hundreds of
// kilobytes.
void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }

// One test per way of ending the marker line. The file is the header and the body joined, so where
// a case splits them is the offset it expects.
class HeaderBodyOffset : public testing::TestWithParam<OffsetCase> {};

// The expected offset is never computed separately: it is the length of the header part. For
// "$enddefinitions $end\n" after the declarations that is 110 + 21 = 131.
TEST_P(HeaderBodyOffset, EndsAfterTheMarkerLine) {
    const OffsetCase& c = GetParam();
    TempDir dir;
    auto info = read_content(dir, c.header + c.body);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info.value().identity.body_offset, c.header.size());
    // The size covers the whole file, body included, although only the header is parsed.
    EXPECT_EQ(info.value().identity.size, c.header.size() + c.body.size());
    // The table's headers all start with the shared declarations, so the same two names must come
    // out however much padding follows. This shows that text from earlier reads is still there
    // when the parse runs.
    EXPECT_EQ(names_of(info.value().catalog), "top.clk, top.data[7:0]");
}

// Pads a comment so that the text before the marker is exactly `before` bytes.
std::string padded_to(std::size_t before) {
    const std::string open = "$comment ";
    const std::string close = " $end\n";
    // Takes off the declarations (110 bytes), the comment opening (9) and its close (6), so before
    // must be at least 125; a smaller value would wrap round, as the type is unsigned. For 65515
    // the fill is 65390.
    const std::size_t fill = before - declarations.size() - open.size() - close.size();
    return declarations + open + std::string(fill, 'p') + close;
}

// The sizes near 65536 aim at the edge of the first read. The marker line without its line end has
// 20 bytes, so after 65515 bytes of text its CR is byte 65536, the last of that read, and the LF
// opens the next one. Starting at 65529 leaves "$enddef" in the first read and "initions" in the
// second. The body begins after the whole line, so a "#0" on the marker line belongs to the
// header. A CR followed by another CR ends the line alone, and a line without an end runs to the
// end of the file.
INSTANTIATE_TEST_SUITE_P(
    Offsets, HeaderBodyOffset,
    testing::Values(
        OffsetCase{"marker_line_then_timestamp", declarations + "$enddefinitions $end\n", "#0\n1!\n"},
        OffsetCase{"timestamp_on_the_marker_line", declarations + "$enddefinitions $end #0\n", "1!\n#5\n"},
        OffsetCase{"marker_line_ends_the_file", declarations + "$enddefinitions $end", ""},
        OffsetCase{"text_before_the_marker", declarations + "  $enddefinitions $end\n", "#0\n"},
        OffsetCase{"crlf_marker_line", declarations + "$enddefinitions $end\r\n", "#0\r\n"},
        OffsetCase{"lone_cr_marker_line", declarations + "$enddefinitions $end\r", "#0\r1!\r"},
        OffsetCase{"lone_cr_then_crlf", declarations + "$enddefinitions $end\r", "\r\n#0\r\n"},
        OffsetCase{"lone_cr_ends_the_file", declarations + "$enddefinitions $end\r", ""},
        OffsetCase{"crlf_split_between_reads", padded_to(65536 - 21) + "$enddefinitions $end\r\n", "#0\r\n"},
        OffsetCase{"lone_cr_ends_the_first_read", padded_to(65536 - 21) + "$enddefinitions $end\r", "#0\r"},
        OffsetCase{"marker_across_the_first_read", padded_to(65536 - 7) + "$enddefinitions $end\n", "#0\n"},
        OffsetCase{"line_end_in_the_second_read",
                   padded_to(65536 - 20) + "$enddefinitions $end" + std::string(30, ' ') + "\n", "#0\n"},
        OffsetCase{"marker_ends_the_first_read", padded_to(65536 - 15) + "$enddefinitions $end\n", "#0\n"},
        OffsetCase{"long_header", padded_to(200000) + "$enddefinitions $end\n", "#0\n1!\n"},
        OffsetCase{"marker_line_over_many_reads",
                   declarations + "$enddefinitions $end" + std::string(5 * 65536 + 3, ' ') + "\n", "#0\n"},
        OffsetCase{"marker_line_over_many_reads_ends_the_file",
                   declarations + "$enddefinitions $end" + std::string(5 * 65536 + 3, ' '), ""}),
    CaseName());

// Names the case in the test output; the same naming rules hold as for the offset table.
struct FailCase {
    std::string name;
    std::string content;
    std::string message;
};

// Prints the name in place of the file content, which may hold line ends and quotes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// Files whose header must be refused, each with the full message the user would see.
class HeaderFailure : public testing::TestWithParam<FailCase> {};

// The whole message is compared, prefix included. Parse failures begin with "unexpected parse
// error: ", while an absent marker and a duplicate name have messages of their own without that
// prefix.
TEST_P(HeaderFailure, Message) {
    const FailCase& c = GetParam();
    TempDir dir;
    auto info = read_content(dir, c.content);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, HeaderFailure,
    testing::Values(
        FailCase{"empty_file", "", "missing $enddefinitions marker in VCD file"},
        FailCase{"no_marker", declarations + "#0\n1!\n", "missing $enddefinitions marker in VCD file"},
        FailCase{"marker_split_over_lines", declarations + "$enddef\ninitions $end\n",
                 "missing $enddefinitions marker in VCD file"},
        FailCase{"marker_and_end_on_two_lines", declarations + "$enddefinitions\n$end\n#0\n",
                 "unexpected parse error: unexpected end of VCD file"},
        FailCase{"marker_inside_a_comment", "$comment first\nsee $enddefinitions below $end\n" + declarations +
                                                "$enddefinitions $end\n",
                 "unexpected parse error: unexpected character at start of command at line 2"},
        FailCase{"open_scope", "$scope module top $end\n$enddefinitions $end\n",
                 "unexpected parse error: unexpected command in header at line 2"},
        FailCase{"header_syntax_error", "$timescale 1 ns $end\n$var wire 1 ! clk [x] $end\n$enddefinitions $end\n",
                 "unexpected parse error: invalid reference index at line 2"},
        FailCase{"duplicate_name", declarations + "$scope module top $end\n$var reg 1 # clk $end\n$upscope $end\n"
                                                  "$enddefinitions $end\n",
                 "duplicate signal name detected: top.clk"}),
    CaseName());

// The table above compares only texts. This checks that code can tell an absent marker from a
// parse error by its kind, without reading the message.
TEST(HeaderFailureKind, MissingMarkerIsItsOwnKind) {
    TempDir dir;
    auto info = read_content(dir, declarations);
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().kind(), AppError::Kind::MissingEnddefinitions);
}

// ---------------------------------------------------------------------------
// What the header yields.

TEST(HeaderContent, CrLfHeaderReadsLikeLf) {
    std::string crlf;
    const std::string lf = declarations + "$scope module my-block $end\n$var wire 1 # q $end\n$upscope $end\n"
                                          "$enddefinitions $end\n";
    // Puts a CR before each LF, so the two files differ in nothing but their line ends. The scope
    // my-block is there so that the scope rewriting is tried on CR LF lines as well.
    for (const char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    TempDir dir;
    // The body is appended only here, so lf and crlf stay exactly the header bytes and their sizes
    // can serve as expected offsets.
    auto a = read_header(dir.write("lf.vcd", lf + "#0\n"));
    auto b = read_header(dir.write("crlf.vcd", crlf + "#0\r\n"));
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    // The backslash shows that the scope line was rewritten; the name would read my-block.q
    // otherwise.
    EXPECT_EQ(names_of(a.value().catalog), "top.clk, top.data[7:0], \\my-block.q");
    EXPECT_EQ(names_of(b.value().catalog), names_of(a.value().catalog));
    EXPECT_EQ(timescale_of(b.value()), "1 ns");
    // The offset counts bytes of the file, not of the text given to the parser. The rewriting
    // makes the scope line one byte longer, and that byte must not move the offset.
    EXPECT_EQ(b.value().identity.body_offset, crlf.size());
}

// The second timescale is spread over three lines, so this also shows that its number and unit may
// stand on a line apart from the keyword and $end.
TEST(HeaderContent, LastTimescaleWins) {
    TempDir dir;
    auto info = read_content(dir, "$timescale 1 ns $end\n$timescale\n 100 ps\n$end\n$enddefinitions $end\n");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(timescale_of(info.value()), "100 ps");
}

// An absent timescale is not an error and gets no default unit. The variable stands outside any
// scope, so its name has no path and no leading dot.
TEST(HeaderContent, NoTimescaleIsAbsent) {
    TempDir dir;
    auto info = read_content(dir, "$var wire 1 ! clk $end\n$enddefinitions $end\n");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(timescale_of(info.value()), "none");
    EXPECT_EQ(names_of(info.value().catalog), "clk");
}

// A header that declares no signals is valid: the catalog is empty, and the timescale after the
// dropped commands is still read.
TEST(HeaderContent, DateVersionAndCommentsAreDropped) {
    TempDir dir;
    auto info = read_content(dir, "$date today $end\n$version tool 1 $end\n$comment c $end\n$timescale 10 us $end\n"
                                  "$enddefinitions $end\n");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info.value().catalog.count(), 0u);
    EXPECT_EQ(timescale_of(info.value()), "10 us");
}

// Header bytes need not be valid UTF-8 for the file to open. The bytes here are in a comment, so
// the signal names must come out unchanged.
TEST(HeaderContent, InvalidUtf8InACommentOpens) {
    TempDir dir;
    auto info = read_content(dir, "$comment bad \xff\xfe bytes $end\n" + declarations + "$enddefinitions $end\n#0\n");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(names_of(info.value().catalog), "top.clk, top.data[7:0]");
}

// Invalid bytes become U+FFFD before the parse; in a scope name that makes
// the name non-ASCII, so it gets the backslash too.
TEST(HeaderContent, InvalidUtf8InNamesBecomesReplacementCharacters) {
    TempDir dir;
    // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
    // the letter b is one of them. The lone \xc3 starts a two-byte sequence that the blank after
    // it breaks off.
    auto info = read_content(dir, "$scope module a\xff" "b $end\n$var wire 1 ! x\xc3 $end\n$upscope $end\n"
                                  "$enddefinitions $end\n");
    ASSERT_TRUE(info) << info.error().message();
    // Each broken byte gives one replacement character, EF BF BD in UTF-8. Only the scope gets a
    // backslash: the rewriting looks at scope lines, so the variable x keeps its name without one.
    EXPECT_EQ(names_of(info.value().catalog), "\\a\xEF\xBF\xBD" "b.x\xEF\xBF\xBD");
}

// The identity is checked against values taken independently from the file: the length written,
// the modification time and a hash of the header bytes. For this content the header ends at 131
// and the size is 137.
TEST(HeaderContent, IdentityMeasuresTheFile) {
    TempDir dir;
    const std::string content = declarations + "$enddefinitions $end\n#0\n1!\n";
    const std::string path = dir.write("h.vcd", content);
    auto info = read_header(path);
    ASSERT_TRUE(info) << info.error().message();
    const timespec m = wavescan_test_files::mtime_of(path);
    EXPECT_EQ(info.value().identity.size, content.size());
    // The time is one count of nanoseconds. The seconds are widened to 64 bits before the
    // multiplication, since their product with a thousand million does not fit in 32 bits.
    EXPECT_EQ(info.value().identity.last_write_time,
              static_cast<std::uint64_t>(m.tv_sec) * 1000000000u + static_cast<std::uint64_t>(m.tv_nsec));
    // The fingerprint covers the raw file bytes up to the body offset, before any rewriting or
    // replacement of bytes. The six bytes of the body do not enter it, so changing values after
    // the header leaves it as it was.
    EXPECT_EQ(info.value().identity.header_fp,
              wavescan::identity::blake3(content.data(), info.value().identity.body_offset));
}

// ---------------------------------------------------------------------------
// Scope-line rewriting.

struct ScopeCase {
    // Names the case; the input and expected texts are compared byte for byte, line ends included.
    std::string name;
    std::string input;
    std::string expected;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

// The name decides whether a backslash is added. Letters, digits, underscores, dots, parentheses
// and a dollar inside the name are left alone, as is a name that already starts with a backslash.
// A first digit or dollar, a dash, a bracket, a colon or a non-ASCII character brings the
// backslash, so 1st becomes \1st.
class ScopeLineRewrite : public testing::TestWithParam<ScopeCase> {};

// Calls the rewriting on the text alone, with no file and no parse, so a failure here points at
// the rewriting and not at the reader.
TEST_P(ScopeLineRewrite, Output) {
    const ScopeCase& c = GetParam();
    EXPECT_EQ(normalise_scope_lines(c.input), c.expected);
}

// Builds a case whose text must pass through untouched. The one text fills both the input and the
// expected field, so the two cannot drift apart.
ScopeCase same(std::string name, std::string text) { return ScopeCase{std::move(name), text, text}; }

// Work goes line by line, and a line qualifies only if "$scope" and a space come first after any
// white space and the name and $end stand on it too. A qualifying line is joined again with single
// blanks, so "$scope  module\ttop  $end" loses its extra blanks even though top needs no
// backslash. White space in front and the line end are kept, a lone CR included. If the third word
// is $end there is no name, and the line stays as written. Unicode blanks also separate words: the
// no-break space in the input becomes a plain one.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScopeLineRewrite,
    testing::Values(
        same("plain_name", "$scope module top $end\n"),
        same("underscore_name", "$scope module u_core $end\n"),
        same("leading_underscore", "$scope task _t1 $end\n"),
        same("parens_and_dot", "$scope module gen(0).blk $end\n"),
        same("dollar_inside", "$scope module a$b $end\n"),
        same("already_escaped", "$scope module \\esc $end\n"),
        same("escaped_with_odd_chars", "$scope module \\a-b[0] $end\n"),
        ScopeCase{"dash", "$scope module my-block $end\n", "$scope module \\my-block $end\n"},
        ScopeCase{"leading_digit", "$scope module 1st $end\n", "$scope module \\1st $end\n"},
        ScopeCase{"leading_dollar", "$scope module $unit $end\n", "$scope module \\$unit $end\n"},
        ScopeCase{"brackets", "$scope module a[3] $end\n", "$scope module \\a[3] $end\n"},
        ScopeCase{"colon", "$scope module a:b $end\n", "$scope module \\a:b $end\n"},
        ScopeCase{"non_ascii", "$scope module na\xc3\xafve $end\n", "$scope module \\na\xc3\xafve $end\n"},
        same("three_tokens_unchanged", "$scope module my-block\n$end\n"),
        same("scope_without_name_unchanged", "$scope module\n"),
        ScopeCase{"one_line_scope_and_var", "$scope  module\ttop  $end   $var wire 1 ! clk $end\n",
                  "$scope module top $end $var wire 1 ! clk $end\n"},
        ScopeCase{"leading_white_space_kept", "  \t$scope module my-block $end\n",
                  "  \t$scope module \\my-block $end\n"},
        ScopeCase{"trailing_blanks_dropped", "$scope module top $end   \n", "$scope module top $end\n"},
        same("cr_terminated_keeps_cr", "$scope module top $end\r"),
        ScopeCase{"cr_terminated_rewritten_keeps_cr", "$scope module my-block $end\r$var wire 1 ! a $end\r",
                  "$scope module \\my-block $end\r$var wire 1 ! a $end\r"},
        ScopeCase{"crlf_keeps_both", "$scope module my-block $end\r\n", "$scope module \\my-block $end\r\n"},
        same("empty_name_unchanged", "$scope module $end $var wire 1 ! a $end\n"),
        same("other_crlf_lines_unchanged", "$var wire 1 ! a-b $end\r\n$upscope $end\r\n"),
        ScopeCase{"no_line_end", "$scope module my-block $end", "$scope module \\my-block $end"},
        same("tab_after_keyword_unchanged", "$scope\tmodule my-block $end\n"),
        same("longer_keyword_unchanged", "$scopes module my-block $end\n"),
        same("scope_text_inside_a_comment", "$comment $scope module my-block $end\n"),
        ScopeCase{"unicode_blank_between_tokens", "$scope module\xc2\xa0top $end\n", "$scope module top $end\n"},
        ScopeCase{"unicode_blank_in_front_kept", "\xe2\x80\x83$scope module my-block $end\n",
                  "\xe2\x80\x83$scope module \\my-block $end\n"},
        ScopeCase{"several_lines",
                  "$timescale 1ns $end\n$scope module top $end\n$scope module 2nd $end\n$var wire 1 ! x $end\n",
                  "$timescale 1ns $end\n$scope module top $end\n$scope module \\2nd $end\n$var wire 1 ! x $end\n"},
        same("empty", "")),
    CaseName());

// ---------------------------------------------------------------------------
// Catalog names, through the header parse.

struct CatalogCase {
    // Names the case; the header here goes straight to the parser and never through a file.
    std::string name;
    std::string header;    // declarations; "$enddefinitions $end" is appended
    std::string expected;  // names joined by ", ", or the error message
};

void PrintTo(const CatalogCase& c, std::ostream* os) { *os << c.name; }

// Parses and builds without the scope rewriting, so names appear here just as declared. Failures
// come back as text in place of the names, which lets one table hold both outcomes. The limit is
// far above what the name cases need; the limit tests pass their own.
std::string catalog_of(const std::string& declarations_text, std::uint64_t max_entries = 1ULL << 32) {
    // The line break in front keeps the marker apart from the last declaration, as the cases do
    // not end in one.
    auto parsed = wavescan::vcd::parse_header(declarations_text + "\n$enddefinitions $end\n");
    // The prefix keeps a parse failure apart from a catalog error, so a mistyped header in a case
    // cannot pass as an expected duplicate.
    if (!parsed) return "parse failed: " + parsed.error().text();
    // The items are moved into the catalog, so parsed must not be read after this call.
    auto catalog = build_catalog(std::move(parsed.value().items), max_entries);
    if (!catalog) return catalog.error().message();
    return names_of(catalog.value());
}

class CatalogNames : public testing::TestWithParam<CatalogCase> {};

// The expected text may be a list of names, an error message or, for a header without variables,
// nothing.
TEST_P(CatalogNames, NamesOrError) {
    const CatalogCase& c = GetParam();
    EXPECT_EQ(catalog_of(c.header), c.expected);
}

// A name is the open scopes joined by dots, then the reference, then the index with no blank
// before it and its bounds in the order written. Uniqueness is judged on that finished text, not
// on the structure behind it: scope gen.blk with x collides with x in blk inside gen, and a
// reference written data[7:0] collides with data and the index [7:0]. Two signals may share an id
// code, but repeating a name is an error even with the same code. If several names repeat, the one
// whose repeat comes first is reported.
INSTANTIATE_TEST_SUITE_P(
    Names, CatalogNames,
    testing::Values(
        CatalogCase{"one_scope", "$scope module top $end $var wire 1 ! clk $end $upscope $end", "top.clk"},
        CatalogCase{"nested_range",
                    "$scope module top $end $scope module cpu $end $scope module alu $end "
                    "$var wire 8 # data [7:0] $end $upscope $end $upscope $end $upscope $end",
                    "top.cpu.alu.data[7:0]"},
        CatalogCase{"nested_bit_select",
                    "$scope module top $end $scope module cpu $end $scope module alu $end "
                    "$var wire 1 # data [3] $end $upscope $end $upscope $end $upscope $end",
                    "top.cpu.alu.data[3]"},
        CatalogCase{"negative_range",
                    "$scope module top $end $scope module cpu $end $scope module alu $end "
                    "$var wire 4 # data [-1:-4] $end $upscope $end $upscope $end $upscope $end",
                    "top.cpu.alu.data[-1:-4]"},
        CatalogCase{"extreme_range", "$var wire 1 ! d [-2147483648:2147483647] $end", "d[-2147483648:2147483647]"},
        CatalogCase{"range_written_ascending", "$var wire 8 ! d [0:7] $end", "d[0:7]"},
        CatalogCase{"var_before_any_scope", "$var wire 1 ! clk $end $scope module top $end $var wire 1 \" q $end "
                                            "$upscope $end",
                    "clk, top.q"},
        CatalogCase{"path_cut_back_after_upscope",
                    "$scope module a $end $scope module b $end $var wire 1 ! x $end $upscope $end "
                    "$var wire 1 \" y $end $upscope $end $var wire 1 # z $end",
                    "a.b.x, a.y, z"},
        CatalogCase{"sibling_scopes", "$scope module a $end $var wire 1 ! x $end $upscope $end "
                                      "$scope module b $end $var wire 1 ! x $end $upscope $end",
                    "a.x, b.x"},
        CatalogCase{"declaration_order_kept", "$var wire 1 ! z $end $var wire 1 \" a $end $var wire 1 # m $end",
                    "z, a, m"},
        CatalogCase{"aliases", "$scope module top $end $var wire 1 ! clk $end $var wire 1 ! clk_alias $end "
                               "$upscope $end",
                    "top.clk, top.clk_alias"},
        CatalogCase{"case_sensitive", "$var wire 1 ! clk $end $var wire 1 \" CLK $end", "clk, CLK"},
        CatalogCase{"comments_change_nothing",
                    "$comment a $end $scope module top $end $comment b $end $var wire 1 ! clk $end "
                    "$comment c $end $upscope $end",
                    "top.clk"},
        CatalogCase{"empty_catalog", "$timescale 1ns $end $scope module top $end $upscope $end", ""},
        CatalogCase{"duplicate", "$scope module top $end $var wire 1 ! clk $end $var wire 1 ! clk $end $upscope $end",
                    "duplicate signal name detected: top.clk"},
        CatalogCase{"first_repeat_reported",
                    "$scope module top $end $var wire 1 ! clk $end $var wire 1 \" d $end $var wire 1 # clk $end "
                    "$var wire 1 $ d $end $upscope $end",
                    "duplicate signal name detected: top.clk"},
        CatalogCase{"duplicate_across_reopened_scope",
                    "$scope module top $end $var wire 1 ! clk $end $upscope $end "
                    "$scope module top $end $var wire 1 \" clk $end $upscope $end",
                    "duplicate signal name detected: top.clk"},
        CatalogCase{"dotted_scope_collides_with_nested",
                    "$scope module gen $end $scope module blk $end $var wire 1 ! x $end $upscope $end $upscope $end "
                    "$scope module gen.blk $end $var wire 1 \" x $end $upscope $end",
                    "duplicate signal name detected: gen.blk.x"},
        CatalogCase{"bracketed_reference_collides_with_index",
                    "$var wire 8 ! data[7:0] $end $var wire 8 \" data [7:0] $end",
                    "duplicate signal name detected: data[7:0]"},
        CatalogCase{"same_reference_other_index", "$var wire 1 ! d [0] $end $var wire 1 \" d [1] $end $var wire 2 # d $end",
                    "d[0], d[1], d"},
        // A scope without a name adds nothing to the names below it.
        CatalogCase{"unnamed_outer_scope",
                    "$scope module $end $scope module top $end $var wire 1 ! clk $end $upscope $end $upscope $end",
                    "top.clk"},
        CatalogCase{"unnamed_scope_between", "$scope module top $end $scope module $end $var wire 1 ! clk $end "
                                             "$upscope $end $var wire 1 \" q $end $upscope $end",
                    "top.clk, top.q"},
        CatalogCase{"unnamed_scope_collides", "$scope module $end $var wire 1 ! clk $end $upscope $end "
                                              "$var wire 1 \" clk $end",
                    "duplicate signal name detected: clk"}),
    CaseName());

// Checks what the joined names cannot show: positions, id codes, widths and lookup. Two of the
// three variables share the code "!", so an alias must keep an entry of its own.
TEST(CatalogEntries, IdWidthAndLookup) {
    auto parsed = wavescan::vcd::parse_header(
        "$scope module top $end $var wire 1 ! clk $end $var wire 8 \"! bus [7:0] $end "
        "$var reg 1 ! clk_alias $end $upscope $end $enddefinitions $end");
    ASSERT_TRUE(parsed);
    auto built = build_catalog(std::move(parsed.value().items));
    ASSERT_TRUE(built) << built.error().message();
    const SignalCatalog& c = built.value();
    ASSERT_EQ(c.count(), 3u);
    // Lookup gives the position in declaration order, the same number that entry takes.
    EXPECT_EQ(c.lookup("top.clk"), 0u);
    EXPECT_EQ(c.lookup("top.bus[7:0]"), 1u);
    EXPECT_EQ(c.lookup("top.clk_alias"), 2u);
    // Only the full name is found. Leaving off the index, naming just the scope or changing the
    // case gives no result, not the nearest signal.
    EXPECT_EQ(c.lookup("top.bus"), std::nullopt);
    EXPECT_EQ(c.lookup("top"), std::nullopt);
    EXPECT_EQ(c.lookup("TOP.CLK"), std::nullopt);
    // The 94 printable characters from '!' to '~' make the one-character codes, so two-character
    // codes are numbered after them. The code here lies one place past the first of those, hence
    // 94 + 1.
    EXPECT_EQ(c.entry(1).id_code, 94u + 1u);
    EXPECT_EQ(c.entry(1).width, 8u);
    EXPECT_EQ(c.entry(0).id_code, c.entry(2).id_code);
    EXPECT_EQ(*c.entry(2).name, "top.clk_alias");
    // With three entries the last position is 2, so 3 is one past the end. A bad position throws,
    // unlike an unknown name in lookup. The cast discards the result openly, as only the exception
    // matters.
    EXPECT_THROW(static_cast<void>(c.entry(3)), wavescan::support::InternalFailure);
}

struct LimitCase {
    std::string name;
    int vars;
    // The largest number of entries allowed, the limit itself included: three variables fit a
    // limit of 3.
    std::uint64_t max_entries;
    bool duplicate_last;  // the last declaration repeats the first name
    std::string expected;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// Sizes just below, at and above the limit, including a limit of zero, which an empty header still
// satisfies.
class CatalogLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(CatalogLimit, SizeLimit) {
    const LimitCase& c = GetParam();
    std::string decls;
    for (int i = 0; i < c.vars; ++i) {
        // With one variable the last declaration is also the first and repeats nothing, so i must
        // be above 0. Four variables with a repeat give s0, s1, s2, s0.
        const bool repeat = c.duplicate_last && i == c.vars - 1 && i > 0;
        // The variables all share the id code "!". Aliases are allowed, so only their number and
        // their names can make the build fail.
        decls += "$var wire 1 ! s" + std::to_string(repeat ? 0 : i) + " $end\n";
    }
    EXPECT_EQ(catalog_of(decls, c.max_entries), c.expected);
}

// The last two cases use the same four declarations. The fourth is both one too many for a limit
// of 3 and a repeat of s0; raising the limit to 4 removes the first problem and brings out the
// second.
INSTANTIATE_TEST_SUITE_P(
    Limits, CatalogLimit,
    testing::Values(LimitCase{"no_vars_no_room", 0, 0, false, ""},
                    LimitCase{"one_var_no_room", 1, 0, false,
                              "unexpected parse error: VCD signal catalog exceeds supported size"},
                    LimitCase{"exactly_full", 3, 3, false, "s0, s1, s2"},
                    LimitCase{"one_too_many", 4, 3, false,
                              "unexpected parse error: VCD signal catalog exceeds supported size"},
                    // The size check comes before the duplicate check.
                    LimitCase{"full_before_duplicate", 4, 3, true,
                              "unexpected parse error: VCD signal catalog exceeds supported size"},
                    LimitCase{"duplicate_within_limit", 4, 4, true, "duplicate signal name detected: s0"}),
    CaseName());

// Two variables against a limit of 1. The payload is the bare reason, and the "unexpected parse
// error: " seen in the table above is added by message() for this kind.
TEST(CatalogLimitKind, IsAParseError) {
    auto parsed = wavescan::vcd::parse_header("$var wire 1 ! a $end $var wire 1 ! b $end $enddefinitions $end");
    ASSERT_TRUE(parsed);
    auto built = build_catalog(std::move(parsed.value().items), 1);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind(), AppError::Kind::Parse);
    EXPECT_EQ(built.error().payload(), "VCD signal catalog exceeds supported size");
}

// ---------------------------------------------------------------------------
// Scope rewriting as the catalog sees it, through whole files.

struct FileNamesCase {
    // Names the case; the header is written without its marker, which the test adds.
    std::string name;
    std::string header;
    std::string expected;
};

void PrintTo(const FileNamesCase& c, std::ostream* os) { *os << c.name; }

// Unlike the catalog table, these cases go through a file and the whole reader, so scope lines are
// rewritten before the parse and the backslashes show in the names.
class HeaderFileNames : public testing::TestWithParam<FileNamesCase> {};

TEST_P(HeaderFileNames, Names) {
    const FileNamesCase& c = GetParam();
    TempDir dir;
    // The marker and a first timestamp are added here, so a case holds declarations only and must
    // close the scopes it opens.
    auto info = read_content(dir, c.header + "$enddefinitions $end\n#0\n");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(names_of(info.value().catalog), c.expected);
}

// The backslash becomes part of the signal's name and can keep two names apart: \blk-1 inside gen
// gives gen.\blk-1.x, while a scope gen.blk-1 gives \gen.blk-1.x. Without it both would read
// gen.blk-1.x and the file would be refused as a duplicate. A scope whose $end is on the next line
// is not rewritten, so my-block stays bare there. A variable on the same line as its scope is
// still declared inside that scope.
INSTANTIATE_TEST_SUITE_P(
    Files, HeaderFileNames,
    testing::Values(
        FileNamesCase{"escaped_scope_inside_plain",
                      "$scope module top $end\n$scope module my-block $end\n$var wire 1 ! sig $end\n"
                      "$upscope $end\n$upscope $end\n",
                      "top.\\my-block.sig"},
        FileNamesCase{"scope_end_on_next_line_not_escaped",
                      "$scope module my-block\n$end\n$var wire 1 ! sig $end\n$upscope $end\n", "my-block.sig"},
        FileNamesCase{"one_line_scope_and_var", "$scope module top $end $var wire 1 ! clk $end\n$upscope $end\n",
                      "top.clk"},
        FileNamesCase{"one_line_escaped_scope_and_var",
                      "$scope module 0top $end $var wire 1 ! clk $end\n$upscope $end\n", "\\0top.clk"},
        FileNamesCase{"kept_names", "$scope module gen(0).blk $end\n$scope module a$b $end\n$scope module \\esc $end\n"
                                    "$var wire 1 ! s $end\n$upscope $end\n$upscope $end\n$upscope $end\n",
                      "gen(0).blk.a$b.\\esc.s"},
        FileNamesCase{"rewritten_names", "$scope module $unit $end\n$var wire 1 ! s $end\n$upscope $end\n"
                                         "$scope module 1st $end\n$var wire 1 ! s $end\n$upscope $end\n"
                                         "$scope module caf\xc3\xa9 $end\n$var wire 1 ! s $end\n$upscope $end\n",
                      "\\$unit.s, \\1st.s, \\caf\xc3\xa9.s"},
        FileNamesCase{"escaped_dotted_name_differs_from_nested",
                      "$scope module gen $end\n$scope module blk-1 $end\n$var wire 1 ! x $end\n$upscope $end\n"
                      "$upscope $end\n$scope module gen.blk-1 $end\n$var wire 1 ! x $end\n$upscope $end\n",
                      "gen.\\blk-1.x, \\gen.blk-1.x"},
        FileNamesCase{"unnamed_scope_as_verilator_writes_it",
                      " $scope module  $end\n  $scope module top $end\n   $var wire 1 V clk $end\n"
                      "  $upscope $end\n $upscope $end\n",
                      "top.clk"},
        FileNamesCase{"scope_line_ended_by_lone_cr",
                      "$scope module my-block $end\r$var wire 1 ! clk $end\n$upscope $end\n", "\\my-block.clk"}),
    CaseName());

using wavescan_test_stop::StopAt;

// A header that never ends (a device of zeros) is read until the caller
// asks to stop, between two reads.
TEST(HeaderStop, EndlessHeaderStopsWhenAsked) {
    // The zeros hold neither a marker nor a line end, so nothing but the poll can end the read.
    // The fifth question is the first one answered with a stop.
    StopAt poll(5);
    auto header = read_header("/dev/zero", &poll);
    ASSERT_FALSE(header);
    // A stop is reported through the same error type as a bad header, with the parse error prefix.
    EXPECT_EQ(header.error().message(), "unexpected parse error: query cancelled");
    // Exactly five questions means that the reader kept asking as it read and gave up at the first
    // stop, without asking again.
    EXPECT_EQ(poll.asked, 5);
}

}  // namespace
