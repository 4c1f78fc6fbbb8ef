// The scan of one body for a job, on the calling thread and by worker
// threads alike: the kernel's window (inclusive, the stop at the first time
// past its end, changes before the first time at 0), skipped codes, the
// values handed over, its interruption checks, the end reported only after
// the file was verified again, and an early finish that verifies too.
#include "scan/body_scan.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "opened/opened_source.hpp"
#include "ops/change_job.hpp"
#include "scan/resolution.hpp"
#include "values/value.hpp"
#include "scan/kernel.hpp"
#include "stop_at.hpp"
#include "test_files.hpp"
#include "vcd/id_code.hpp"
#include "vcd/parser.hpp"

namespace {

using wavescan::opened::open_source;
using wavescan::opened::SourceRef;
using wavescan::ops::ChangeJob;
using wavescan::scan::BodyScan;
using wavescan::values::display_text;
using wavescan::values::PackedChanges;
using wavescan::scan::CallContext;
using wavescan::scan::ResolvedSignals;
using wavescan::scan::ScanPlace;
using wavescan::scan::ChunkScanner;
using wavescan::scan::Event;
using wavescan::scan::ScanSettings;
using wavescan::scan::SlotTable;
using wavescan::scan::Window;
using wavescan::support::AppError;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;
using wavescan_test_stop::StopAt;

// Declares top.a (1 bit, code !), top.b (4 bits, code "), top.r (real,
// code #) and top.s (string, code %).
const std::string header =
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 1 ! a $end\n$var wire 4 \" b $end\n$var real 64 # r $end\n$var string 1 % s $end\n"
    "$upscope $end\n$enddefinitions $end\n";

const std::string mismatch = "I/O error: VCD source does not match the opened generation";
const std::string not_found = "I/O error: No such file or directory (os error 2)";
const std::string cancelled_message = "unexpected parse error: query cancelled";

// Where a scan runs: on the calling thread, or always by three workers
// reading chunks of 8 bytes (or more, for long bodies).
struct Place {
    std::string name;
    ScanSettings settings;
    ScanPlace place;
};

const Place calling_thread{"calling_thread", ScanSettings{}, ScanPlace::Auto};
const Place tiny_chunks{"tiny_chunks", ScanSettings{3, 8}, ScanPlace::Workers};
const Place small_chunks{"small_chunks", ScanSettings{3, 256}, ScanPlace::Workers};
const std::vector<Place> places{calling_thread, tiny_chunks};

// A running scan with what its job borrows.
struct Running {
    ResolvedSignals names;
    CallContext context;
    std::unique_ptr<BodyScan<ChangeJob>> scan;
};

// What a scan handed over: "time:display" per kept change, and the message
// of the error that ended it (empty at the end).
struct Drained {
    std::vector<std::string> changes;
    std::string error;
};

// Starts a scan of names over source; an error to start is thrown.
std::unique_ptr<Running> start(const SourceRef& source, const std::vector<std::string>& names, Window window,
                               const Place& place, CallContext context = {}) {
    auto running = std::make_unique<Running>();
    auto resolved = wavescan::scan::resolve_signals(source->header.catalog, names);
    if (!resolved) throw std::runtime_error(resolved.error().message());
    running->names = resolved.take();
    context.scan = place.settings;
    running->context = context;
    auto scan = BodyScan<ChangeJob>::start(source, running->context, {&running->names.slots, window},
                                           ChangeJob(running->names.slots.size()), place.place);
    if (!scan) throw std::runtime_error(scan.error().message());
    running->scan = scan.take();
    return running;
}

// Takes pieces until the end or an error, or until at least limit changes
// were taken.
Drained drain(BodyScan<ChangeJob>& scan, std::size_t limit = SIZE_MAX) {
    Drained out;
    while (out.changes.size() < limit) {
        auto piece = scan.next();
        if (!piece) {
            out.error = piece.error().message();
            break;
        }
        if (!piece.value()) break;
        std::size_t offset = 0;
        PackedChanges::Change change;
        while (piece.value()->out.read(offset, change)) {
            out.changes.push_back(std::to_string(change.time) + ":" + display_text(change.value()));
        }
    }
    return out;
}

// Returns whether the scan reports the end now.
bool at_end(BodyScan<ChangeJob>& scan) {
    auto piece = scan.next();
    return piece && !piece.value();
}

// A temporary file and its opened source.
class File {
public:
    explicit File(const std::string& body) : path_(dir_.write("t.vcd", header + body)) {
        auto opened = open_source(path_);
        if (!opened) throw std::runtime_error(opened.error().message());
        source_ = opened.take();
    }

    const SourceRef& source() const { return source_; }
    const std::string& path() const { return path_; }

    // Puts a file with other content in place of this one by renaming.
    void replace_by_rename(const std::string& body) const {
        std::filesystem::rename(dir_.write("fresh.vcd", header + body), path_);
    }

private:
    TempDir dir_;
    std::string path_;
    SourceRef source_;
};

// A long body of clean lines: times 0 to n - 1, a change of top.a at each.
std::string long_body(int n = 30000) {
    std::string body;
    for (int t = 0; t < n; ++t) body += "#" + std::to_string(t) + (t % 2 ? "\n1!\n" : "\n0!\n");
    return body;
}

// The window -----------------------------------------------------------------

struct ScanCase {
    std::string name;
    std::string body;
    std::vector<std::string> names;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
    std::vector<std::string> changes;
    std::string error;
    std::string ended;  // at an end: "read to end" or "stopped", and the last time read
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class Scan : public testing::TestWithParam<ScanCase> {};

TEST_P(Scan, DeliversChangesInsideTheWindow) {
    const ScanCase& c = GetParam();
    File f(c.body);
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        auto running = start(f.source(), c.names, Window{c.start.value_or(0), c.end.value_or(UINT64_MAX)}, place);
        const Drained out = drain(*running->scan);
        EXPECT_EQ(out.changes, c.changes);
        EXPECT_EQ(out.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ((running->scan->read_to_end() ? "read to end at " : "stopped at ") +
                          std::to_string(running->scan->last_time()),
                      c.ended);
        }
        // After the end or an error only the end is reported.
        EXPECT_TRUE(at_end(*running->scan));
        EXPECT_TRUE(at_end(*running->scan));
    }
}

const std::vector<std::string> a_only{"top.a"};
const std::string clock = "#0\n0!\n#9\n1!\n#10\n0!\n#20\n1!\n#21\n0!\n";

INSTANTIATE_TEST_SUITE_P(
    Bodies, Scan,
    testing::Values(
        ScanCase{"whole_body", clock, a_only, {}, {}, {"0:0", "9:1", "10:0", "20:1", "21:0"}, "", "read to end at 21"},
        ScanCase{"window_inclusive", clock, a_only, 10, 20, {"10:0", "20:1"}, "", "stopped at 21"},
        ScanCase{"start_only", clock, a_only, 20, {}, {"20:1", "21:0"}, "", "read to end at 21"},
        ScanCase{"end_only", clock, a_only, {}, 9, {"0:0", "9:1"}, "", "stopped at 10"},
        ScanCase{"start_after_end", clock, a_only, 20, 10, {}, "", "stopped at 20"},
        ScanCase{"empty_window_between_changes", clock, a_only, 11, 19, {}, "", "stopped at 20"},
        ScanCase{"changes_before_first_timestamp_at_zero", "1!\nb11 \"\n#4\n0!\n", {"top.a", "top.b"}, {}, {},
                 {"0:1", "0:3", "4:0"}, "", "read to end at 4"},
        ScanCase{"no_timestamp_at_all", "1!\n0!\n", a_only, {}, {}, {"0:1", "0:0"}, "", "read to end at 0"},
        ScanCase{"other_signals_skipped", "#0\n1!\nb1 \"\nr1 #\n#1\n0!\n", a_only, {}, {}, {"0:1", "1:0"}, "",
                 "read to end at 1"},
        ScanCase{"undeclared_code_skipped", "#0\n1~\n1!\nb1 ~~\n", a_only, {}, {}, {"0:1"}, "", "read to end at 0"},
        ScanCase{"empty_request_delivers_nothing", clock, {}, {}, {}, {}, "", "read to end at 21"},
        ScanCase{"dump_blocks_deliver_their_changes",
                 "$dumpvars\n1!\n$end\n#5\n$dumpoff\nx!\n$end\n#6\n$dumpon\n1!\n$end\n", a_only, {}, {},
                 {"0:1", "5:x", "6:1"}, "", "read to end at 6"},
        ScanCase{"decreasing_timestamps_kept", "#10\n1!\n#3\n0!\n#8\n1!\n", a_only, {}, 10, {"10:1", "3:0", "8:1"}, "",
                 "read to end at 8"},
        ScanCase{"decreasing_timestamps_start", "#10\n1!\n#3\n0!\n#8\n1!\n", a_only, 5, {}, {"10:1", "8:1"}, "",
                 "read to end at 8"},
        ScanCase{"first_timestamp_beyond_end_stops", "#10\n1!\n#3\n0!\n", a_only, 0, 9, {}, "", "stopped at 10"},
        // The malformed line after the first timestamp beyond the end is never parsed.
        ScanCase{"rest_after_end_not_read", "#0\n1!\n#10\n0!\n#11\n@@@ not vcd\n", a_only, {}, 10, {"0:1", "10:0"},
                 "", "stopped at 11"},
        ScanCase{"rest_after_end_read_without_end", "#0\n1!\n#10\n0!\n#11\n@@@ not vcd\n", a_only, {}, {},
                 {"0:1", "10:0"}, "I/O error: unexpected character at start of command at line 6", ""},
        ScanCase{"syntax_error_in_empty_request", "#0\n1!\n@@@\n", {}, {}, {}, {},
                 "I/O error: unexpected character at start of command at line 3", ""},
        ScanCase{"body_cut_inside_a_change", "#0\n1!\nb10", a_only, {}, {}, {"0:1"},
                 "I/O error: unexpected end of VCD file", ""},
        ScanCase{"values", "#1\nX!\nb0101 \"\nr2.0 #\nsAbC %\n#2\nZ!\nb1X \"\nr-0 #\n",
                 {"top.a", "top.b", "top.r", "top.s"}, {}, {},
                 {"1:x", "1:5", "1:2", "1:AbC", "2:z", "2:1x", "2:-0"}, "", "read to end at 2"},
        ScanCase{"largest_time", "#18446744073709551615\n1!\n", a_only, 18446744073709551615u, {},
                 {"18446744073709551615:1"}, "", "read to end at 18446744073709551615"}),
    CaseName{});

// The kernel on its own ----------------------------------------------------------

// Counts every change and time the kernel pushes; every change is kept.
struct CountJob {
    struct Output {
        std::uint64_t changes = 0;
        std::uint64_t times = 0;
    };
    static constexpr bool every_change = true;
    void clear(Output& out) const { out = {}; }
    bool full(const Output&) const { return false; }
    struct Chunk {
        explicit Chunk(const CountJob&) {}
        void time(std::uint64_t, Output& out) { ++out.times; }
        void change(std::uint64_t, std::uint32_t slot, const wavescan::vcd::Command&, Output& out) {
            EXPECT_EQ(slot, 0u);
            ++out.changes;
        }
    };
};

// Answers stop as told, counting the questions.
struct CountingWatch {
    bool answer = false;
    int asked = 0;
    bool crossed() const noexcept { return false; }
    bool stop() {
        ++asked;
        return answer;
    }
};

// The kernel asks whether to stop every 4096 commands, whether or not they
// are kept, and stops before it takes the command it asked at.
TEST(KernelInterrupt, AskedEvery4096Commands) {
    std::string body = "#0\n";
    for (int i = 0; i < 9000; ++i) body += "1!\n";
    for (const bool answer : {false, true}) {
        wavescan::vcd::Parser parser(body);
        CountJob job;
        const wavescan::scan::ScanFilter filter;
        ChunkScanner<CountJob> scanner(filter, job, parser);
        CountJob::Output out;
        CountingWatch watch{answer};
        const Event event = scanner.run(out, watch);
        if (answer) {
            EXPECT_EQ(event, Event::Interrupted);
            EXPECT_EQ(watch.asked, 1);
            EXPECT_EQ(out.times + out.changes, 4095u);
        } else {
            EXPECT_EQ(event, Event::EndOfData);
            EXPECT_EQ(watch.asked, 2);
            EXPECT_EQ(out.times + out.changes, 9001u);
        }
    }
}

std::uint64_t code(const char* text) {
    std::uint64_t c = 0;
    EXPECT_EQ(wavescan::vcd::parse_id_code(text, c), wavescan::vcd::IdCodeError::None);
    return c;
}

struct SlotCase {
    std::string name;
    std::vector<std::uint64_t> codes;
    std::uint64_t reach;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> lookups;  // code, slot
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class Slots : public testing::TestWithParam<SlotCase> {};

TEST_P(Slots, EachCodeItsIndex) {
    const SlotCase& c = GetParam();
    const SlotTable table(c.codes, c.reach);
    EXPECT_EQ(table.size(), c.codes.size());
    for (const auto& [looked_up, slot] : c.lookups) EXPECT_EQ(table.slot(looked_up), slot) << looked_up;
}

constexpr std::uint32_t none = SlotTable::none;
constexpr std::uint64_t limit = SlotTable::flat_limit;

INSTANTIATE_TEST_SUITE_P(
    Tables, Slots,
    testing::Values(
        SlotCase{"empty", {}, 0, {{0, none}, {5, none}, {limit, none}, {UINT64_MAX, none}}},
        SlotCase{"request_order", {7, 2, 40}, 50, {{7, 0}, {2, 1}, {40, 2}, {0, none}, {50, none}, {51, none}}},
        SlotCase{"reach_beyond_the_codes", {3}, 1000, {{3, 0}, {999, none}, {1000, none}, {1001, none}}},
        SlotCase{"codes_beyond_the_reach", {3, 90000}, 10, {{3, 0}, {90000, 1}, {89999, none}, {90001, none}}},
        SlotCase{"large_codes_hashed",
                 {limit, UINT64_MAX, 1, limit - 1},
                 UINT64_MAX,
                 {{limit, 0}, {UINT64_MAX, 1}, {1, 2}, {limit - 1, 3}, {limit + 1, none}, {UINT64_MAX - 1, none}}},
        SlotCase{"zero_code", {0}, 0, {{0, 0}, {1, none}}}),
    CaseName{});

TEST(SlotCodes, OfIdentifierTexts) {
    const std::vector<std::uint64_t> codes{code("!"), code("~~"), code("%")};
    const SlotTable table(codes, code("~~~"));
    EXPECT_EQ(table.slot(code("%")), 2u);
    EXPECT_EQ(table.slot(code("~~")), 1u);
    EXPECT_EQ(table.slot(code("\"")), none);
}

// Interruption -------------------------------------------------------------------

class ScanInterrupt : public testing::TestWithParam<Place> {};

// The flag set before the start ends the scan at once.
TEST_P(ScanInterrupt, FlagSetBeforeTheStart) {
    File f("#0\n1!\n");
    CallContext context;
    context.cancel->requested = true;
    try {
        start(f.source(), a_only, {}, GetParam(), context);
        ADD_FAILURE() << "the scan started";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), cancelled_message);
    }
}

// The flag set while the scan reads a long stretch without kept changes
// ends it within a few thousand commands; after that only the end is
// reported.
TEST_P(ScanInterrupt, FlagSetDuringTheScan) {
    std::string body = "#0\n1!\n";
    for (int i = 0; i < 200000; ++i) body += "1\"\n";
    File f(body);
    CallContext context;
    auto running = start(f.source(), a_only, {}, GetParam(), context);
    context.cancel->requested = true;  // the scan shares the flag
    const Drained out = drain(*running->scan);
    EXPECT_EQ(out.error, cancelled_message);
    EXPECT_LE(out.changes.size(), 1u);
    context.cancel->requested = false;
    EXPECT_TRUE(at_end(*running->scan));
}

// A caller's stop poll that asks to stop ends the scan cancelled and sets
// the flag the workers read.
TEST_P(ScanInterrupt, StopPollAsksToStop) {
    File f(long_body());
    StopAt poll(2);
    CallContext context;
    context.poll = &poll;
    auto running = start(f.source(), a_only, {}, GetParam(), context);
    const Drained out = drain(*running->scan);
    EXPECT_EQ(out.error, cancelled_message);
    EXPECT_LT(out.changes.size(), 30000u);
    EXPECT_TRUE(context.cancel->requested.load());
}

INSTANTIATE_TEST_SUITE_P(Places, ScanInterrupt, testing::Values(calling_thread, small_chunks), CaseName{});

// Verification -------------------------------------------------------------------

class ScanVerification : public testing::TestWithParam<Place> {};

TEST_P(ScanVerification, FileAppendedDuringScanFailsAtEnd) {
    File f(long_body());
    auto running = start(f.source(), a_only, {}, GetParam());
    const Drained head = drain(*running->scan, 1);
    ASSERT_EQ(head.error, "");
    ASSERT_FALSE(head.changes.empty());
    wavescan_test_files::append_file(f.path(), "#30000\n1!\n");
    // The scan may read the appended lines; the end fails all the same.
    EXPECT_EQ(drain(*running->scan).error, mismatch);
}

TEST_P(ScanVerification, FileReplacedDuringScanFailsAtEndOfWindow) {
    File f(long_body());
    auto running = start(f.source(), a_only, Window{0, 20000}, GetParam());
    const Drained head = drain(*running->scan, 1);
    f.replace_by_rename("#0\n1!\n");
    const Drained rest = drain(*running->scan);
    EXPECT_EQ(head.changes.size() + rest.changes.size(), 20001u);
    EXPECT_EQ(rest.error, mismatch);
}

TEST_P(ScanVerification, FileRemovedDuringScanIsNotFound) {
    File f(clock);
    auto running = start(f.source(), {}, {}, GetParam());
    std::filesystem::remove(f.path());
    EXPECT_EQ(drain(*running->scan).error, not_found);
}

TEST_P(ScanVerification, EmptyRequestStillVerifies) {
    File f(clock);
    auto running = start(f.source(), {}, {}, GetParam());
    wavescan_test_files::append_file(f.path(), "\n");
    EXPECT_EQ(drain(*running->scan).error, mismatch);
}

TEST_P(ScanVerification, FinishMidScanProvesTheFile) {
    File f(long_body());
    auto running = start(f.source(), a_only, {}, GetParam());
    ASSERT_EQ(drain(*running->scan, 1).error, "");
    EXPECT_TRUE(running->scan->finish());
    // A finished scan reports only its end.
    EXPECT_TRUE(at_end(*running->scan));
}

TEST_P(ScanVerification, FinishAfterTheEndDoesNoMoreWork) {
    File f(clock);
    auto running = start(f.source(), a_only, {}, GetParam());
    EXPECT_EQ(drain(*running->scan).error, "");
    std::filesystem::remove(f.path());
    EXPECT_TRUE(running->scan->finish());
}

TEST_P(ScanVerification, FinishTestsCancellationFirst) {
    File f(clock);
    CallContext context;
    auto running = start(f.source(), a_only, {}, GetParam(), context);
    std::filesystem::remove(f.path());
    context.cancel->requested = true;
    auto finished = running->scan->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message(), cancelled_message);
}

INSTANTIATE_TEST_SUITE_P(Places, ScanVerification, testing::Values(calling_thread, small_chunks), CaseName{});

struct ChangeCase {
    std::string name;
    void (*change)(const File& f);
    std::string error;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ScanChangedFile : public testing::TestWithParam<ChangeCase> {};

// A file changed after it was opened fails the start, or the finish.
TEST_P(ScanChangedFile, BeforeTheStartAndBeforeTheFinish) {
    const ChangeCase& c = GetParam();
    for (const Place& place : {calling_thread, small_chunks}) {
        SCOPED_TRACE(place.name);
        {
            File f(long_body(100));
            c.change(f);
            try {
                start(f.source(), a_only, {}, place);
                ADD_FAILURE() << "the scan started";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
        File f(long_body());
        auto running = start(f.source(), a_only, {}, place);
        ASSERT_EQ(drain(*running->scan, 1).error, "");
        c.change(f);
        auto finished = running->scan->finish();
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error().message(), c.error);
        EXPECT_EQ(finished.error().kind(), AppError::Kind::Io);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ScanChangedFile,
    testing::Values(
        ChangeCase{"appended", [](const File& f) { wavescan_test_files::append_file(f.path(), "#99999\n"); }, mismatch},
        ChangeCase{"truncated", [](const File& f) { wavescan_test_files::truncate_file(f.path(), header.size() + 3); },
                   mismatch},
        ChangeCase{"replaced", [](const File& f) { f.replace_by_rename("#0\n1!\n"); }, mismatch},
        ChangeCase{"removed", [](const File& f) { std::filesystem::remove(f.path()); }, not_found}),
    CaseName{});

}  // namespace
