// The metadata slot: one build per slot, its outcome answering every later
// request, failures rebuilt with the same message and kind, an internal
// failure in the build, the exhausted attempt counter, and requesters on
// other threads waiting for a running build.
#include "opened/metadata_slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/internal_failure.hpp"
#include "test_files.hpp"

namespace {

using wavescan::opened::MetadataSlot;
using wavescan::opened::VcdMetadata;
using wavescan::support::AppError;
using wavescan::support::err;
using wavescan::support::InternalFailure;
using wavescan::support::IoError;
using wavescan::support::IoKind;
using State = MetadataSlot::State;
using Outcome = wavescan::support::Result<MetadataSlot::Shared, AppError>;

// Each field gets a different value, so a result with two fields swapped fails the field checks
// below. The end time 990 also shows up as "ok 990" in the threaded tests.
VcdMetadata sample_metadata() {
    VcdMetadata m;
    m.signal_count = 7;
    m.start_time = 10;
    m.end_time = 990;
    m.timescale_number = 100;
    m.timescale_unit = 4;
    return m;
}

// The build closure counts its own calls, so the count of 1 after two requests proves that the
// second answer came from the slot and not from an equal rebuild.
TEST(MetadataSlotSuccess, SecondRequestSharesTheResultWithoutBuilding) {
    MetadataSlot slot;
    EXPECT_EQ(slot.state(), State::Idle);
    int builds = 0;
    const MetadataSlot::Build build = [&]() -> wavescan::support::Result<VcdMetadata, AppError> {
        ++builds;
        return sample_metadata();
    };
    Outcome first = slot.request(build);
    ASSERT_TRUE(first);
    EXPECT_EQ(slot.state(), State::Ready);
    Outcome second = slot.request(build);
    ASSERT_TRUE(second);
    EXPECT_EQ(builds, 1);
    // Comparing addresses is stricter than comparing fields: both outcomes must point at one
    // object, so a slot that handed out equal copies would fail here.
    EXPECT_EQ(first.value().get(), second.value().get());
    EXPECT_EQ(second.value()->signal_count, 7u);
    EXPECT_EQ(second.value()->start_time, 10u);
    EXPECT_EQ(second.value()->end_time, 990u);
    EXPECT_EQ(second.value()->timescale_number, 100u);
    EXPECT_EQ(second.value()->timescale_unit, 4u);
}

TEST(MetadataSlotSuccess, ResultOutlivesTheSlot) {
    // Declared outside the inner block so that both the slot and the outcome are destroyed before
    // the pointer is read. The handle must therefore keep the metadata alive by itself.
    MetadataSlot::Shared kept;
    {
        MetadataSlot slot;
        Outcome r = slot.request([] { return wavescan::support::Result<VcdMetadata, AppError>(sample_metadata()); });
        ASSERT_TRUE(r);
        kept = r.value();
    }
    EXPECT_EQ(kept->end_time, 990u);
}

// ---------------------------------------------------------------------------
// Failures are cached and rebuilt.

struct FailureCase {
    std::string name;
    // A factory instead of a stored error, because the test needs one fresh error for the build
    // and a separate one to compare against.
    std::function<AppError()> make;
    // The whole text expected from message(), including the prefix that the error kind adds, such
    // as "I/O error: " or "unexpected parse error: ".
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class MetadataSlotFailure : public testing::TestWithParam<FailureCase> {};

// Runs one failing build, then asks twice more and compares each answer field by field with an
// error that did not pass through the slot. The build closure would return a fresh error if called
// again, so only the call count at the end shows that the later errors came from the slot.
TEST_P(MetadataSlotFailure, LaterRequestsGetAnEqualErrorWithoutBuilding) {
    const FailureCase& c = GetParam();
    MetadataSlot slot;
    int builds = 0;
    const MetadataSlot::Build build = [&]() -> wavescan::support::Result<VcdMetadata, AppError> {
        ++builds;
        return err(c.make());
    };
    const AppError original = c.make();
    Outcome first = slot.request(build);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), c.message);
    EXPECT_EQ(slot.state(), State::Failed);
    // Two rounds are needed because the first later request could use up or move out what the slot
    // stored. The second shows that the stored failure can be rebuilt repeatedly.
    for (int again = 0; again < 2; ++again) {
        Outcome later = slot.request(build);
        ASSERT_FALSE(later);
        const AppError& e = later.error();
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.kind(), original.kind());
        EXPECT_EQ(e.payload(), original.payload());
        // The I/O details are dereferenced on both errors, so they are compared only when the
        // original is of that kind, and the rebuilt error's pointer is checked first.
        if (original.kind() == AppError::Kind::Io) {
            ASSERT_NE(e.io_error(), nullptr);
            EXPECT_EQ(e.io_error()->kind(), original.io_error()->kind());
            // Compared apart from the text because two of the cases share one text but come from
            // different factories, so equal messages alone would not show that the flag survived.
            EXPECT_EQ(e.io_error()->is_generation_mismatch(), original.io_error()->is_generation_mismatch());
            EXPECT_EQ(e.io_error()->text(), original.io_error()->text());
        }
    }
    EXPECT_EQ(builds, 1);
}

// The cases include texts that are easy to lose when an error is stored and rebuilt: empty
// messages, which leave just the prefix with its trailing space, payloads with commas and spaces,
// and a syntax error whose message starts with "I/O error: " although it is not made by the io
// factory.
INSTANTIATE_TEST_SUITE_P(
    Codes, MetadataSlotFailure,
    testing::Values(
        FailureCase{"generation_mismatch", [] { return AppError::io(IoError::generation_mismatch()); },
                    "I/O error: VCD source does not match the opened generation"},
        FailureCase{"io_message_unexpected_eof",
                    [] { return AppError::io(IoError::with_message(IoKind::UnexpectedEof, "unexpected end of VCD file")); },
                    "I/O error: unexpected end of VCD file"},
        FailureCase{"io_message_invalid_data",
                    [] { return AppError::io(IoError::with_message(IoKind::InvalidData, "invalid UTF-8 at line 3")); },
                    "I/O error: invalid UTF-8 at line 3"},
        FailureCase{"io_mismatch_text_but_not_the_type",
                    [] {
                        // Same words as the generation_mismatch case but built as a plain message,
                        // so a slot that recognised a mismatch by its text would rebuild the wrong
                        // error.
                        return AppError::io(IoError::with_message(IoKind::InvalidData,
                                                                  "VCD source does not match the opened generation"));
                    },
                    "I/O error: VCD source does not match the opened generation"},
        FailureCase{"io_os_error", [] { return AppError::io(IoError::from_os(ENOENT)); },
                    "I/O error: No such file or directory (os error 2)"},
        FailureCase{"io_empty_message", [] { return AppError::io(IoError::with_message(IoKind::Other, "")); },
                    "I/O error: "},
        FailureCase{"missing_enddefinitions", [] { return AppError::missing_enddefinitions(); },
                    "missing $enddefinitions marker in VCD file"},
        FailureCase{"duplicate_signal", [] { return AppError::duplicate_signal("top.clk"); },
                    "duplicate signal name detected: top.clk"},
        FailureCase{"signals_not_found", [] { return AppError::signals_not_found("a, b"); },
                    "signals not found in VCD: a, b"},
        FailureCase{"signal_not_found", [] { return AppError::signal_not_found("top.x y"); },
                    "signal not found in VCD: top.x y"},
        FailureCase{"invalid_occurrence", [] { return AppError::invalid_occurrence(); }, "occurrence must be >= 1"},
        FailureCase{"parse", [] { return AppError::parse("query deadline exceeded"); },
                    "unexpected parse error: query deadline exceeded"},
        FailureCase{"parse_empty", [] { return AppError::parse(""); }, "unexpected parse error: "},
        FailureCase{"syntax", [] { return AppError::syntax("invalid VCD logic value at line 4"); },
                    "I/O error: invalid VCD logic value at line 4"}),
    wavescan_test_files::CaseName());

// ---------------------------------------------------------------------------
// A build that ends in an internal failure.

TEST(MetadataSlotPanic, RequesterGetsTheFailureLaterOnesAMessage) {
    MetadataSlot slot;
    int builds = 0;
    // fail_internal leaves by throwing InternalFailure, so the closure needs no return statement
    // after the call.
    const MetadataSlot::Build panics = [&]() -> wavescan::support::Result<VcdMetadata, AppError> {
        ++builds;
        wavescan::support::fail_internal("broken invariant in the build");
    };
    try {
        static_cast<void>(slot.request(panics));
        // Reached only if request returns normally. Without this line a swallowed failure would
        // pass this block unnoticed.
        ADD_FAILURE() << "the internal failure did not reach the requester";
    } catch (const InternalFailure& f) {
        EXPECT_EQ(f.message(), "broken invariant in the build");
    }
    // The exception has already travelled out of request, so the slot must have recorded the
    // failure on the way. If it stayed in Building, a later request would wait for a build that no
    // longer runs.
    EXPECT_EQ(slot.state(), State::Failed);
    // Later requesters get an ordinary Parse error in place of a second exception, and its fixed
    // text does not repeat "broken invariant in the build".
    for (int again = 0; again < 2; ++again) {
        Outcome later = slot.request(panics);
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().message(), "unexpected parse error: metadata builder panicked");
        EXPECT_EQ(later.error().kind(), AppError::Kind::Parse);
    }
    EXPECT_EQ(builds, 1);
}

// ---------------------------------------------------------------------------
// Attempt identifiers.

TEST(MetadataSlotAttempts, ExhaustedIdentifierLeavesTheSlotIdle) {
    // The argument sets where the attempt counter starts. At the maximum 64-bit value there is no
    // next identifier to hand out.
    MetadataSlot slot(UINT64_MAX);
    int builds = 0;
    const MetadataSlot::Build build = [&]() -> wavescan::support::Result<VcdMetadata, AppError> {
        ++builds;
        return sample_metadata();
    };
    // The refusal is not stored as a failure: the state is Idle after each round, and the second
    // request meets the same check and gets the same error.
    for (int again = 0; again < 2; ++again) {
        Outcome r = slot.request(build);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "unexpected parse error: metadata attempt identifier space exhausted");
        EXPECT_EQ(r.error().kind(), AppError::Kind::Parse);
        EXPECT_EQ(slot.state(), State::Idle);
    }
    // The identifier is checked before the build starts, so the closure does not run at all,
    // although it would have succeeded.
    EXPECT_EQ(builds, 0);
}

// The other side of the boundary: a counter one below the maximum still allows one build, so a
// check that refused one value too early would fail here.
TEST(MetadataSlotAttempts, LastUsableIdentifierBuilds) {
    MetadataSlot slot(UINT64_MAX - 1);
    Outcome r = slot.request([] { return wavescan::support::Result<VcdMetadata, AppError>(sample_metadata()); });
    ASSERT_TRUE(r);
    EXPECT_EQ(slot.state(), State::Ready);
}

// ---------------------------------------------------------------------------
// Requesters on other threads.

// Runs requests on `waiters` threads while a build holds on the main
// thread's side, then lets the build end with `outcome`; every requester's
// result text is returned (the builder's first).
struct Concurrent {
    // Index 0 holds the builder's text and the rest follow in the order the waiters were started,
    // whatever order they finished in.
    std::vector<std::string> texts;
    int builds = 0;
    bool waiters_returned_early = false;
};

// Flattens an outcome into one string so that results from several threads can be compared as a
// list. A success keeps only the end time and an error only its message, not its kind.
std::string text_of(const Outcome& o) { return o ? "ok " + std::to_string(o.value()->end_time) : o.error().message(); }

// Drives the threads through fixed steps: start the builder, wait until its build is running,
// start the waiters, check that none has returned, release the build, then collect the texts. The
// end callback decides the result and may throw InternalFailure, which is caught on the builder's
// thread only.
Concurrent run_concurrent(int waiters, const std::function<wavescan::support::Result<VcdMetadata, AppError>()>& end) {
    MetadataSlot slot;
    std::atomic<int> builds{0};
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const MetadataSlot::Build build = [&]() -> wavescan::support::Result<VcdMetadata, AppError> {
        ++builds;
        // Tells the main thread that the build is running. A promise can be set once, so a second
        // run of this closure would throw std::future_error here, after it had already been
        // counted.
        started.set_value();
        released.wait();
        return end();
    };

    Concurrent result;
    // The async policy forces a real thread. A deferred task would not run until get(), and the
    // wait for the started signal below would then hang.
    auto builder = std::async(std::launch::async, [&] {
        try {
            return text_of(slot.request(build));
        } catch (const InternalFailure& f) {
            return "internal failure: " + f.message();
        }
    });
    started.get_future().wait();
    // Reliable only at this point: the build has signalled its start and cannot finish until the
    // release promise is set further down.
    EXPECT_EQ(slot.state(), State::Building);

    std::atomic<int> entered{0};
    std::atomic<int> returned{0};
    std::vector<std::future<std::string>> others;
    for (int i = 0; i < waiters; ++i) {
        // Waiters pass the same closure as the builder, so a slot that let one of them build would
        // raise the count above 1.
        others.push_back(std::async(std::launch::async, [&] {
            ++entered;
            std::string t = text_of(slot.request(build));
            ++returned;
            return t;
        }));
    }
    while (entered.load() < waiters) std::this_thread::yield();
    // Every waiter is inside request or about to enter it; none may come back
    // while the build holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Must be read before the release. Once the build may finish, a waiter that has returned is
    // correct and no longer an early one.
    result.waiters_returned_early = returned.load() != 0;
    release.set_value();

    const auto limit = std::chrono::seconds(20);
    if (builder.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the builder did not return";
        // Returning is not an option here: the destructor of a future from std::async blocks until
        // its thread ends, so a stuck requester would hang the whole run. Aborting ends it with
        // the failure already recorded.
        std::abort();
    }
    result.texts.push_back(builder.get());
    for (auto& f : others) {
        if (f.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "a waiter was never woken";
            std::abort();
        }
        result.texts.push_back(f.get());
    }
    // Read after every requester has finished, so no further call to the build can change the
    // count.
    result.builds = builds.load();
    return result;
}

TEST(MetadataSlotWaiters, WaitForTheRunningBuildAndShareItsResult) {
    const Concurrent r = run_concurrent(4, [] { return wavescan::support::Result<VcdMetadata, AppError>(sample_metadata()); });
    EXPECT_FALSE(r.waiters_returned_early);
    EXPECT_EQ(r.builds, 1);
    // Five equal texts: four waiters plus the builder.
    EXPECT_EQ(r.texts, std::vector<std::string>(5, "ok 990"));
}

TEST(MetadataSlotWaiters, GetTheFailureOfTheRunningBuild) {
    const Concurrent r = run_concurrent(3, []() -> wavescan::support::Result<VcdMetadata, AppError> {
        return err(AppError::io(IoError::generation_mismatch()));
    });
    EXPECT_FALSE(r.waiters_returned_early);
    EXPECT_EQ(r.builds, 1);
    EXPECT_EQ(r.texts, std::vector<std::string>(4, "I/O error: VCD source does not match the opened generation"));
}

// The two roles see different things: the requester that ran the build gets the exception with its
// own text, while those that waited get the slot's fixed message.
TEST(MetadataSlotWaiters, LearnThatTheBuildPanicked) {
    const Concurrent r = run_concurrent(3, []() -> wavescan::support::Result<VcdMetadata, AppError> {
        wavescan::support::fail_internal("boom");
    });
    EXPECT_FALSE(r.waiters_returned_early);
    EXPECT_EQ(r.builds, 1);
    // Stops the test before texts[0] is read if the number of results is wrong.
    ASSERT_EQ(r.texts.size(), 4u);
    EXPECT_EQ(r.texts[0], "internal failure: boom");
    for (std::size_t i = 1; i < r.texts.size(); ++i) {
        EXPECT_EQ(r.texts[i], "unexpected parse error: metadata builder panicked");
    }
}

}  // namespace
