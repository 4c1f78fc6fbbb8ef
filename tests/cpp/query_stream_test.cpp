// The row stream: start_query's check points and reopening, fan-out of a
// change to aliased and repeated names, the rows and result-bytes limits,
// the end after an error, and finish_query's verification of the file.
#include "query/query_stream.hpp"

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

#include "opened/opened_source.hpp"
#include "query/query_error.hpp"
#include "query/value.hpp"
#include "test_files.hpp"

namespace {

using wavescan::opened::open_source;
using wavescan::opened::SourceRef;
using wavescan::query::Clock;
using wavescan::query::display_text;
using wavescan::query::QueryContext;
using wavescan::query::QueryError;
using wavescan::query::QueryRow;
using wavescan::query::QueryStream;
using wavescan::query::QueryValue;
using wavescan::query::row_size;
using wavescan::query::start_query;
using wavescan::query::TimeWindow;
using wavescan::query::to_app_error;
using wavescan::support::AppError;
using wavescan::support::u128;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

// Every full name is five bytes long. top.x is a scalar (text rows), top.y
// a 2-bit vector (integer rows), top.z a real; top.a and top.b share one
// identifier code; top.c has its own.
const std::string header =
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 1 ! x $end\n$var wire 2 \" y $end\n$var real 64 # z $end\n"
    "$var wire 1 % a $end\n$var wire 1 % b $end\n$var wire 1 & c $end\n"
    "$upscope $end\n$enddefinitions $end\n";

// One text row (14 bytes), one integer row (29), one real row (21); the
// parser yields six items.
const std::string three_kinds = "#0\nx!\n#1\nb1 \"\n#2\nr1.5 #\n";

// Together with three_kinds this gives one row per value kind, in file order. The running byte
// totals are 14, then 43, then 64, and the limit cases below are built around them.
const std::vector<std::string> xyz{"top.x", "top.y", "top.z"};

// Rows as "signal@time=display", the error message and kind that ended them.
struct Drained {
    std::vector<std::string> rows;
    // The message after conversion to the application error, so it carries that error's prefix.
    // Empty when the rows ended normally or the caller's limit stopped the pull.
    std::string error;
    // Kept separately because the conversion loses it: several query error kinds end up as the
    // same application error kind.
    std::optional<QueryError::Kind> error_kind;
};

// The row refers to its request entry by pointer and that entry to its name, hence the double
// dereference. A row for top.x at time 0 with value 1 reads "top.x@0=1".
std::string render(const QueryRow& row) {
    return *row.request->name + "@" + std::to_string(row.time) + "=" + display_text(row.value);
}

// Pulls rows until the end or an error, or until limit rows were taken.
Drained drain(QueryStream& stream, std::size_t limit = ~std::size_t{0}) {
    Drained out;
    // One row object serves all calls, so each row is rendered before the next call fills it
    // again.
    QueryRow row;
    // The limit is tested before the pull, so a partial drain takes exactly that many rows and
    // leaves the next one in the stream. The default is the largest size_t, in effect no limit.
    while (out.rows.size() < limit) {
        auto got = stream.next_row(row);
        if (!got) {
            // Read before take_error() on the next line, which moves the error out.
            out.error_kind = got.error().kind();
            out.error = to_app_error(got.take_error()).message();
            break;
        }
        // A successful result holding false is the normal end; true means that row was filled.
        if (!got.value()) break;
        out.rows.push_back(render(row));
    }
    return out;
}

// Returns whether the stream reports the end now.
bool at_end(QueryStream& stream) {
    QueryRow row;
    auto got = stream.next_row(row);
    // An error also yields false, so a stream that repeats its error does not count as ended.
    return got && !got.value();
}

// A VCD file in a temporary directory with the common header, so that tests supply only the value
// changes. Failures while opening or starting are thrown, which ends the test with the message;
// tests that expect a failing start call start_query themselves.
class File {
public:
    explicit File(const std::string& body) : path_(dir_.write("t.vcd", header + body)) {}

    // Each call opens the path anew, and the source stands for the file as it was at that moment.
    // A test that wants to see a change noticed must therefore open first and alter the file
    // afterwards.
    SourceRef open() const {
        auto opened = open_source(path_);
        if (!opened) throw std::runtime_error(opened.error().message());
        return opened.take();
    }

    // The names are often a temporary that is gone once this call returns, while rows keep
    // referring to their names, so the stream cannot rely on the caller's vector. The context is
    // passed by value, yet its cancel flag stays shared, so a test can cancel after the start.
    std::unique_ptr<QueryStream> start(const std::vector<std::string>& names, QueryContext context = {},
                                       TimeWindow window = {}) const {
        auto stream = start_query(open(), names, window, context);
        if (!stream) throw std::runtime_error(stream.error().text());
        return stream.take();
    }

    // Puts a file with other content in place of this one by renaming.
    void replace_by_rename(const std::string& body) const {
        // Written into the same directory, so the rename stays within one file system and replaces
        // the old file in a single step.
        const std::string fresh = dir_.write("fresh.vcd", header + body);
        std::filesystem::rename(fresh, path_);
    }

    const std::string& path() const { return path_; }

private:
    // Must be declared before path_, because members are initialized in declaration order and
    // path_ is made by writing into this directory.
    TempDir dir_;
    std::string path_;
};

// With the 5-byte name and the value taken off, 8 bytes remain in each size: 14 = 5 + 1 + 8 for
// one character, 29 = 5 + 16 + 8 for a 128-bit integer, 21 = 5 + 8 + 8 for a double. The accented
// text has 3 characters but 5 bytes in UTF-8, giving 5 + 5 + 8 = 18.
TEST(RowSize, TextIntegerRealWithFiveByteName) {
    EXPECT_EQ(row_size(QueryValue{std::string("x")}, 5), 14u);
    EXPECT_EQ(row_size(QueryValue{u128{1}}, 5), 29u);
    EXPECT_EQ(row_size(QueryValue{1.5}, 5), 21u);
    EXPECT_EQ(row_size(QueryValue{std::string("\u00e9t\u00e9")}, 5), 18u);  // bytes, not characters
}

// Unset limits are unlimited. The expected row and byte counts cover only rows handed out, so a
// row refused by a limit appears in neither.
struct LimitCase {
    std::string name;
    std::vector<std::string> names;
    std::optional<std::uint64_t> max_rows;
    std::optional<std::uint64_t> max_result_bytes;
    std::optional<std::uint64_t> max_commands;
    std::size_t delivered;
    std::uint64_t bytes;  // result bytes of the delivered rows
    std::string error;
};

class RowLimits : public testing::TestWithParam<LimitCase> {};

// Drains the stream and compares what arrived with the stream's own counters, which must agree
// even when an error ended it.
TEST_P(RowLimits, EqualPassesOneBelowFails) {
    const LimitCase& c = GetParam();
    File f(three_kinds);
    QueryContext context;
    context.max_rows = c.max_rows;
    context.max_result_bytes = c.max_result_bytes;
    context.max_commands = c.max_commands;
    auto stream = f.start(c.names, context);
    const Drained out = drain(*stream);
    EXPECT_EQ(out.rows.size(), c.delivered);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(stream->rows_delivered(), c.delivered);
    EXPECT_EQ(stream->result_bytes(), c.bytes);
    // Holds after a normal end and after a limit error alike: an error is reported once, and later
    // pulls say the stream has ended.
    EXPECT_TRUE(at_end(*stream));
}

// The leading part comes from the conversion to the application error, which drain applies before
// it stores a message.
const std::string rows_error = "unexpected parse error: query rows limit exceeded: ";
const std::string bytes_error = "unexpected parse error: query result_bytes limit exceeded: ";
const std::string commands_error = "unexpected parse error: query commands limit exceeded: ";

// With 63 bytes allowed, the first two rows use 43 and the third would make 64, so two rows arrive
// before the error. The command limit counts parsed items, timestamps included: the real change is
// the sixth, so a limit of 5 stops just before its row, while 6 passes and reaching the end of the
// file costs nothing. A name asked for twice yields two rows from one change, each counted.
INSTANTIATE_TEST_SUITE_P(
    Limits, RowLimits,
    testing::Values(
        LimitCase{"no_limits", xyz, {}, {}, {}, 3, 64, ""},
        LimitCase{"rows_equal", xyz, 3, {}, {}, 3, 64, ""},
        LimitCase{"rows_one_below", xyz, 2, {}, {}, 2, 43, rows_error + "limit 2, actual 3"},
        LimitCase{"rows_zero", xyz, 0, {}, {}, 0, 0, rows_error + "limit 0, actual 1"},
        LimitCase{"bytes_equal", xyz, {}, 64, {}, 3, 64, ""},
        LimitCase{"bytes_one_below", xyz, {}, 63, {}, 2, 43, bytes_error + "limit 63, actual 64"},
        LimitCase{"bytes_text_row_equal", {"top.x"}, {}, 14, {}, 1, 14, ""},
        LimitCase{"bytes_text_row_one_below", {"top.x"}, {}, 13, {}, 0, 0, bytes_error + "limit 13, actual 14"},
        LimitCase{"bytes_integer_row_equal", {"top.y"}, {}, 29, {}, 1, 29, ""},
        LimitCase{"bytes_integer_row_one_below", {"top.y"}, {}, 28, {}, 0, 0, bytes_error + "limit 28, actual 29"},
        LimitCase{"bytes_real_row_equal", {"top.z"}, {}, 21, {}, 1, 21, ""},
        LimitCase{"bytes_real_row_one_below", {"top.z"}, {}, 20, {}, 0, 0, bytes_error + "limit 20, actual 21"},
        LimitCase{"rows_tested_before_bytes", xyz, 0, 0, {}, 0, 0, rows_error + "limit 0, actual 1"},
        LimitCase{"repeated_name_counts_twice", {"top.y", "top.y"}, 1, {}, {}, 1, 29, rows_error + "limit 1, actual 2"},
        LimitCase{"commands_equal", xyz, {}, {}, 6, 3, 64, ""},
        LimitCase{"commands_one_below", xyz, {}, {}, 5, 2, 43, commands_error + "limit 5, actual 6"}),
    CaseName{});

struct SignalLimitCase {
    std::string name;
    std::optional<std::uint64_t> max_signals;
    std::vector<std::string> names;
    std::string error;
};

class SignalLimit : public testing::TestWithParam<SignalLimitCase> {};

// Uses start_query directly because an expected failure must come back as a result, where
// File::start would throw.
TEST_P(SignalLimit, TestedBeforeNamesAreLookedUp) {
    const SignalLimitCase& c = GetParam();
    File f(three_kinds);
    QueryContext context;
    context.max_signals = c.max_signals;
    auto stream = start_query(f.open(), c.names, {}, context);
    if (c.error.empty()) {
        ASSERT_TRUE(stream);
    } else {
        ASSERT_FALSE(stream);
        EXPECT_EQ(to_app_error(stream.take_error()).message(), c.error);
    }
}

const std::string signals_error = "unexpected parse error: query signals limit exceeded: ";

// The limit applies to the length of the request, so top.x, top.y, top.x counts as 3. Three
// undeclared names under a limit of 2 give the limit error, which shows the order of the checks.
// Once the count passes, the message lists every undeclared name in request order, repeats
// included, and leaves out the declared ones.
INSTANTIATE_TEST_SUITE_P(
    Limits, SignalLimit,
    testing::Values(SignalLimitCase{"equal_passes", 3, {"top.x", "top.y", "top.x"}, ""},
                    SignalLimitCase{"duplicates_count", 2, {"top.x", "top.y", "top.x"}, signals_error + "limit 2, actual 3"},
                    SignalLimitCase{"zero_with_no_names", 0, {}, ""},
                    SignalLimitCase{"zero_with_one_name", 0, {"top.x"}, signals_error + "limit 0, actual 1"},
                    SignalLimitCase{"before_undeclared_names", 2, {"top.p", "top.q", "top.r"},
                                    signals_error + "limit 2, actual 3"},
                    SignalLimitCase{"undeclared_names_in_request_order", 3, {"top.q", "top.x", "top.p"},
                                    "signals not found in VCD: top.q, top.p"},
                    SignalLimitCase{"undeclared_name_repeated", {}, {"top.q", "top.q"},
                                    "signals not found in VCD: top.q, top.q"}),
    CaseName{});

// Three things are wrong at once: the deadline has passed, the signal limit is 0 and the name is
// undeclared. Only the deadline may be reported, so it has to be tested before the count and the
// lookup.
TEST(StartQuery, PastDeadlineFailsBeforeResolution) {
    File f(three_kinds);
    QueryContext context;
    context.deadline = Clock::now() - std::chrono::seconds(1);
    context.max_signals = 0;
    auto stream = start_query(f.open(), {"top.undeclared"}, {}, context);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind(), QueryError::Kind::DeadlineExceeded);
    EXPECT_EQ(to_app_error(stream.take_error()).message(), "unexpected parse error: query deadline exceeded");
}

// start_query must keep the same precedence as check_interrupt, cancellation first.
TEST(StartQuery, CancellationWinsOverPastDeadline) {
    File f(three_kinds);
    QueryContext context;
    context.deadline = Clock::now() - std::chrono::seconds(1);
    context.cancel->requested = true;
    auto stream = start_query(f.open(), {"top.x"}, {}, context);
    ASSERT_FALSE(stream);
    EXPECT_EQ(to_app_error(stream.take_error()).message(), "unexpected parse error: query cancelled");
}

// The lookup failure is wrapped whole as a Source error, so after conversion the caller gets
// SignalsNotFound back and not a general parse error. The declared top.x is not listed.
TEST(StartQuery, UndeclaredNamesCarriedAsSourceError) {
    File f(three_kinds);
    auto stream = start_query(f.open(), {"top.x", "top.nope"}, {}, QueryContext{});
    ASSERT_FALSE(stream);
    ASSERT_EQ(stream.error().kind(), QueryError::Kind::Source);
    const AppError app = to_app_error(stream.take_error());
    EXPECT_EQ(app.kind(), AppError::Kind::SignalsNotFound);
    EXPECT_EQ(app.message(), "signals not found in VCD: top.nope");
}

struct ChangedBeforeStartCase {
    std::string name;
    // Runs between opening the source and starting the query, the only moment at which these tests
    // touch the file.
    void (*change)(const File&);
    QueryError::Kind kind;
    std::string message;
};

class ChangedBeforeStart : public testing::TestWithParam<ChangedBeforeStartCase> {};

// The source must be opened before the change. Opening it afterwards would accept the altered file
// as the expected one and the start would succeed.
TEST_P(ChangedBeforeStart, ReopeningFails) {
    const ChangedBeforeStartCase& c = GetParam();
    File f(three_kinds);
    const SourceRef source = f.open();
    c.change(f);
    auto stream = start_query(source, {"top.x"}, {}, QueryContext{});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind(), c.kind);
    EXPECT_EQ(to_app_error(stream.take_error()).message(), c.message);
}

const std::string mismatch = "I/O error: VCD source does not match the opened generation";

// A file that is present but different is SourceChanged. A removed one cannot be compared at all,
// so it is SourceUnavailable with the system's own error text.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedBeforeStart,
    testing::Values(
        ChangedBeforeStartCase{"appended", [](const File& f) { wavescan_test_files::append_file(f.path(), "#9\n"); },
                               QueryError::Kind::SourceChanged, mismatch},
        ChangedBeforeStartCase{"truncated",
                               [](const File& f) {
                                   // Keeps the whole header and the 3 bytes "#0\n", so what
                                   // remains still declares top.x. The failure thus has to come
                                   // from comparing the file with the opened one, not from
                                   // parsing.
                                   wavescan_test_files::truncate_file(f.path(), header.size() + 3);
                               },
                               QueryError::Kind::SourceChanged, mismatch},
        ChangedBeforeStartCase{"replaced", [](const File& f) { f.replace_by_rename("#0\n1!\n"); },
                               QueryError::Kind::SourceChanged, mismatch},
        ChangedBeforeStartCase{"removed", [](const File& f) { std::filesystem::remove(f.path()); },
                               QueryError::Kind::SourceUnavailable,
                               "I/O error: No such file or directory (os error 2)"}),
    CaseName{});

struct FanOutCase {
    std::string name;
    std::string body;
    std::vector<std::string> names;
    std::vector<std::string> rows;
};

class FanOut : public testing::TestWithParam<FanOutCase> {};

// The order has two levels: changes come as they stand in the file, and the rows of one change
// follow the order of the request.
TEST_P(FanOut, RowsInFileOrderThenRequestOrder) {
    const FanOutCase& c = GetParam();
    File f(c.body);
    auto stream = f.start(c.names);
    const Drained out = drain(*stream);
    EXPECT_EQ(out.rows, c.rows);
    EXPECT_EQ(out.error, "");
}

// In aliases_in_request_order the single change "0%" answers three entries and gives top.b, top.a,
// top.b. In changes_in_file_order top.c comes first at time 0 although it was requested second,
// because its change is written first. An alias that was not requested yields no row, and an empty
// request ends without rows or error.
INSTANTIATE_TEST_SUITE_P(
    Orders, FanOut,
    testing::Values(
        FanOutCase{"repeated_name_adjacent", "#0\n0!\n#5\n1!\n", {"top.x", "top.x"},
                   {"top.x@0=0", "top.x@0=0", "top.x@5=1", "top.x@5=1"}},
        FanOutCase{"aliases_in_request_order", "#0\n0%\n#5\n1%\n", {"top.b", "top.a", "top.b"},
                   {"top.b@0=0", "top.a@0=0", "top.b@0=0", "top.b@5=1", "top.a@5=1", "top.b@5=1"}},
        FanOutCase{"changes_in_file_order", "#0\n1&\n0%\n#1\n1%\n0&\n", {"top.a", "top.c"},
                   {"top.c@0=1", "top.a@0=0", "top.a@1=1", "top.c@1=0"}},
        FanOutCase{"one_alias_requested", "#0\n0%\n", {"top.b"}, {"top.b@0=0"}},
        FanOutCase{"empty_request", "#0\n0%\n1!\n", {}, {}}),
    CaseName{});

// Each row tells which entry of the request it answers, repeats and aliases
// included, so that callers can index their own per-name state by it.
TEST(NextRow, RowsCarryTheirRequestPosition) {
    // The code % belongs to entries 0, 2 and 3 and & to entry 1. At time 0 the positions therefore
    // come as 0, 2, 3, 1, and at time 5, where only % changes, as 0, 2, 3.
    File f("#0\n0%\n1&\n#5\n1%\n");
    auto stream = f.start({"top.b", "top.c", "top.a", "top.b"});
    std::vector<std::string> seen;
    QueryRow row;
    for (;;) {
        auto got = stream->next_row(row);
        ASSERT_TRUE(got);
        if (!got.value()) break;
        seen.push_back(*row.request->name + "#" + std::to_string(row.request->position));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"top.b#0", "top.a#2", "top.b#3", "top.c#1", "top.b#0", "top.a#2",
                                              "top.b#3"}));
}

// The row before the bad line is still delivered. The change after it is valid but never appears,
// as the scan does not resume past an error.
TEST(NextRow, EndAfterScanError) {
    File f("#0\n1!\n@@@\n#1\n0!\n");
    auto stream = f.start({"top.x"});
    const Drained out = drain(*stream);
    EXPECT_EQ(out.rows, std::vector<std::string>{"top.x@0=1"});
    // The line number counts from the first line after the header: "@@@" is the third line of the
    // body, while the header takes up ten lines before it.
    EXPECT_EQ(out.error, "I/O error: unexpected character at start of command at line 3");
    EXPECT_TRUE(at_end(*stream));
    EXPECT_TRUE(at_end(*stream));
}

// Requesting top.x twice makes one change yield two rows, so pulling a single row leaves the other
// already waiting in the stream.
TEST(NextRow, CancellationDiscardsPendingRows) {
    File f("#0\n1!\n#1\n0!\n");
    QueryContext context;
    auto stream = f.start({"top.x", "top.x"}, context);
    EXPECT_EQ(drain(*stream, 1).rows, std::vector<std::string>{"top.x@0=1"});
    context.cancel->requested = true;
    // The flag has to be tested before a waiting row is handed out; otherwise the second top.x@0=1
    // would still arrive here.
    const Drained out = drain(*stream);
    EXPECT_EQ(out.rows, std::vector<std::string>{});
    EXPECT_EQ(out.error, "unexpected parse error: query cancelled");
    EXPECT_EQ(stream->rows_delivered(), 1u);
    // Clearing the flag does not revive the query: the error has ended the stream for good, and
    // the dropped row stays dropped.
    context.cancel->requested = false;
    EXPECT_TRUE(at_end(*stream));
}

// The file is verified again when the rows run out. The two remaining rows are delivered, and the
// mismatch then takes the place of the normal end, so a caller can trust a set of rows only once
// the end is reported.
TEST(NextRow, FileAppendedDuringStreamFailsAtEnd) {
    File f(three_kinds);
    auto stream = f.start(xyz);
    EXPECT_EQ(drain(*stream, 1).rows.size(), 1u);
    wavescan_test_files::append_file(f.path(), "#3\n");
    const Drained out = drain(*stream);
    EXPECT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(out.error, mismatch);
    EXPECT_EQ(out.error_kind, QueryError::Kind::SourceChanged);
}

TEST(FinishQuery, SucceedsMidStreamAndKeepsTheReadPosition) {
    // Large enough for the body to span several reads.
    std::string body;
    // Each step writes one timestamp and one change of top.x, which alternates between 0 and 1.
    // That makes 40000 rows from 388890 bytes.
    for (int t = 0; t < 40000; ++t) {
        body += '#';
        body += std::to_string(t);
        body += t % 2 ? "\n1!\n" : "\n0!\n";
    }
    File f(body);
    // An uninterrupted run as reference. The ASSERT on its size makes sure the comparison at the
    // end covers the whole body.
    const Drained full = drain(*f.start({"top.x"}));
    ASSERT_EQ(full.rows.size(), 40000u);

    auto stream = f.start({"top.x"});
    Drained head = drain(*stream, 25000);
    // Verification in the middle must leave the reading position alone. If it moved, the rows
    // joined below would show a gap, a repetition or a scan error.
    ASSERT_TRUE(stream->finish_query());
    const Drained tail = drain(*stream);
    EXPECT_EQ(tail.error, "");
    head.rows.insert(head.rows.end(), tail.rows.begin(), tail.rows.end());
    EXPECT_EQ(head.rows, full.rows);
}

TEST(FinishQuery, FileReplacedByRenameAfterStart) {
    File f(three_kinds);
    auto stream = f.start(xyz);
    EXPECT_EQ(drain(*stream, 1).rows.size(), 1u);
    // The path now names a different file from the one the stream was started on, so finish_query
    // has to examine what the path leads to at present.
    f.replace_by_rename("#0\n1!\n");
    auto finished = stream->finish_query();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), QueryError::Kind::SourceChanged);
    EXPECT_EQ(to_app_error(finished.take_error()).message(), mismatch);
}

// No row is pulled before finish_query, so verification does not depend on the scan having begun.
TEST(FinishQuery, FileAppendedAfterStart) {
    File f(three_kinds);
    auto stream = f.start(xyz);
    wavescan_test_files::append_file(f.path(), "#3\n");
    auto finished = stream->finish_query();
    ASSERT_FALSE(finished);
    EXPECT_EQ(to_app_error(finished.take_error()).message(), mismatch);
}

// A missing file leaves nothing to compare, so this is SourceUnavailable, as it is for a file
// removed before the start.
TEST(FinishQuery, FileRemovedAfterStartIsUnavailable) {
    File f(three_kinds);
    auto stream = f.start(xyz);
    std::filesystem::remove(f.path());
    auto finished = stream->finish_query();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), QueryError::Kind::SourceUnavailable);
    EXPECT_EQ(to_app_error(finished.take_error()).message(), "I/O error: No such file or directory (os error 2)");
}

// The first drain ends without an error, so the file still matched at that point. The replacement
// comes later, and finish_query must look again instead of relying on that earlier result.
TEST(FinishQuery, VerifiesEvenAfterTheEnd) {
    File f(three_kinds);
    auto stream = f.start(xyz);
    EXPECT_EQ(drain(*stream).error, "");
    f.replace_by_rename("#0\n1!\n");
    auto finished = stream->finish_query();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), QueryError::Kind::SourceChanged);
}

// Both reasons to fail are present. Reporting the cancellation shows that the flag is tested
// before the file is looked at; in the other order the missing file would be reported.
TEST(FinishQuery, CancellationTestedFirst) {
    File f(three_kinds);
    QueryContext context;
    auto stream = f.start(xyz, context);
    std::filesystem::remove(f.path());
    context.cancel->requested = true;
    auto finished = stream->finish_query();
    ASSERT_FALSE(finished);
    EXPECT_EQ(to_app_error(finished.take_error()).message(), "unexpected parse error: query cancelled");
}

}  // namespace
