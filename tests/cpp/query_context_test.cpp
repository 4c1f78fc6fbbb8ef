// Query context tests (interruption, signal count, row budget), the query
// error's own texts and its conversion into the application error.
#include "query/context.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/query_error.hpp"
#include "support/app_error.hpp"
#include "support/io_error.hpp"
#include "test_files.hpp"

namespace {

using wavescan::query::check_interrupt;
using wavescan::query::check_signal_count;
using wavescan::query::Clock;
using wavescan::query::LimitKind;
using wavescan::query::QueryContext;
using wavescan::query::QueryError;
using wavescan::query::RowBudget;
using wavescan::query::to_app_error;
using wavescan::support::AppError;
using wavescan::support::IoError;
using wavescan::support::IoKind;
using wavescan_test_files::CaseName;

// Every bit set gives 18446744073709551615, the largest value the counters can hold. The cases
// below use it as a count, a limit, a row size and the actual value of a limit error.
constexpr std::uint64_t u64_max = ~std::uint64_t{0};

// An unset deadline leaves the one a default QueryContext has, and an unset expected kind means
// the check must pass.
struct InterruptCase {
    std::string name;
    bool cancelled;
    // An offset and not a time point, because the table is built before the test body runs. The
    // body adds it to the clock's present reading, so -1 second is in the past whenever the case
    // runs.
    std::optional<std::chrono::seconds> deadline_from_now;
    std::optional<QueryError::Kind> expected;
};

// Only the TEST_P body uses this fixture. The plain TESTs named Interrupt further down do not
// derive from it; they merely share the name, and the parameterized ones run as States/Interrupt.
class Interrupt : public testing::TestWithParam<InterruptCase> {};

// Both inputs are set independently, so a case with a cancelled flag and an expired deadline shows
// which of them check_interrupt reports. Cancellation has to win.
TEST_P(Interrupt, CancellationBeforeDeadline) {
    const InterruptCase& c = GetParam();
    QueryContext context;
    // A default QueryContext already comes with a flag object, so the test writes through the
    // pointer without creating one.
    context.cancel->requested = c.cancelled;
    if (c.deadline_from_now) context.deadline = Clock::now() + *c.deadline_from_now;
    auto s = check_interrupt(context);
    if (!c.expected) {
        EXPECT_TRUE(s);
    } else {
        // ASSERT and not EXPECT, because the next line reads error(), which is meaningful only
        // when the check failed.
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind(), *c.expected);
    }
}

// The hour-long offset is far beyond the running time of the test, so that deadline cannot pass by
// accident. The two cases combining cancellation with a deadline both expect Cancelled, whether
// the deadline lies ahead or behind.
INSTANTIATE_TEST_SUITE_P(
    States, Interrupt,
    testing::Values(InterruptCase{"nothing_set", false, {}, {}},
                    InterruptCase{"future_deadline", false, std::chrono::seconds(3600), {}},
                    InterruptCase{"past_deadline", false, std::chrono::seconds(-1), QueryError::Kind::DeadlineExceeded},
                    InterruptCase{"cancelled", true, {}, QueryError::Kind::Cancelled},
                    InterruptCase{"cancelled_and_past_deadline", true, std::chrono::seconds(-1),
                                  QueryError::Kind::Cancelled},
                    InterruptCase{"cancelled_and_future_deadline", true, std::chrono::seconds(3600),
                                  QueryError::Kind::Cancelled}),
    CaseName{});

// The deadline is inclusive. If the clock is coarse, the reading made inside the check can equal
// the one stored here, and a comparison that demanded a strictly later time would then let the
// query go on.
TEST(Interrupt, DeadlineReachedExactlyNow) {
    QueryContext context;
    context.deadline = Clock::now();
    auto s = check_interrupt(context);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), QueryError::Kind::DeadlineExceeded);
}

// The copy is made before the flag is set and must still see it, so copying a context has to copy
// the pointer and not the flag. Callers depend on this to cancel a query that was given its
// context by value.
TEST(Interrupt, CopiesShareTheFlag) {
    QueryContext context;
    const QueryContext copy = context;
    context.cancel->requested = true;
    EXPECT_FALSE(check_interrupt(copy));
}

// An unset limit means unlimited, which differs from a limit of 0: that one admits a count of 0
// and nothing more.
struct SignalCountCase {
    std::string name;
    std::optional<std::uint64_t> limit;
    std::uint64_t count;
    std::string error;  // the query error's text, empty when it passes
};

class SignalCount : public testing::TestWithParam<SignalCountCase> {};

// The comparison is count > limit, so 2 signals pass a limit of 2 and 3 fail. The failure must
// also name the limit it belongs to, as the kind LimitExceeded is common to all limits.
TEST_P(SignalCount, GreaterThanLimitFails) {
    const SignalCountCase& c = GetParam();
    QueryContext context;
    context.max_signals = c.limit;
    auto s = check_signal_count(context, c.count);
    if (c.error.empty()) {
        EXPECT_TRUE(s);
    } else {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind(), QueryError::Kind::LimitExceeded);
        EXPECT_EQ(s.error().limit_kind(), LimitKind::Signals);
        EXPECT_EQ(s.error().text(), c.error);
    }
}

// The "largest" case sets limit and count one apart at the top of the 64-bit range. It fails if
// either value is narrowed, treated as signed or rounded on the way to the comparison or to the
// text.
INSTANTIATE_TEST_SUITE_P(
    Counts, SignalCount,
    testing::Values(SignalCountCase{"no_limit", {}, u64_max, ""}, SignalCountCase{"equal", 2, 2, ""},
                    SignalCountCase{"one_above", 2, 3, "query signals limit exceeded: limit 2, actual 3"},
                    SignalCountCase{"zero_zero", 0, 0, ""},
                    SignalCountCase{"zero_one", 0, 1, "query signals limit exceeded: limit 0, actual 1"},
                    SignalCountCase{"largest", u64_max - 1, u64_max,
                                    "query signals limit exceeded: limit 18446744073709551614, actual "
                                    "18446744073709551615"}),
    CaseName{});

// One admit call and what it must leave behind.
struct Admit {
    // Size of the offered row, given directly, so the budget is tested apart from how a row's size
    // is computed.
    std::uint64_t row_bytes;
    std::string error;  // empty when admitted
    // Running totals over the steps so far, not the share of this step. After a refused row they
    // repeat the totals of the step before.
    std::uint64_t rows_after;
    std::uint64_t bytes_after;
};

// The steps of a case run in order against one budget, so the outcome of each depends on the rows
// admitted earlier.
struct BudgetCase {
    std::string name;
    std::optional<std::uint64_t> max_rows;
    std::optional<std::uint64_t> max_result_bytes;
    std::vector<Admit> steps;
};

class Budget : public testing::TestWithParam<BudgetCase> {};

// The totals are compared after refused steps too. A budget that added first and tested afterwards
// would give the right error but leave the wrong totals behind.
TEST_P(Budget, CountsOnlyAdmittedRows) {
    const BudgetCase& c = GetParam();
    QueryContext context;
    context.max_rows = c.max_rows;
    context.max_result_bytes = c.max_result_bytes;
    // The budget holds only the counts; the limits reach it through the context passed with each
    // call.
    RowBudget budget;
    for (const Admit& step : c.steps) {
        auto s = budget.admit(context, step.row_bytes);
        if (step.error.empty()) {
            EXPECT_TRUE(s);
        } else {
            // A failed ASSERT leaves the whole test and not just this step, so later steps are not
            // judged against totals that have already gone wrong.
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().text(), step.error);
        }
        EXPECT_EQ(budget.rows(), step.rows_after);
        EXPECT_EQ(budget.bytes(), step.bytes_after);
    }
}

// In bytes_limit, 14 + 29 makes 43; 22 more would be 65 > 64 and is refused, and 21 then fits
// exactly at 64, so a refusal does not close the budget. With both limits at 0 the rows error
// comes first. Byte totals stop at the maximum: adding 5 to it stays there instead of wrapping to
// 4, which would slip under a limit. A saturated total still passes a limit equal to it.
INSTANTIATE_TEST_SUITE_P(
    Steps, Budget,
    testing::Values(
        BudgetCase{"rows_limit", 2, {}, {{14, "", 1, 14}, {29, "", 2, 43}, {21, "query rows limit exceeded: limit 2, actual 3", 2, 43}}},
        BudgetCase{"rows_zero", 0, {}, {{14, "query rows limit exceeded: limit 0, actual 1", 0, 0}}},
        BudgetCase{"bytes_limit", {}, 64, {{14, "", 1, 14}, {29, "", 2, 43}, {22, "query result_bytes limit exceeded: limit 64, actual 65", 2, 43}, {21, "", 3, 64}}},
        BudgetCase{"rows_before_bytes", 0, 0, {{14, "query rows limit exceeded: limit 0, actual 1", 0, 0}}},
        BudgetCase{"failed_bytes_not_counted_as_row", 5, 20, {{21, "query result_bytes limit exceeded: limit 20, actual 21", 0, 0}, {20, "", 1, 20}}},
        BudgetCase{"bytes_saturate", {}, {}, {{u64_max, "", 1, u64_max}, {5, "", 2, u64_max}}},
        BudgetCase{"saturated_bytes_equal_to_largest_limit_pass", {}, u64_max, {{u64_max - 1, "", 1, u64_max - 1}, {7, "", 2, u64_max}}}),
    CaseName{});

// These words become part of the limit error's text, as in "query result_bytes limit exceeded", so
// changing one changes messages that other tests compare in full. EXPECT_STREQ compares the
// characters, not the pointers.
TEST(LimitKindText, Names) {
    EXPECT_STREQ(wavescan::query::limit_kind_text(LimitKind::Signals), "signals");
    EXPECT_STREQ(wavescan::query::limit_kind_text(LimitKind::Rows), "rows");
    EXPECT_STREQ(wavescan::query::limit_kind_text(LimitKind::ResultBytes), "result_bytes");
    EXPECT_STREQ(wavescan::query::limit_kind_text(LimitKind::Commands), "commands");
}

struct ConversionCase {
    std::string name;
    // Builds a fresh error for each test, since the conversion consumes it. Lambdas convert to
    // this plain function pointer only without captures; u64_max can still be used inside them
    // because it is a namespace-scope constant.
    QueryError (*make)();
    std::string own_text;
    AppError::Kind app_kind;
    std::string app_message;
};

class Conversion : public testing::TestWithParam<ConversionCase> {};

// Checks the two texts of one error: its own, and the message after to_app_error, which may
// replace the prefix.
TEST_P(Conversion, OwnTextAndApplicationError) {
    const ConversionCase& c = GetParam();
    QueryError e = c.make();
    // Has to come before the conversion, which is handed the error by std::move.
    EXPECT_EQ(e.text(), c.own_text);
    const AppError app = to_app_error(std::move(e));
    EXPECT_EQ(app.kind(), c.app_kind);
    EXPECT_EQ(app.message(), c.app_message);
}

// The wording and the number are the system's for ENOENT, so the expected text depends on the
// platform.
const std::string enoent_text = "No such file or directory (os error 2)";

// Three patterns appear here. Errors of the query itself become Parse errors with "unexpected
// parse error: " put before their text. An unavailable source becomes an Io error, where "I/O
// error: " takes the place of "source unavailable: ". Errors that already wrap an application
// error, made by source or source_changed, hand it on with its kind and message unchanged, so both
// texts are equal.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Conversion,
    testing::Values(
        ConversionCase{"cancelled", [] { return QueryError::cancelled(); }, "query cancelled", AppError::Kind::Parse,
                       "unexpected parse error: query cancelled"},
        ConversionCase{"deadline", [] { return QueryError::deadline_exceeded(); }, "query deadline exceeded",
                       AppError::Kind::Parse, "unexpected parse error: query deadline exceeded"},
        ConversionCase{"rows_limit", [] { return QueryError::limit_exceeded(LimitKind::Rows, 10, 11); },
                       "query rows limit exceeded: limit 10, actual 11", AppError::Kind::Parse,
                       "unexpected parse error: query rows limit exceeded: limit 10, actual 11"},
        ConversionCase{"signals_limit", [] { return QueryError::limit_exceeded(LimitKind::Signals, 2, 3); },
                       "query signals limit exceeded: limit 2, actual 3", AppError::Kind::Parse,
                       "unexpected parse error: query signals limit exceeded: limit 2, actual 3"},
        ConversionCase{"bytes_limit",
                       [] { return QueryError::limit_exceeded(LimitKind::ResultBytes, 0, u64_max); },
                       "query result_bytes limit exceeded: limit 0, actual 18446744073709551615", AppError::Kind::Parse,
                       "unexpected parse error: query result_bytes limit exceeded: limit 0, actual 18446744073709551615"},
        ConversionCase{"commands_limit", [] { return QueryError::limit_exceeded(LimitKind::Commands, 1000, 1001); },
                       "query commands limit exceeded: limit 1000, actual 1001", AppError::Kind::Parse,
                       "unexpected parse error: query commands limit exceeded: limit 1000, actual 1001"},
        ConversionCase{"queue_full", [] { return QueryError::queue_full(); }, "query queue is full",
                       AppError::Kind::Parse, "unexpected parse error: query queue is full"},
        ConversionCase{"internal", [] { return QueryError::internal("broken"); }, "internal query error: broken",
                       AppError::Kind::Parse, "unexpected parse error: internal query error: broken"},
        ConversionCase{"source_unavailable", [] { return QueryError::source_unavailable(IoError::from_os(ENOENT)); },
                       "source unavailable: " + enoent_text, AppError::Kind::Io, "I/O error: " + enoent_text},
        ConversionCase{"source_changed",
                       [] { return QueryError::source_changed(AppError::io(IoError::generation_mismatch())); },
                       "I/O error: VCD source does not match the opened generation", AppError::Kind::Io,
                       "I/O error: VCD source does not match the opened generation"},
        ConversionCase{"source_signals_not_found",
                       [] { return QueryError::source(AppError::signals_not_found("top.x, top.y")); },
                       "signals not found in VCD: top.x, top.y", AppError::Kind::SignalsNotFound,
                       "signals not found in VCD: top.x, top.y"},
        ConversionCase{"source_parse_io",
                       [] {
                           return QueryError::source(AppError::io(
                               IoError::with_message(IoKind::InvalidData, "invalid VCD logic value at line 4")));
                       },
                       "I/O error: invalid VCD logic value at line 4", AppError::Kind::Io,
                       "I/O error: invalid VCD logic value at line 4"},
        ConversionCase{"source_other_app_error", [] { return QueryError::source(AppError::parse("bad")); },
                       "unexpected parse error: bad", AppError::Kind::Parse, "unexpected parse error: bad"},
        // A text that merely reads like the generation mismatch is not one.
        ConversionCase{"from_verification_text_alike",
                       [] {
                           // The kind is InvalidData as well, the same as for a real mismatch, so
                           // neither kind nor text can separate the two; only the marker inside
                           // the IoError does.
                           return QueryError::from_verification(IoError::with_message(
                               IoKind::InvalidData, "VCD source does not match the opened generation"));
                       },
                       "source unavailable: VCD source does not match the opened generation", AppError::Kind::Io,
                       "I/O error: VCD source does not match the opened generation"},
        ConversionCase{"from_verification_mismatch",
                       [] { return QueryError::from_verification(IoError::generation_mismatch()); },
                       "I/O error: VCD source does not match the opened generation", AppError::Kind::Io,
                       "I/O error: VCD source does not match the opened generation"},
        ConversionCase{"from_verification_os", [] { return QueryError::from_verification(IoError::from_os(ENOENT)); },
                       "source unavailable: " + enoent_text, AppError::Kind::Io, "I/O error: " + enoent_text}),
    CaseName{});

// ConversionCase has no field for the query error's own kind, so it is checked here. Only a marked
// mismatch counts as a changed source; any other I/O error tried here, InvalidData included, means
// the source is unavailable.
TEST(Conversion, FromVerificationKinds) {
    EXPECT_EQ(QueryError::from_verification(IoError::generation_mismatch()).kind(), QueryError::Kind::SourceChanged);
    EXPECT_EQ(QueryError::from_verification(IoError::from_os(ENOENT)).kind(), QueryError::Kind::SourceUnavailable);
    EXPECT_EQ(QueryError::from_verification(IoError::with_message(IoKind::InvalidData, "x")).kind(),
              QueryError::Kind::SourceUnavailable);
}

// The IoError must travel through the conversion as an object, so that callers can still examine
// the kind and the errno value and need not parse the message.
TEST(Conversion, SourceUnavailableKeepsTheIoErrorItself) {
    const AppError app = to_app_error(QueryError::source_unavailable(IoError::from_os(EACCES)));
    // io_error() gives a pointer, so a null stops the test before it is dereferenced below.
    ASSERT_NE(app.io_error(), nullptr);
    EXPECT_EQ(app.io_error()->kind(), IoKind::PermissionDenied);
    EXPECT_EQ(app.io_error()->os_code(), EACCES);
}

// The marker has to survive both the wrapping in a query error and the conversion back. Without
// it, a changed file could not be told from other InvalidData errors.
TEST(Conversion, SourceChangedKeepsTheMismatchMarker) {
    const AppError app = to_app_error(QueryError::source_changed(AppError::io(IoError::generation_mismatch())));
    ASSERT_NE(app.io_error(), nullptr);
    EXPECT_TRUE(app.io_error()->is_generation_mismatch());
    EXPECT_EQ(app.io_error()->kind(), IoKind::InvalidData);
}

}  // namespace
