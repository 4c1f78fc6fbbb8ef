// The VCD command parser: command sequences and exact error texts for body
// and header snippets, the header parse's own failures, and the same
// results whatever the buffer size and read sizes behind the parser.
#include "vcd/parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mutations.hpp"
#include "test_files.hpp"
#include "vcd/header_parse.hpp"

namespace {

using wavescan::support::IoError;
using wavescan::support::IoKind;
using wavescan::vcd::ParseError;
using wavescan::vcd::ByteReader;
using wavescan::vcd::Command;
using wavescan::vcd::CommandKind;
using wavescan::vcd::Parser;
using wavescan::vcd::SimulationCommand;
using wavescan_test_files::CaseName;
using wavescan_test_files::MemoryReader;
using namespace std::string_literals;

// Turns what the parser yields into one line of text per input, so that a wrong command, order,
// error or line number shows up as a string mismatch. Input reaches the parser either as a whole
// text in memory or through a ByteReader with a chosen buffer size and read size. The run function
// drains the parser, render and render_error give the elements their text, and join links them
// with bars. The tables pin exact results, while the sweep and mutant tests compare the parser
// with itself under different buffering. Header cases call parse_header instead and share the
// error rendering.
const char* simulation_name(SimulationCommand s) {
    switch (s) {
        case SimulationCommand::Dumpall: return "dumpall";
        case SimulationCommand::Dumpoff: return "dumpoff";
        case SimulationCommand::Dumpon: return "dumpon";
        case SimulationCommand::Dumpvars: return "dumpvars";
    }
    // Reached only by a value outside the four enumerators. The switch has no default label, so a
    // compiler that checks enum switches can point here when an enumerator is added.
    return "?";
}

// Blanks and line ends inside the text stay, so a comment over several lines keeps its line feeds
// in the expected string. A text of blanks alone shrinks to nothing, because both loops test for
// empty before they look at a character.
std::string trim_ascii(std::string_view s) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    // The copy cuts the tie to the storage behind the view, so the result stays valid when the
    // parser moves on.
    return std::string(s);
}

// Renders one command compactly; identifier codes as numbers, comment-like
// texts without their surrounding blanks.
std::string render(const Command& c) {
    // The expected numbers show the coding: characters count from '!' as 0 to '~' as 93, and the
    // first character is the least significant. So '!!' gives 94, directly after '~', and '"!'
    // gives 1 + 94 = 95.
    const std::string id = "@" + std::to_string(c.id);
    switch (c.kind) {
        case CommandKind::Timestamp: return "#" + std::to_string(c.time);
        // The character is kept as written, so X and x render differently and a case can tell
        // whether the parser preserved the letter's case.
        case CommandKind::ScalarChange: return std::string(1, c.scalar) + id;
        // The star marks a value that is not purely 0 and 1: B0 renders as b0 without it, bxXzZ01
        // with it. The prefix comes out in lower case whichever letter the input used, and a
        // vector without digits counts as binary.
        case CommandKind::VectorChange: return "b" + std::string(c.text) + id + (c.binary ? "" : "*");
        case CommandKind::RealChange: {
            char buf[64];
            // to_chars gives the shortest text that reads back as the same number, whatever the
            // locale: r1e3 becomes r1000 and r1e400 becomes rinf. That form of a double fits
            // easily in 64 characters. No terminating zero is written, which is why the string is
            // built from the range up to r.ptr.
            const auto r = std::to_chars(buf, buf + sizeof buf, c.real);
            return "r" + std::string(buf, r.ptr) + id;
        }
        case CommandKind::StringChange: return "s" + std::string(c.text) + id;
        // The s suffix makes the literal a std::string; two plain char pointers could not be
        // added.
        case CommandKind::Begin: return "$"s + simulation_name(c.simulation);
        // The closing command also carries its block, so a case sees which block the parser took
        // the end to belong to: `$dumpoff 0! $end` finishes with $end(dumpoff).
        case CommandKind::End: return "$end("s + simulation_name(c.simulation) + ")";
        // Attribute commands arrive as this kind too: `$attrbegin misc 07 x 1 $end` renders as
        // comment[misc 07 x 1], and an `$attrend` without text as comment[].
        case CommandKind::Comment: return "comment[" + trim_ascii(c.text) + "]";
        case CommandKind::Date: return "date[" + trim_ascii(c.text) + "]";
        case CommandKind::Version: return "version[" + trim_ascii(c.text) + "]";
        case CommandKind::Timescale:
            // Number and unit are joined without a blank, so `1ns` and `1 ns` in the input lead to
            // the same text.
            return "timescale " + std::to_string(c.timescale_number) +
                   wavescan::vcd::timescale_unit_text(c.timescale_unit);
        // A scope without a name leaves the blank after the word in place, hence the two blanks
        // before the bar in the expected text of scope_without_name.
        case CommandKind::Scope: return "scope " + std::string(c.text);
        case CommandKind::Upscope: return "upscope";
        case CommandKind::Var: {
            std::string s = "var " + std::to_string(c.width) + " " + id + " " + std::string(c.text);
            // Both the index and its second number are optional: `i [3]` renders as i[3] and `data
            // [7:0]` as data[7:0]. A reference written as data[7:0] without a blank renders the
            // same way, so the text alone does not tell which field holds the range.
            if (c.index) {
                s += "[" + std::to_string(c.index->msb);
                if (c.index->lsb) s += ":" + std::to_string(*c.index->lsb);
                s += "]";
            }
            // The flag depends on the type word. The cases get the suffix for real, string,
            // realtime, shortreal and real_parameter, but not for event, integer, enum or int.
            return c.logic_type ? s : s + " (not logic)";
        }
        case CommandKind::Enddefinitions: return "enddefinitions";
        // The number is left out of the rendering, so the timezero cases check that it is accepted
        // or refused, not its value.
        case CommandKind::Timezero: return "timezero";
    }
    return "?";
}

// The prefix makes the error's kind part of the compared text. Two errors with the same wording
// but different kinds would otherwise look equal. The line number, where there is one, is already
// in the error's own text.
std::string render_error(const ParseError& e) {
    // Whatever is neither a syntax error nor an unexpected end falls through to the last prefix;
    // in these tests that is the failure made by FailingReader.
    const char* kind = e.kind() == ParseError::Kind::Syntax          ? "invalid-data: "
                       : e.kind() == ParseError::Kind::UnexpectedEnd ? "unexpected-eof: "
                                                                     : "other-kind: ";
    return kind + e.text();
}

// Runs the parser to its end: every command, then "EOF" or the error.
std::vector<std::string> run(Parser& parser) {
    std::vector<std::string> out;
    // One Command object serves all calls, so what next puts in it replaces the command before.
    // Rendering to an owned string must therefore happen before the following call.
    Command cmd;
    while (parser.next(cmd)) out.push_back(render(cmd));
    // A false result from next means either a normal end or a failure; only error() tells the two
    // apart. The vector thus holds at least this last element, even for an empty input.
    out.push_back(parser.error() ? render_error(*parser.error()) : "EOF");
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) {
        // A bar goes in front of a part only once something has been written. This relies on the
        // first part not being empty, which holds because render, render_error and the end mark
        // all give some text.
        if (!s.empty()) s += " | ";
        s += p;
    }
    return s;
}

// The parser gets the complete text at once and needs no reader, so no token is split by a refill.
// The caller's text has to outlive the call, not the result, since run hands back strings of its
// own.
std::string parse_text(std::string_view text) {
    Parser parser(text);
    return join(run(parser));
}


// Serves `limit` bytes from memory, then fails every read.
class FailingReader final : public ByteReader {
public:
    // substr cuts at the end of the data, so a limit beyond it serves everything before failing.
    // Only a view is kept; the text must live as long as the reader.
    FailingReader(std::string_view data, std::size_t limit) : data_(data.substr(0, limit)) {}
    wavescan::support::Result<std::size_t, IoError> read_some(char* dst, std::size_t n) override {
        // The end of the served bytes is reported as an error and not as a read of zero bytes. The
        // position does not move, so further reads fail in the same way.
        if (pos_ == data_.size()) {
            return wavescan::support::err(IoError::with_message(IoKind::Other, "disk on fire"));
        }
        // The last successful read may be short: with a limit of 12 and a request for 64 bytes,
        // the first call returns 12 and the second one fails.
        const std::size_t m = std::min(n, data_.size() - pos_);
        std::copy_n(data_.data() + pos_, m, dst);
        pos_ += m;
        return m;
    }

private:
    std::string_view data_;
    // Runs from 0 up to the size of data_, and reaching that size is what switches the reader to
    // failing.
    std::size_t pos_ = 0;
};

std::string parse_through(std::string_view text, std::size_t buffer_size, std::size_t step) {
    // The step caps what one read delivers, independently of the parser's buffer; SIZE_MAX removes
    // the cap. The reader is declared before the parser so that it is destroyed after it.
    MemoryReader reader(text, step);
    Parser parser(reader, buffer_size);
    return join(run(parser));
}

// The expected text is the joined form, such as `#1 | 1@0 | EOF`, so a new case has to follow the
// rendering exactly. Inputs are made from C string literals and would be cut at a zero byte; build
// such an input with an explicit length.
struct Case {
    std::string name;
    std::string input;
    std::string expected;
};

// googletest calls this to show a parameter; without it a failing case would be listed by the raw
// contents of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParserCases : public testing::TestWithParam<Case> {};

TEST_P(ParserCases, CommandsOrError) {
    const Case& c = GetParam();
    // This run sees the whole input at once. The one below it has a 4-byte buffer fed 3 bytes at a
    // time, so even short tokens such as a keyword span several reads.
    EXPECT_EQ(parse_text(c.input), c.expected) << "input: " << c.input;
    // A reader-fed parser with a small buffer gives the same answer.
    EXPECT_EQ(parse_through(c.input, 4, 3), c.expected) << "input: " << c.input;
}

// The two lengths lie on either side of the token limit and fail for different reasons. 33 bytes
// exceed the limit itself and give `token too long`. 32 bytes pass it, but their value does not
// fit an identifier, which gives `ID too long`.
const std::string id33(33, '!');
const std::string id32(32, '!');

INSTANTIATE_TEST_SUITE_P(
    Body, ParserCases,
    testing::Values(
        Case{"empty", "", "EOF"},
        Case{"only_blanks", " \t\r\n\n", "EOF"},
        Case{"timestamps", "#0\n#10\n#18446744073709551615\n#007\n#+5\n",
             "#0 | #10 | #18446744073709551615 | #7 | #5 | EOF"},
        Case{"scalars_either_case", "0!\n1!\nx\"\nX\"\nz#\nZ#\n",
             "0@0 | 1@0 | x@1 | X@1 | z@2 | Z@2 | EOF"},
        Case{"two_char_ids", "1!!\n0~\n1\"!\n", "1@94 | 0@93 | 1@95 | EOF"},
        Case{"vectors_either_case", "b1010 !\nB0 \"\nbxXzZ01 #\nb1 !!\n",
             "b1010@0 | b0@1 | bxXzZ01@2* | b1@94 | EOF"},
        Case{"vector_longer_than_a_token",
             "b" + std::string(200, '1') + " !\n", "b" + std::string(200, '1') + "@0 | EOF"},
        Case{"reals_either_case",
             "r1.5 !\nR-0.25 \"\nr1e3 !\nr.5 !\nr5. !\nrINF !\nr-Infinity !\nr1E-2 !\nr+2 !\nr1e400 !\n",
             "r1.5@0 | r-0.25@1 | r1000@0 | r0.5@0 | r5@0 | rinf@0 | r-inf@0 | r0.01@0 | r2@0 | rinf@0 | EOF"},
        Case{"strings_either_case", "sHello !\nSworld \"\nsa\xc3\xa9 !\ns" + std::string(40, 'q') + " #\n",
             "sHello@0 | sworld@1 | sa\xc3\xa9@0 | s" + std::string(40, 'q') + "@2 | EOF"},
        Case{"simulation_blocks",
             "$dumpvars\n1!\nb0 \"\n$end\n$dumpoff 0! $end\n$dumpon $end $dumpall $end\n",
             "$dumpvars | 1@0 | b0@1 | $end(dumpvars) | $dumpoff | 0@0 | $end(dumpoff) | $dumpon | "
             "$end(dumpon) | $dumpall | $end(dumpall) | EOF"},
        Case{"comment_spanning_lines", "$comment first\nsecond\n third $end\n#1\n",
             "comment[first\nsecond\n third] | #1 | EOF"},
        Case{"comment_ends_at_first_end", "$comment x$end#5\n", "comment[x] | #5 | EOF"},
        Case{"comment_with_dollars", "$comment cost $5 $$end\n", "comment[cost $5 $] | EOF"},
        Case{"crlf_line_ends", "#1\r\n1!\r\nb10 \"\r\n", "#1 | 1@0 | b10@1 | EOF"},
        Case{"tabs_and_end_of_input", "#1\t1!\tb1\t!", "#1 | 1@0 | b1@0 | EOF"},
        Case{"token_ends_at_end_of_input", "#42", "#42 | EOF"},
        Case{"time_of_32_bytes", "#" + std::string(31, '0') + "7\n", "#7 | EOF"},
        Case{"time_of_33_bytes", "#" + std::string(32, '0') + "7\n",
             "invalid-data: token too long at line 1"},
        Case{"real_of_32_bytes", "r1." + std::string(30, '0') + " !\n", "r1@0 | EOF"},
        Case{"real_of_33_bytes", "r1." + std::string(31, '0') + " !\n",
             "invalid-data: token too long at line 1"},
        Case{"id_of_32_bytes", "1" + id32 + "\n", "invalid-data: ID too long at line 1"},
        Case{"id_of_33_bytes", "1" + id33 + "\n", "invalid-data: token too long at line 1"},
        Case{"vector_id_of_33_bytes", "b1 " + id33 + "\n", "invalid-data: token too long at line 1"},
        // A keyword's 32 bytes include its '$'.
        Case{"keyword_of_32_bytes", "$" + std::string(31, 'k') + " $end\n",
             "invalid-data: unknown command at line 1"},
        Case{"keyword_of_33_bytes", "\n\n$" + std::string(32, 'k') + " $end\n",
             "invalid-data: token too long at line 3"},
        Case{"keyword_of_34_bytes", "$" + std::string(33, 'k') + " $end\n", "invalid-data: token too long at line 1"},
        Case{"unexpected_character", "#1\n?\n", "#1 | invalid-data: unexpected character at start of command at line 2"},
        Case{"unexpected_character_after_blank_lines", "\n\n\n  a",
             "invalid-data: unexpected character at start of command at line 4"},
        Case{"unexpected_character_after_multiline_comment", "$comment a\nb\nc $end ?",
             "comment[a\nb\nc] | invalid-data: unexpected character at start of command at line 3"},
        Case{"lone_cr_ends_a_line", "#1\r#2\r?", "#1 | #2 | invalid-data: unexpected character at start of command at line 3"},
        Case{"crlf_counts_lines", "#1\r\n#2\r\n?", "#1 | #2 | invalid-data: unexpected character at start of command at line 3"},
        Case{"cr_before_crlf_is_two_line_ends", "#1\r\r\n#2\r\n?",
             "#1 | #2 | invalid-data: unexpected character at start of command at line 4"},
        Case{"lone_crs_after_tokens", "#1\r1!\rb10 \"\rsab #\rr1 $\r?",
             "#1 | 1@0 | b10@1 | sab@2 | r1@3 | invalid-data: unexpected character at start of command at line 6"},
        Case{"lone_crs_in_a_comment", "$comment a\rb\r\nc $end\r?",
             "comment[a\rb\r\nc] | invalid-data: unexpected character at start of command at line 4"},
        Case{"lone_cr_ends_the_bad_token_line", "#1\r#1x\r#2\r", "#1 | invalid-data: invalid digit found in string at line 2"},
        Case{"newline_ends_the_bad_token_line", "#1\n#1x\n#2\n",
             "#1 | invalid-data: invalid digit found in string at line 2"},
        Case{"expected_end", "$upscope x $end", "invalid-data: expected `$end` at line 1"},
        Case{"expected_end_on_a_later_line", "$upscope\n\nfoo\n", "invalid-data: expected `$end` at line 3"},
        Case{"expected_end_after_var", "$var wire 1 ! a b $end", "invalid-data: expected `$end` at line 1"},
        Case{"expected_end_after_index", "$var wire 1 ! a [0] b $end", "invalid-data: expected `$end` at line 1"},
        Case{"expected_end_after_timescale", "$timescale 1 ns\n#0\n", "invalid-data: expected `$end` at line 2"},
        Case{"unmatched_end", "#0\n$end\n", "#0 | invalid-data: unmatched `$end` at line 2"},
        Case{"second_end_is_unmatched", "$dumpvars $end $end",
             "$dumpvars | $end(dumpvars) | invalid-data: unmatched `$end` at line 1"},
        Case{"unknown_command", "$foo $end", "invalid-data: unknown command at line 1"},
        Case{"unknown_command_near_keyword", "#5\n$enddefinition $end",
             "#5 | invalid-data: unknown command at line 2"},
        Case{"invalid_vector_value", "b1\n!\nb102 !", "b1@0 | invalid-data: invalid VCD logic value at line 3"},
        Case{"id_cannot_be_empty", "1 \n!", "invalid-data: ID cannot be empty at line 1"},
        Case{"id_cannot_be_empty_crlf", "1\t\r\n!", "invalid-data: ID cannot be empty at line 1"},
        Case{"scalar_id_after_blanks", "1 $\n0 \t\"\nx  !!\n", "1@3 | 0@1 | x@94 | EOF"},
        Case{"eof_after_scalar_blanks", "1  ", "unexpected-eof: unexpected end of VCD file"},
        Case{"empty_string_value", "#1\nsA !\n#2\ns !\n#3\n1\"\n#4\nsB !\n",
             "#1 | sA@0 | #2 | s@0 | #3 | 1@1 | #4 | sB@0 | EOF"},
        Case{"empty_string_value_id_on_next_line", "S\n!\n#1\n", "s@0 | #1 | EOF"},
        Case{"eof_after_s", "#1\ns", "#1 | unexpected-eof: unexpected end of VCD file"},
        Case{"empty_vector", "b !\nB\t\"\n#1\n", "b@0 | b@1 | #1 | EOF"},
        Case{"eof_after_b", "b", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_after_b_and_blank", "b ", "unexpected-eof: unexpected end of VCD file"},
        Case{"id_cannot_be_empty_newline", "#3\n0\n!", "#3 | invalid-data: ID cannot be empty at line 2"},
        Case{"invalid_characters_in_id", "1\x7f\n", "invalid-data: invalid characters in ID at line 1"},
        Case{"non_ascii_id", "b1 a\xc3\xa9\n", "invalid-data: invalid characters in ID at line 1"},
        Case{"id_too_long", "1~~~~~~~~~~\n", "invalid-data: ID too long at line 1"},
        Case{"invalid_utf8_in_comment", "#0\n$comment \xff $end\n", "#0 | invalid-data: invalid UTF-8 at line 2"},
        Case{"invalid_utf8_in_multiline_comment", "$comment a\n\xff\nb $end\n", "invalid-data: invalid UTF-8 at line 3"},
        Case{"invalid_utf8_in_string", "s\xff !", "invalid-data: invalid UTF-8 at line 1"},
        Case{"invalid_utf8_in_string_newline", "#1\ns\xc3\n!", "#1 | invalid-data: invalid UTF-8 at line 2"},
        Case{"invalid_digit", "#12a", "invalid-data: invalid digit found in string at line 1"},
        Case{"minus_time", "#-1", "invalid-data: invalid digit found in string at line 1"},
        Case{"lone_plus_time", "#+\n", "invalid-data: invalid digit found in string at line 1"},
        Case{"time_too_large", "#18446744073709551616\n", "invalid-data: number too large to fit in target type at line 1"},
        Case{"invalid_float", "rabc !", "invalid-data: invalid float literal at line 1"},
        Case{"invalid_float_exponent", "r1e !", "invalid-data: invalid float literal at line 1"},
        Case{"invalid_float_point_only", "r. !", "invalid-data: invalid float literal at line 1"},
        Case{"invalid_float_two_signs", "r--1 !", "invalid-data: invalid float literal at line 1"},
        Case{"eof_after_reference", "$var wire 1 ! a", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_in_comment", "$comment never closed", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_in_comment_partial_end", "$comment a $en", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_before_vector_id", "#1\nb101 ", "#1 | unexpected-eof: unexpected end of VCD file"},
        Case{"eof_in_vector_value", "b101", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_before_real_id", "r1.5 ", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_before_string_id", "sabc ", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_before_unit", "$timescale 1 ", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_before_scope_end", "$scope module top ", "unexpected-eof: unexpected end of VCD file"},
        Case{"eof_before_upscope_end", "$upscope ", "unexpected-eof: unexpected end of VCD file"}),
    CaseName());

// The limits show the number types: width and timescale refuse 4294967296, an index accepts
// -2147483648 to 2147483647, and timezero covers the signed 64-bit range. Number errors say what
// went wrong, but a bad index has one text for all causes. A missing part makes the next token
// take its place: in `$timescale 10 $end` the end mark is read as the unit and refused. In
// `$timescale ns $end` there are no digits before the unit, hence the empty-string error.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ParserCases,
    testing::Values(
        Case{"date_and_version", "$date\n  today\n$end $version v1.0 $end",
             "date[today] | version[v1.0] | EOF"},
        Case{"timescales",
             "$timescale 1ns $end $timescale 10 us $end $timescale\n100ps\n$end "
             "$timescale 1 fs $end $timescale 1 s $end $timescale 1ms $end",
             "timescale 1ns | timescale 10us | timescale 100ps | timescale 1fs | timescale 1s | timescale 1ms | EOF"},
        Case{"scope_and_vars",
             "$scope module top $end\n$var wire 8 # data [7:0] $end\n$var reg 1 ! q $end\n"
             "$var integer 32 \" i [3] $end\n$var wire 4 $ n [-1:-4] $end\n$upscope $end\n"
             "$enddefinitions $end\n",
             "scope top | var 8 @2 data[7:0] | var 1 @0 q | var 32 @1 i[3] | var 4 @3 n[-1:-4] | upscope | "
             "enddefinitions | EOF"},
        Case{"scope_types",
             "$scope module a $end $scope task b $end $scope function c $end $scope begin d $end "
             "$scope fork e $end",
             "scope a | scope b | scope c | scope d | scope e | EOF"},
        Case{"variable_types",
             "$var event 1 ! a $end $var integer 1 ! a $end $var parameter 1 ! a $end $var real 1 ! a $end "
             "$var reg 1 ! a $end $var supply0 1 ! a $end $var supply1 1 ! a $end $var time 1 ! a $end "
             "$var tri 1 ! a $end $var triand 1 ! a $end $var trior 1 ! a $end $var trireg 1 ! a $end "
             "$var tri0 1 ! a $end $var tri1 1 ! a $end $var wand 1 ! a $end $var wire 1 ! a $end "
             "$var wor 1 ! a $end $var string 1 ! a $end",
             "var 1 @0 a | var 1 @0 a | var 1 @0 a | var 1 @0 a (not logic) | var 1 @0 a | var 1 @0 a | "
             "var 1 @0 a | var 1 @0 a | var 1 @0 a | var 1 @0 a | var 1 @0 a | var 1 @0 a | var 1 @0 a | "
             "var 1 @0 a | var 1 @0 a | var 1 @0 a | var 1 @0 a | var 1 @0 a (not logic) | EOF"},
        Case{"index_extremes", "$var wire 1 ! a [-2147483648:2147483647] $end",
             "var 1 @0 a[-2147483648:2147483647] | EOF"},
        Case{"reference_holding_brackets", "$var wire 8 ! data[7:0] $end", "var 8 @0 data[7:0] | EOF"},
        Case{"long_names", "$scope module " + std::string(40, 's') + " $end $var wire 1 ! " + std::string(40, 'r') +
                               " $end",
             "scope " + std::string(40, 's') + " | var 1 @0 " + std::string(40, 'r') + " | EOF"},
        Case{"width_of_32_bytes", "$var wire " + std::string(31, '0') + "1 ! a $end", "var 1 @0 a | EOF"},
        Case{"width_of_33_bytes", "$var wire " + std::string(32, '0') + "1 ! a $end",
             "invalid-data: token too long at line 1"},
        Case{"invalid_timescale_unit", "$timescale 1 xs $end", "invalid-data: invalid timescale unit at line 1"},
        Case{"timescale_without_unit", "$timescale 10 $end", "invalid-data: invalid timescale unit at line 1"},
        Case{"timescale_without_number", "$timescale ns $end",
             "invalid-data: cannot parse integer from empty string at line 1"},
        Case{"timescale_too_large", "$timescale 4294967296 ns $end",
             "invalid-data: number too large to fit in target type at line 1"},
        Case{"invalid_scope_type", "$scope modules top $end", "invalid-data: invalid scope type at line 1"},
        Case{"invalid_variable_type", "$var wires 1 ! a $end", "invalid-data: invalid variable type at line 1"},
        Case{"width_invalid_digit", "$var wire x ! a $end", "invalid-data: invalid digit found in string at line 1"},
        Case{"width_too_large", "$var wire 4294967296 ! a $end",
             "invalid-data: number too large to fit in target type at line 1"},
        Case{"invalid_index_letter", "$var wire 8 ! a [7:x] $end", "invalid-data: invalid reference index at line 1"},
        Case{"invalid_index_empty", "$var wire 8 ! a [] $end", "invalid-data: invalid reference index at line 1"},
        Case{"invalid_index_unclosed", "$var wire 8 ! a [3 $end", "invalid-data: invalid reference index at line 1"},
        Case{"invalid_index_two_colons", "$var wire 8 ! a [1:2:3] $end",
             "invalid-data: invalid reference index at line 1"},
        Case{"invalid_index_too_large", "$var wire 8 ! a [2147483648] $end",
             "invalid-data: invalid reference index at line 1"},
        Case{"invalid_index_next_line", "$var wire 1 ! a\n[x]\n$end", "invalid-data: invalid reference index at line 2"},
        Case{"var_id_control_character", "$var wire 1 \x01 a $end",
             "invalid-data: invalid characters in ID at line 1"},
        Case{"var_id_invalid_utf8", "$var wire 1 \xff a $end", "invalid-data: invalid UTF-8 at line 1"},
        Case{"scope_without_name", "$scope module $end\n$scope begin  $end $upscope $end", "scope  | scope  | upscope | EOF"},
        Case{"timezero", "$timezero -2 $end\n$timezero\n\t+5\n$end $timezero -9223372036854775808 $end",
             "timezero | timezero | timezero | EOF"},
        Case{"timezero_invalid_digit", "$timezero 1ns $end", "invalid-data: invalid digit found in string at line 1"},
        Case{"timezero_too_large", "$timezero 9223372036854775808 $end",
             "invalid-data: number too large to fit in target type at line 1"},
        Case{"timezero_too_small", "$timezero -9223372036854775809 $end",
             "invalid-data: number too small to fit in target type at line 1"},
        Case{"timezero_two_numbers", "$timezero 1 2 $end", "invalid-data: expected `$end` at line 1"}),
    CaseName());

// What SystemVerilog and VHDL simulators write: nine-state logic values
// (kept as written, never binary), their scope and variable types, and
// attribute commands read like comments. Characters and names outside these
// lists are still refused.
INSTANTIATE_TEST_SUITE_P(
    SimulatorDialects, ParserCases,
    testing::Values(
        Case{"vector_value_dash", "b1-0 !", "b1-0@0* | EOF"},
        Case{"vector_value_u", "bU !", "bU@0* | EOF"},
        Case{"vector_value_h_after_sixteen_digits", "b0101010101010101h !", "b0101010101010101h@0* | EOF"},
        Case{"scalar_u", "#1\nu!\n", "#1 | u@0 | EOF"},
        Case{"scalars_of_nine_states", "U!\nw!\nL!\nh!\n-!\n", "U@0 | w@0 | L@0 | h@0 | -@0 | EOF"},
        Case{"scope_type_interface", "$scope interface x $end", "scope x | EOF"},
        Case{"scope_type_vhdl_record", "$scope vhdl_record x $end", "scope x | EOF"},
        Case{"variable_type_logic", "$var logic 1 ! a $end", "var 1 @0 a | EOF"},
        Case{"real_and_string_types_are_not_logic",
             "$var realtime 64 ! a $end $var shortreal 32 ! a $end $var real_parameter 64 ! a $end "
             "$var enum 8 ! a $end $var int 32 ! a $end",
             "var 64 @0 a (not logic) | var 32 @0 a (not logic) | var 64 @0 a (not logic) | var 8 @0 a | var 32 @0 a | EOF"},
        Case{"attribute_command", "$attrbegin misc 07 x 1 $end $attrend $end", "comment[misc 07 x 1] | comment[] | EOF"},
        Case{"vector_value_outside_nine_states", "b1?0 !", "invalid-data: invalid VCD logic value at line 1"},
        Case{"scalar_outside_nine_states", "#1\nk!\n", "#1 | invalid-data: unexpected character at start of command at line 2"},
        Case{"scope_type_outside_the_lists", "$scope entity x $end", "invalid-data: invalid scope type at line 1"},
        Case{"variable_type_outside_the_lists", "$var logik 1 ! a $end", "invalid-data: invalid variable type at line 1"},
        Case{"attribute_lookalike", "$attribute x $end", "invalid-data: unknown command at line 1"}),
    CaseName());

// Vector digits are checked one by one whatever their position in a long
// value: one unknown digit clears the binary flag, one invalid byte fails.
TEST(ParserVectorDigits, EveryPositionOfOneDifferentDigit) {
    // Lengths up to 40 cross the boundaries at 16 and 32 digits and leave remainders of different
    // sizes, so the odd digit lands in full steps and in the rest after them.
    for (std::size_t len = 1; len <= 40; ++len) {
        for (std::size_t pos = 0; pos < len; ++pos) {
            // The invalid bytes are near misses. '/' comes directly before '0' and '2' directly
            // after '1', 'y' lies between the valid x and z, and 0xb0 is '0' with the high bit
            // set, which a check of seven bits would accept. The x and Z are valid but not binary.
            for (const char odd : {'x', 'Z', '2', '/', 'y', '\x7f', '\xb0'}) {
                std::string digits;
                // The base value mixes ones and zeros as 100100 and so on, then a single position
                // is overwritten. Any change in the result comes from that one digit.
                for (std::size_t i = 0; i < len; ++i) digits.push_back(i % 3 == 0 ? '1' : '0');
                digits[pos] = odd;
                const std::string text = "#1\nb" + digits + " !\n#2\n";
                const bool valid = odd == 'x' || odd == 'Z';
                const std::string expected =
                    valid ? "#1 | b" + digits + "@0* | #2 | EOF"
                          : "#1 | invalid-data: invalid VCD logic value at line 2";
                // ASSERT stops at the first mismatch, since the loops make 5740 texts and one
                // fault would otherwise flood the log.
                ASSERT_EQ(parse_text(text), expected) << "length " << len << ", position " << pos;
                // With a 7-byte buffer the longer values cannot fit in one piece, so the check of
                // the digits and the binary flag have to carry over from one refill to the next.
                ASSERT_EQ(parse_through(text, 7, SIZE_MAX), expected) << "length " << len << ", position " << pos;
            }
        }
        // The counterpart without an odd digit: at each length the value must keep its binary
        // flag, so no star is expected. Here the digits alternate as 1010.
        std::string binary;
        for (std::size_t i = 0; i < len; ++i) binary.push_back(i % 2 == 0 ? '1' : '0');
        ASSERT_EQ(parse_text("b" + binary + " !"), "b" + binary + "@0 | EOF");
    }
}

// A reader error reaches the caller unchanged, between commands and inside one.
TEST(ParserReader, ReaderErrorSurfacesUnchanged) {
    const std::string text = "#1\n1!\n$comment spans the failure $end\n";
    // The limits cut the text after the timestamp, after the scalar change and within the keyword:
    // 12 bytes end in `$comme`. The first two therefore fail between commands and the third inside
    // one.
    for (const std::size_t limit : {std::size_t{3}, std::size_t{6}, std::size_t{12}}) {
        FailingReader reader(text, limit);
        // The buffer is larger than the whole text, so it is the reader's limit and not the buffer
        // size that decides where reading breaks off.
        Parser parser(reader, 64);
        const std::vector<std::string> seen = run(parser);
        // Tells a failure from a normal end. Had the parser taken the failed read for the end of
        // input, there would be no error here.
        ASSERT_TRUE(parser.error().has_value()) << limit;
        EXPECT_EQ(seen.back(), "other-kind: disk on fire") << limit;
    }
}

// A body of a few hundred bytes with every kind of command, comments over
// several lines and long vectors.
const std::string sweep_body =
    "$comment\n  generated for the\n  buffer sweep $end\n"
    "#0\n$dumpvars\n0!\nb" + std::string(65, '0') + "1 \"\nr0.5 #\nsidle $\nx%\n$end\n"
    "#10\n1!\nb1010xz" + std::string(50, '1') + " \"\nR-1.25e-3 #\nSbusy_state_with_a_longer_name $\n"
    "#20\n0!\n$comment one line $end\nb0 \"\n"
    "#30\n$dumpoff\nx!\nbx \"\n$end\n$dumpon\nz%\n$end\n"
    "#1000000\r\n1!\r\nb" + std::string(90, '1') + " \"\nr3.14159 #\nsok $\n"
    "#1000001\rs $\r1 %\rb \"\r\r\n$comment a\rb\r$end\r"
    "#1000002\nZ%\n";

// Counts line feeds and carriage returns that no line feed follows.
std::uint64_t sweep_body_lines() {
    std::uint64_t lines = 0;
    for (std::size_t i = 0; i < sweep_body.size(); ++i) {
        // The comparison adds 1 or 0. A CR before a line feed is skipped because the line feed
        // counts for the pair, so `\r\r\n` gives two. Looking one character ahead stays within
        // bounds: the body ends in a line feed, and a std::string can be read at its size in any
        // case.
        lines += sweep_body[i] == '\n' || (sweep_body[i] == '\r' && sweep_body[i + 1] != '\n');
    }
    // For the present body this is 43. As the body ends with a line end, a tail begins on the line
    // after this count.
    return lines;
}

// The last field is compared as a suffix of the joined run, so it may cover more than one element:
// `Z@4 | EOF` also checks the last command before the end.
struct SweepCase {
    std::string name;
    std::string tail;            // appended to the body
    std::string expected_end;    // last element of the run: "EOF" or the error
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class ParserSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(ParserSweep, SameResultForEveryBufferAndReadSize) {
    const SweepCase& c = GetParam();
    const std::string text = sweep_body + c.tail;
    const std::string reference = parse_text(text);
    // Guards the subtraction in the next statement, which would wrap around if the result were
    // shorter than the expected end.
    ASSERT_GT(reference.size(), c.expected_end.size());
    // Ties the reference to a known text. The loops below compare the parser only with itself and
    // would not notice a mistake common to all buffer sizes.
    EXPECT_EQ(reference.substr(reference.size() - c.expected_end.size()), c.expected_end);
    // All these buffers are shorter than the body, so every run has to refill, and from one size
    // to the next the buffer's end moves to another byte of the text. The reads themselves are not
    // capped.
    for (std::size_t size = 1; size <= 300; ++size) {
        ASSERT_EQ(parse_through(text, size, SIZE_MAX), reference) << "buffer size " << size;
    }
    // Here the reads are capped instead, so data arrives in pieces shorter than the parser asks
    // for. The 33-byte buffer is one past the token limit, and 8192 bytes hold the whole text,
    // which leaves the short reads as the only interruption.
    for (std::size_t step = 1; step <= 17; ++step) {
        for (const std::size_t size : {std::size_t{1}, std::size_t{5}, std::size_t{33}, std::size_t{64},
                                       std::size_t{8192}}) {
            ASSERT_EQ(parse_through(text, size, step), reference) << "read size " << step << ", buffer " << size;
        }
    }
}

// Has to stay below sweep_body: globals in one source file are initialized in order, and the count
// reads the finished string.
const std::uint64_t body_lines = sweep_body_lines();

INSTANTIATE_TEST_SUITE_P(
    Tails, ParserSweep,
    testing::Values(
        SweepCase{"clean", "", "Z@4 | EOF"},
        SweepCase{"unexpected_character", "#1000003\n\n?\n",
                  "#1000003 | invalid-data: unexpected character at start of command at line " +
                      std::to_string(body_lines + 3)},
        SweepCase{"invalid_utf8_in_comment", "$comment tail\n\xff\n$end\n",
                  "invalid-data: invalid UTF-8 at line " + std::to_string(body_lines + 3)},
        SweepCase{"invalid_utf8_in_long_string", "s" + std::string(70, 'w') + "\xff !\n",
                  "invalid-data: invalid UTF-8 at line " + std::to_string(body_lines + 1)},
        SweepCase{"invalid_vector_value", "b" + std::string(40, '0') + "2 !\n",
                  "invalid-data: invalid VCD logic value at line " + std::to_string(body_lines + 1)},
        SweepCase{"token_too_long", "\n#" + std::string(40, '9') + "\n",
                  "invalid-data: token too long at line " + std::to_string(body_lines + 2)},
        SweepCase{"id_too_long", "1~~~~~~~~~~ \n", "invalid-data: ID too long at line " + std::to_string(body_lines + 1)},
        SweepCase{"eof_in_comment", "$comment never\nclosed $en",
                  "unexpected-eof: unexpected end of VCD file"},
        SweepCase{"unmatched_end", "$dumpall 1! $end\n$end\n",
                  "$end(dumpall) | invalid-data: unmatched `$end` at line " + std::to_string(body_lines + 2)}),
    CaseName());

// Mutants of the sweep body with binary runs around the 16- and 64-byte steps
// of the digit scan: the parser with the whole text in memory (where the
// inline fast paths read) must agree, command by command and on the error
// and its line, with one fed a byte per read (each read leaves the parser
// one new byte, so the fast paths, which need a whole token in hand, never
// succeed) and with one whose buffer ends in the middle of lines.
TEST(ParserMutants, FastPathsAgreeWithByteAtATimeReading) {
    std::string seed = sweep_body;
    // The widths lie just below, at and above 16 and 64, with 31 and 32 for two short steps and
    // 100 for a long step plus a rest. A scan that drops or repeats a digit at such a boundary
    // gives a different value.
    for (const std::size_t width : {15u, 16u, 17u, 31u, 32u, 63u, 64u, 65u, 100u}) {
        // The first value ends in a digit unlike the others, so losing the last one is visible.
        // The scalar between the two vectors checks that parsing goes on at the right byte.
        seed += "b" + std::string(width - 1, '1') + "0 !\n1\"\nb" + std::string(width, '0') + " %\n";
    }
    // Values with x, z and the nine-state letters take the scan off the purely binary route, and
    // give the mutator such letters to work with.
    seed += "#1000002\n0!\nbxz01 $\nbUWLH- %\n";
    wavescan_test_mutations::Mutator mutator;
    for (int round = 0; round < 20000; ++round) {
        // The same seed goes in each round, not the mutant of the round before, so changes do not
        // pile up until little of the VCD is left.
        const std::string text = mutator.mutate(seed);
        // The slowest way of reading sets the expected result. Mutants need not be valid VCD: the
        // reference may well end in an error, and then the other two runs must give the same
        // commands, the same error and the same line.
        const std::string reference = parse_through(text, 1, 1);
        // The mutant itself is printed with the round, so a failing input can be copied into a
        // table as a case of its own.
        ASSERT_EQ(parse_text(text), reference) << "round " << round << ": " << text;
        // Covers the ground between the two extremes: tokens often lie whole in the 97-byte
        // buffer, but the buffer and the 41-byte reads also end in the middle of some.
        ASSERT_EQ(parse_through(text, 97, 41), reference) << "round " << round << ": " << text;
    }
}

// The header parse: what it keeps, and its own failure texts.
struct HeaderCase {
    std::string name;
    std::string text;
    std::string expected;  // "ok <items> <timescale>" or the error
};

// Reduces a parsed header to its item count and timescale. The contents of the items are not
// compared, so a case can tell that something was kept or dropped, not that its fields are right.
std::string describe_header(std::string_view text) {
    auto parsed = wavescan::vcd::parse_header(text);
    // The error may be read only when there is no value, so this return also protects the value()
    // call below.
    if (!parsed) return render_error(parsed.error());
    const auto& h = parsed.value();
    // Comments, scopes, variables and `$upscope` count as items, while date, version, timescale
    // and timezero do not. One scope holding one variable therefore gives 3.
    std::string s = "ok items=" + std::to_string(h.items.size());
    // Without a timescale in the header nothing is added, so `ok items=0` also states that none
    // was found.
    if (h.timescale) {
        s += " timescale=" + std::to_string(h.timescale->number) +
             wavescan::vcd::timescale_unit_text(h.timescale->unit);
    }
    return s;
}

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderParseCases : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderParseCases, ResultOrError) {
    const HeaderCase& c = GetParam();
    // The input is printed on failure, since the case name alone does not show where the line ends
    // are.
    EXPECT_EQ(describe_header(c.text), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Header, HeaderParseCases,
    testing::Values(
        HeaderCase{"only_enddefinitions", "$enddefinitions $end", "ok items=0"},
        HeaderCase{"stops_after_enddefinitions", "$enddefinitions $end ? garbage", "ok items=0"},
        HeaderCase{"date_version_comment_timescale",
                   "$date\n d \n$end $version v $end $comment c $end $timescale 10 ps $end $enddefinitions $end",
                   "ok items=1 timescale=10ps"},
        HeaderCase{"last_timescale_wins", "$timescale 1 ns $end\n$timescale 100 fs $end\n$enddefinitions $end",
                   "ok items=0 timescale=100fs"},
        HeaderCase{"scope_items", "$scope module a $end $var wire 1 ! x $end $upscope $end $enddefinitions $end",
                   "ok items=3"},
        HeaderCase{"timestamp_in_header", "#0\n$enddefinitions $end",
                   "invalid-data: unexpected command in header at line 1"},
        HeaderCase{"timescale_inside_scope", "$scope module a $end\n$timescale 1ns $end\n",
                   "invalid-data: unexpected command in header at line 2"},
        HeaderCase{"date_inside_scope", "$scope module a $end\n\n$date d $end\n",
                   "invalid-data: unexpected command in header at line 3"},
        HeaderCase{"upscope_at_top", "$comment c $end\n$upscope $end", "invalid-data: unexpected command in header at line 2"},
        HeaderCase{"enddefinitions_inside_scope", "$scope module a $end $enddefinitions $end",
                   "invalid-data: unexpected command in header at line 1"},
        HeaderCase{"dumpvars_in_header", "$dumpvars", "invalid-data: unexpected command in header at line 1"},
        HeaderCase{"open_scope_at_end", "$scope module a $end\n$var wire 1 ! x $end\n",
                   "unexpected-eof: unexpected EOF with open $scope"},
        HeaderCase{"nested_open_scope_at_end", "$scope module a $end $scope module b $end $upscope $end",
                   "unexpected-eof: unexpected EOF with open $scope"},
        HeaderCase{"no_enddefinitions", "$var wire 1 ! x $end\n",
                   "unexpected-eof: unexpected end of VCD file before $enddefinitions"},
        HeaderCase{"empty_text", "", "unexpected-eof: unexpected end of VCD file before $enddefinitions"},
        HeaderCase{"enddefinitions_without_end", "$enddefinitions\n",
                   "unexpected-eof: unexpected end of VCD file"},
        HeaderCase{"parser_error_passes_through", "$var wire 1 ! x [q] $end",
                   "invalid-data: invalid reference index at line 1"},
        HeaderCase{"timezero_is_read_and_dropped", "$timezero -2 $end\n$timescale 1 ns $end\n$enddefinitions $end",
                   "ok items=0 timescale=1ns"},
        HeaderCase{"timezero_inside_scope", "$scope module a $end\n$timezero 0 $end\n",
                   "invalid-data: unexpected command in header at line 2"},
        HeaderCase{"scope_without_name", "$scope module $end $var wire 1 ! x $end $upscope $end $enddefinitions $end",
                   "ok items=3"},
        HeaderCase{"lines_ending_in_lone_crs", "$timescale 1 ns $end\r$scope module a $end\r\r$upscope x $end\r",
                   "invalid-data: expected `$end` at line 4"}),
    CaseName());

}  // namespace
