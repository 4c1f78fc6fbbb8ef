// The body scanner: value conversion, the inclusive window, the stop at the
// first timestamp beyond the end, skipped codes, its check points (commands
// limit, interruption every 4096 items and at timestamps) and the file
// verification before it reports the end.
#include "query/body_scanner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "opened/body_reader.hpp"
#include "opened/opened_source.hpp"
#include "query/query_error.hpp"
#include "query/resolution.hpp"
#include "query/value.hpp"
#include "test_files.hpp"

namespace {

using wavescan::query::resolve_signals;
using wavescan::opened::BodyReader;
using wavescan::opened::open_source;
using wavescan::opened::SourceRef;
using wavescan::query::BodyScanner;
using wavescan::query::Clock;
using wavescan::query::convert_change;
using wavescan::query::display_text;
using wavescan::query::QueryContext;
using wavescan::query::QueryError;
using wavescan::query::QueryValue;
using wavescan::query::TimeWindow;
using wavescan::query::to_app_error;
using wavescan::query::ValueChange;
using wavescan::support::u128;
using wavescan::vcd::Command;
using wavescan::vcd::CommandKind;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

// Declares top.a (1 bit, code !), top.b (4 bits, code "), top.r (real,
// code #) and top.s (string, code %).
const std::string header =
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 1 ! a $end\n$var wire 4 \" b $end\n$var real 64 # r $end\n$var string 1 % s $end\n"
    "$upscope $end\n$enddefinitions $end\n";

// What a scan produced: "time:display" per change, and the error message
// that ended it (empty at a normal end).
struct ScanOutcome {
    std::vector<std::string> changes;
    // Holds the text after conversion by to_app_error(), so expected strings carry that layer's
    // prefixes, such as "I/O error: " or "unexpected parse error: ".
    std::string error;
    std::optional<QueryError::Kind> error_kind;
    // Running total of the scanner, not of one drain: a second drain() on the same fixture reports
    // the items of the first one too.
    std::uint64_t commands = 0;
};

// Owns a temporary file, its opened source and a scanner over it.
class ScannerFixture {
public:
    // Setup failures throw instead of using test assertions, since a constructor cannot return an
    // error; the test then fails with the message of the step that broke. The order is fixed:
    // resolving needs the catalog of the opened source, and the scanner needs both the reader and
    // the resolved signals.
    ScannerFixture(const std::string& body, const std::vector<std::string>& names, TimeWindow window = {},
                   QueryContext context = {}, std::size_t buffer = 8192)
        : path_(dir_.write("t.vcd", header + body)) {
        auto opened = open_source(path_);
        if (!opened) throw std::runtime_error(opened.error().message());
        source_ = opened.take();
        // Resolving gets a fresh context, so a tiny command limit, a past deadline or a
        // cancellation given by a test acts on the scan alone and cannot make the setup fail
        // first.
        auto resolved = resolve_signals(source_->header.catalog, names, QueryContext{});
        if (!resolved) throw std::runtime_error(resolved.error().text());
        auto reader = BodyReader::open(source_, buffer);
        if (!reader) throw std::runtime_error(reader.error().text());
        scanner_.emplace(window, std::move(context), reader.take(), resolved.take());
    }

    BodyScanner& scanner() { return *scanner_; }
    const std::string& path() const { return path_; }
    const TempDir& dir() const { return dir_; }

    // Pulls changes until the end or an error; stops early after limit changes.
    ScanOutcome drain(std::size_t limit = ~std::size_t{0}) {
        ScanOutcome out;
        ValueChange change;
        // With a limit, the loop ends right after the last wanted change and does not ask for the
        // next one. The scanner thus stays in the middle of its scan, and a later drain()
        // continues from there.
        while (out.changes.size() < limit) {
            auto got = scanner_->next_change(change);
            if (!got) {
                // The kind is read first because take_error() on the next line gives the error
                // away.
                out.error_kind = got.error().kind();
                out.error = to_app_error(got.take_error()).message();
                break;
            }
            // A successful result still has two meanings: true means that change was filled in,
            // false means the scan reached its end.
            if (!got.value()) break;
            out.changes.push_back(std::to_string(change.time) + ":" + display_text(change.value));
        }
        out.commands = scanner_->commands();
        return out;
    }

private:
    // Must stay declared before path_, whose initializer writes the file through it. Members are
    // destroyed in reverse order, so the scanner and the source go before the folder does.
    TempDir dir_;
    std::string path_;
    SourceRef source_;
    // Optional because the scanner can be built only in the constructor body, after opening and
    // resolving have succeeded.
    std::optional<BodyScanner> scanner_;
};

// One body with the signals asked for and the window; an absent start or end leaves that side
// open. An empty error means the scan must end normally, and changes lists what must arrive before
// the end or the error.
struct ScanCase {
    std::string name;
    std::string body;
    std::vector<std::string> names;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    std::vector<std::string> changes;
    std::string error;
};

class Scan : public testing::TestWithParam<ScanCase> {};

TEST_P(Scan, DeliversChangesInsideTheWindow) {
    const ScanCase& c = GetParam();
    ScannerFixture f(c.body, c.names, TimeWindow{c.start, c.end});
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.changes, c.changes);
    EXPECT_EQ(out.error, c.error);
    // After the end or an error only the end is reported.
    ValueChange change;
    auto again = f.scanner().next_change(change);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again.value());
    // Holds after a failed scan as well: an error is reported once, and the scanner then counts as
    // finished.
    EXPECT_TRUE(f.scanner().finished());
}

const std::vector<std::string> a_only{"top.a"};
// Changes sit on 10 and 20 and one unit beside them, at 9 and 21, so a window of 10 to 20 shows an
// error of one at either edge.
const std::string clock = "#0\n0!\n#9\n1!\n#10\n0!\n#20\n1!\n#21\n0!\n";

// Line numbers in the messages count from the start of the body, not of the file: in
// rest_after_end_read_without_end the bad line is the sixth of the body, behind eight header
// lines. The start is compared with each change's own time: with start 5 and times 10, 3, 8 the
// change at 3 is dropped and the one at 8 still arrives. The end instead stops the scan: with end
// 9, the timestamp 10 hides the later change at 3.
INSTANTIATE_TEST_SUITE_P(
    Bodies, Scan,
    testing::Values(
        ScanCase{"whole_body", clock, a_only, {}, {}, {"0:0", "9:1", "10:0", "20:1", "21:0"}, ""},
        ScanCase{"window_inclusive", clock, a_only, 10, 20, {"10:0", "20:1"}, ""},
        ScanCase{"start_only", clock, a_only, 20, {}, {"20:1", "21:0"}, ""},
        ScanCase{"end_only", clock, a_only, {}, 9, {"0:0", "9:1"}, ""},
        ScanCase{"start_after_end", clock, a_only, 20, 10, {}, ""},
        ScanCase{"empty_window_between_changes", clock, a_only, 11, 19, {}, ""},
        ScanCase{"changes_before_first_timestamp_at_zero", "1!\nb11 \"\n#4\n0!\n", {"top.a", "top.b"}, {}, {},
                 {"0:1", "0:3", "4:0"}, ""},
        ScanCase{"no_timestamp_at_all", "1!\n0!\n", a_only, {}, {}, {"0:1", "0:0"}, ""},
        ScanCase{"other_signals_skipped", "#0\n1!\nb1 \"\nr1 #\n#1\n0!\n", a_only, {}, {}, {"0:1", "1:0"}, ""},
        ScanCase{"undeclared_code_skipped", "#0\n1~\n1!\nb1 ~~\n", a_only, {}, {}, {"0:1"}, ""},
        ScanCase{"empty_request_delivers_nothing", clock, {}, {}, {}, {}, ""},
        ScanCase{"dump_blocks_deliver_their_changes", "$dumpvars\n1!\n$end\n#5\n$dumpoff\nx!\n$end\n#6\n$dumpon\n1!\n$end\n",
                 a_only, {}, {}, {"0:1", "5:x", "6:1"}, ""},
        ScanCase{"decreasing_timestamps_kept", "#10\n1!\n#3\n0!\n#8\n1!\n", a_only, {}, 10, {"10:1", "3:0", "8:1"}, ""},
        ScanCase{"decreasing_timestamps_start", "#10\n1!\n#3\n0!\n#8\n1!\n", a_only, 5, {}, {"10:1", "8:1"}, ""},
        ScanCase{"first_timestamp_beyond_end_stops", "#10\n1!\n#3\n0!\n", a_only, 0, 9, {}, ""},
        // The malformed line after the first timestamp beyond the end is never parsed.
        ScanCase{"rest_after_end_not_read", "#0\n1!\n#10\n0!\n#11\n@@@ not vcd\n", a_only, {}, 10, {"0:1", "10:0"},
                 ""},
        ScanCase{"rest_after_end_read_without_end", "#0\n1!\n#10\n0!\n#11\n@@@ not vcd\n", a_only, {}, {},
                 {"0:1", "10:0"}, "I/O error: unexpected character at start of command at line 6"},
        ScanCase{"syntax_error_in_empty_request", "#0\n1!\n@@@\n", {}, {}, {}, {},
                 "I/O error: unexpected character at start of command at line 3"},
        ScanCase{"body_cut_inside_a_change", "#0\n1!\nb10", a_only, {}, {}, {"0:1"},
                 "I/O error: unexpected end of VCD file"},
        ScanCase{"values", "#1\nX!\nb0101 \"\nr2.0 #\nsAbC %\n#2\nZ!\nb1x \"\nr-0 #\n", {"top.a", "top.b", "top.r", "top.s"},
                 {}, {}, {"1:x", "1:5", "1:2", "1:AbC", "2:z", "2:1x", "2:-0"}, ""},
        ScanCase{"largest_time", "#18446744073709551615\n1!\n", a_only, 18446744073709551615u, {},
                 {"18446744073709551615:1"}, ""}),
    CaseName{});

// Builds a vector change with the given digits.
Command vector_change(std::string_view digits) {
    Command c;
    c.kind = CommandKind::VectorChange;
    c.text = digits;
    // True when no character other than 0 and 1 occurs, which includes empty text; that is why
    // vector_empty expects the number 0.
    c.binary = digits.find_first_not_of("01") == std::string_view::npos;
    return c;
}

struct ConvertCase {
    std::string name;
    Command command;
    QueryValue expected;
};

class Convert : public testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, ProducesKindAndValue) {
    const ConvertCase& c = GetParam();
    // The output starts as a number, a real and a text in turn, because the scanner's caller
    // reuses one value for successive changes. Conversion must replace both the kind and the
    // content, whatever was left there.
    for (QueryValue previous : {QueryValue{u128{7}}, QueryValue{1.5}, QueryValue{std::string("leftover text")}}) {
        convert_change(c.command, previous);
        EXPECT_EQ(previous, c.expected);
    }
}

// Passes the character on unchanged, so the lowering of X and Z seen in the cases is done by
// convert_change().
Command scalar_change(char value) {
    Command c;
    c.kind = CommandKind::ScalarChange;
    c.scalar = value;
    return c;
}

Command real_change(double value) {
    Command c;
    c.kind = CommandKind::RealChange;
    c.real = value;
    return c;
}

Command string_change(std::string_view text) {
    Command c;
    c.kind = CommandKind::StringChange;
    c.text = text;
    return c;
}

// The widest vector that still becomes a number: 128 ones fill u128 exactly, giving ~u128{0}.
const std::string ones_128(128, '1');
// One digit more than u128 can hold, so the expected value is the text itself.
const std::string ones_129(129, '1');
// 1 + 128 + 1 = 130 digits with the numeric value 1. It must still stay text, since the number of
// digits decides and not the size of the value.
const std::string wide_zeros = "0" + std::string(128, '0') + "1";

// The kind follows the command, not just the characters: a vector of binary digits becomes a
// number, while the scalar 1 becomes the text "1". Unknown digits are lowered in scalars and
// vectors, but string changes keep their case.
INSTANTIATE_TEST_SUITE_P(
    Changes, Convert,
    testing::Values(ConvertCase{"vector_0101", vector_change("0101"), QueryValue{u128{5}}},
                    ConvertCase{"vector_101", vector_change("101"), QueryValue{u128{5}}},
                    ConvertCase{"vector_empty", vector_change(""), QueryValue{u128{0}}},
                    ConvertCase{"vector_128_ones", vector_change(ones_128), QueryValue{~u128{0}}},
                    ConvertCase{"vector_129_digits", vector_change(ones_129), QueryValue{ones_129}},
                    ConvertCase{"vector_130_digits_leading_zeros", vector_change(wide_zeros), QueryValue{wide_zeros}},
                    ConvertCase{"vector_1x", vector_change("1x"), QueryValue{std::string("1x")}},
                    ConvertCase{"vector_upper_Z", vector_change("Z"), QueryValue{std::string("z")}},
                    ConvertCase{"vector_upper_X0", vector_change("X0"), QueryValue{std::string("x0")}},
                    ConvertCase{"scalar_1", scalar_change('1'), QueryValue{std::string("1")}},
                    ConvertCase{"scalar_upper_X", scalar_change('X'), QueryValue{std::string("x")}},
                    ConvertCase{"scalar_upper_Z", scalar_change('Z'), QueryValue{std::string("z")}},
                    ConvertCase{"real", real_change(-0.0), QueryValue{-0.0}},
                    ConvertCase{"string_keeps_case", string_change("AbC"), QueryValue{std::string("AbC")}},
                    ConvertCase{"string_empty", string_change(""), QueryValue{std::string()}}),
    CaseName{});

// Every width up to 128 digits, with a pattern that differs in each group of
// eight, read digit by digit as the reference.
TEST(ConvertBinary, EveryWidthMatchesDigitByDigit) {
    // A fixed seed makes the digits the same on every run. The state carries on from one width to
    // the next, so each width gets new digits rather than a longer copy of the last.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::size_t width = 1; width <= 128; ++width) {
        std::string digits;
        u128 expected = 0;
        for (std::size_t i = 0; i < width; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Takes the top bit, because the low bits of such a generator modulo a power of two
            // repeat after very short periods; the lowest would just alternate.
            const unsigned bit = static_cast<unsigned>(state >> 63);
            digits.push_back(bit ? '1' : '0');
            // The first digit is the most significant: 1, 0, 1 gives 1, then 2, then 5. At width
            // 128 the first digit ends in the top bit and nothing is shifted out.
            expected = (expected << 1) | bit;
        }
        QueryValue out = std::string("leftover");
        convert_change(vector_change(digits), out);
        ASSERT_EQ(out, QueryValue{expected}) << digits;
    }
}

// The parser's items for this body: comment, begin, scalar, end, timestamp,
// scalar.
const std::string six_items = "$comment c $end\n$dumpvars\n0!\n$end\n#5\n1!\n";

// The limit is the highest number of items allowed; changes lists those delivered before the limit
// or a parse error ends the scan.
struct CommandLimitCase {
    std::string name;
    std::string body;
    std::uint64_t max_commands;
    std::vector<std::string> changes;
    std::string error;
};

class CommandLimit : public testing::TestWithParam<CommandLimitCase> {};

TEST_P(CommandLimit, CountsEveryItem) {
    const CommandLimitCase& c = GetParam();
    QueryContext context;
    context.max_commands = c.max_commands;
    ScannerFixture f(c.body, a_only, {}, context);
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.changes, c.changes);
    EXPECT_EQ(out.error, c.error);
}

// With six_items and limit 5, the change 0:0 is item 3 and arrives, the timestamp is item 5, and
// the last change is item 6 and fails before delivery. Limit 6 passes, so reaching the end does
// not count as an item.
INSTANTIATE_TEST_SUITE_P(
    Limits, CommandLimit,
    testing::Values(
        CommandLimitCase{"equal_passes", six_items, 6, {"0:0", "5:1"}, ""},
        CommandLimitCase{"one_below_fails", six_items, 5, {"0:0"},
                         "unexpected parse error: query commands limit exceeded: limit 5, actual 6"},
        CommandLimitCase{"zero_fails_on_first_item", six_items, 0, {},
                         "unexpected parse error: query commands limit exceeded: limit 0, actual 1"},
        // A parse error is an item too, and the limit is tested before it.
        CommandLimitCase{"limit_before_parse_error", "#0\n@@@\n", 1, {},
                         "unexpected parse error: query commands limit exceeded: limit 1, actual 2"},
        CommandLimitCase{"parse_error_within_limit", "#0\n@@@\n", 2, {},
                         "I/O error: unexpected character at start of command at line 2"}),
    CaseName{});

TEST(ScannerInterrupt, PastDeadlineFailsAtFirstTimestamp) {
    QueryContext context;
    // A deadline already in the past makes the outcome independent of machine speed, with no
    // sleeping.
    context.deadline = Clock::now() - std::chrono::seconds(1);
    ScannerFixture f("#0\n1!\n", a_only, {}, context);
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.changes, std::vector<std::string>{});
    EXPECT_EQ(out.error, "unexpected parse error: query deadline exceeded");
    EXPECT_EQ(out.error_kind, QueryError::Kind::DeadlineExceeded);
    // The timestamp is item 1 and the check happens there, before the change behind it is read.
    EXPECT_EQ(out.commands, 1u);
}

TEST(ScannerInterrupt, PastDeadlineFailsBeforeReturningAChange) {
    QueryContext context;
    context.deadline = Clock::now() - std::chrono::seconds(1);
    // The first change belongs to top.b, which was not asked for, and no timestamp comes before
    // it. It passes without a check; the second, for top.a, is the first that would be delivered.
    ScannerFixture f("0\"\n1!\n", a_only, {}, context);
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.error_kind, QueryError::Kind::DeadlineExceeded);
    EXPECT_EQ(out.commands, 2u);
}

TEST(ScannerInterrupt, PastDeadlineFailsAtEndOfScan) {
    QueryContext context;
    context.deadline = Clock::now() - std::chrono::seconds(1);
    ScannerFixture f("0\"\n1\"\n", a_only, {}, context);
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.error_kind, QueryError::Kind::DeadlineExceeded);
    // Both changes are skipped and counted, so the deadline is noticed only when the body runs
    // out.
    EXPECT_EQ(out.commands, 2u);
}

TEST(ScannerInterrupt, CancellationWinsOverPastDeadline) {
    QueryContext context;
    context.deadline = Clock::now() - std::chrono::seconds(1);
    // Both reasons to stop hold at the first check, which fixes their order: cancellation is
    // reported.
    context.cancel->requested = true;
    ScannerFixture f("#0\n1!\n", a_only, {}, context);
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.error, "unexpected parse error: query cancelled");
    EXPECT_EQ(out.error_kind, QueryError::Kind::Cancelled);
}

TEST(ScannerInterrupt, CheckedEvery4096ItemsWithoutTimestampsOrDeliveries) {
    std::string body;
    // The 5000 changes are for top.b and have no timestamps, so only the periodic check can fire
    // before the end. Without it the count would be 5000 instead of 4096.
    for (int i = 0; i < 5000; ++i) body += "1\"\n";
    QueryContext context;
    ScannerFixture f(body, a_only, {}, context);
    context.cancel->requested = true;  // the scanner shares the flag
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.error_kind, QueryError::Kind::Cancelled);
    EXPECT_EQ(out.commands, 4096u);
}

TEST(ScannerVerification, FileAppendedDuringScanFailsAtEnd) {
    ScannerFixture f(clock, a_only);
    // Stops at the first change, so the end, where the file is verified, has not been reached when
    // the file changes.
    EXPECT_EQ(f.drain(1).changes, std::vector<std::string>{"0:0"});
    wavescan_test_files::append_file(f.path(), "#30\n1!\n");
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.error, "I/O error: VCD source does not match the opened generation");
    EXPECT_EQ(out.error_kind, QueryError::Kind::SourceChanged);
}

TEST(ScannerVerification, FileReplacedDuringScanFailsAtEndOfWindow) {
    // The end of 10 makes the scan stop at timestamp 20 instead of at the end of the body, so this
    // covers verification on that path too.
    ScannerFixture f(clock, a_only, TimeWindow{{}, 10});
    EXPECT_EQ(f.drain(1).changes, std::vector<std::string>{"0:0"});
    const std::string replacement = f.dir().write("new.vcd", header + "#0\n1!\n");
    std::filesystem::rename(replacement, f.path());
    const ScanOutcome out = f.drain();
    // The remaining changes come from the body that was opened, not from the replacement now at
    // the path. The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(out.changes, (std::vector<std::string>{"9:1", "10:0"}));
    EXPECT_EQ(out.error, "I/O error: VCD source does not match the opened generation");
    EXPECT_EQ(out.error_kind, QueryError::Kind::SourceChanged);
}

TEST(ScannerVerification, FileRemovedDuringScanIsUnavailable) {
    ScannerFixture f(clock, {});
    std::filesystem::remove(f.path());
    const ScanOutcome out = f.drain();
    // A missing path is told apart from a changed file: it gives the system's own message and the
    // kind SourceUnavailable rather than SourceChanged.
    EXPECT_EQ(out.error, "I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(out.error_kind, QueryError::Kind::SourceUnavailable);
}

TEST(ScannerVerification, EmptyRequestStillVerifies) {
    ScannerFixture f(clock, {});
    // A single blank line adds no item to the dump, yet the file no longer matches what was
    // opened.
    wavescan_test_files::append_file(f.path(), "\n");
    const ScanOutcome out = f.drain();
    EXPECT_EQ(out.error_kind, QueryError::Kind::SourceChanged);
}

TEST(ScannerVerification, FinishScanAfterTheEndDoesNoMoreWork) {
    ScannerFixture f(clock, a_only);
    EXPECT_EQ(f.drain().error, "");
    // Removing the file makes a second verification fail, as in
    // FileRemovedDuringScanIsUnavailable, so success below shows that the file was not looked at
    // again.
    std::filesystem::remove(f.path());
    EXPECT_TRUE(f.scanner().finish_scan());
}

}  // namespace
