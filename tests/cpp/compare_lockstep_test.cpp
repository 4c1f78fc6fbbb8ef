// compare's lockstep walk against its collecting walk: the same result, key
// for key and in the same order, on generated pairs (equal and backward
// times, $dumpvars/$dumpoff blocks, windows, caps, errors in either file)
// and on every corpus dump compared with itself and with a mutated copy,
// whatever the threads and chunk sizes of the scans. Also: files changed
// during the call, and a cancellation that ends the call with its threads,
// set during the walk, while it waits, or before the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ops/compare/engine.hpp"
#include "stop_at.hpp"
#include "test_files.hpp"

namespace {

using wavescan::ops::CompareOptions;
using wavescan::ops::ComparePoint;
using wavescan::ops::CompareReport;
using wavescan::ops::CompareTuning;
using wavescan::ops::CompareWalk;
using wavescan::ops::compare_with;
using wavescan::ops::OpResult;
using wavescan::scan::CallContext;
using wavescan::scan::ScanSettings;
using wavescan_test_files::CaseName;
using wavescan_test_files::TempDir;

const std::string generation_mismatch = "I/O error: VCD source does not match the opened generation";

// Returns a context whose scans run as settings say.
CallContext context_for(ScanSettings settings) {
    CallContext context;
    context.scan = settings;
    return context;
}

// The scans every differential case runs the lockstep walk with: one worker
// per file, and two per file reading chunks of 64 and of 16 bytes.
const std::vector<ScanSettings> scans{ScanSettings{}, ScanSettings{4, 64}, ScanSettings{4, 16}};

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + ",";
    return out;
}

// Renders a whole outcome, every field in order, or the error's message and
// the position of the file it concerns.
std::string render(const OpResult<CompareReport>& outcome) {
    if (!outcome) return "error in " + std::to_string(outcome.error().file()) + ": " + outcome.error().message();
    const CompareReport& r = outcome.value();
    std::string out = "passed=" + std::to_string(r.passed) +
                      "\ncommon=" + joined(r.common_signals) + "\nonly1=" + joined(r.signals_only_in_file1) +
                      "\nonly2=" + joined(r.signals_only_in_file2) + "\ntotal=" + std::to_string(r.total_mismatches) +
                      "\nsignals=" + std::to_string(r.signals_with_mismatches) +
                      "\nend1=" + std::to_string(r.end1.last_time) + (r.end1.read_to_end ? " read to end" : " stopped") +
                      "\nend2=" + std::to_string(r.end2.last_time) + (r.end2.read_to_end ? " read to end" : " stopped") +
                      "\n";
    for (const auto& m : r.mismatches) {
        out += *m.signal + "@" + std::to_string(m.time) + " " + m.value1 + " | " + m.value2 +
               (m.is_unknown ? " unknown" : "") + "\n";
    }
    return out;
}

// The collecting walk's outcome beside the lockstep walk's under each
// scan; counts the calls that fell back to the collecting walk.
struct Differential {
    std::string collecting;
    std::vector<std::string> lockstep;
    int fell_back = 0;
};

// Also runs the collecting walk with chunked scans; its outcome goes with
// the lockstep ones.
Differential run_both(const std::string& file1, const std::string& file2, const CompareOptions& options,
                      const std::vector<ScanSettings>& settings = scans) {
    Differential d;
    d.collecting = render(compare_with(file1, file2, options, CallContext{}, CompareWalk::Collecting));
    for (const ScanSettings& s : settings) {
        CompareTuning tuning{[&](ComparePoint p) { d.fell_back += p == ComparePoint::FellBack; }};
        d.lockstep.push_back(
            render(compare_with(file1, file2, options, context_for(s), CompareWalk::Lockstep, tuning)));
    }
    d.lockstep.push_back(render(compare_with(file1, file2, options, context_for({4, 64}), CompareWalk::Collecting)));
    return d;
}

// Expects every lockstep outcome to equal the collecting one.
void expect_same(const Differential& d) {
    for (std::size_t k = 0; k < d.lockstep.size(); ++k) EXPECT_EQ(d.lockstep[k], d.collecting) << "run " << k;
}

// Generated pairs -----------------------------------------------------------

// A declared variable: its full-name part, type and width, and its code.
struct Var {
    std::string name;
    std::string type;
    int width;
    std::string code;
};

// Two files' headers and bodies drawn from one seed.
class PairGenerator {
public:
    explicit PairGenerator(std::uint64_t seed) : base_(seed), noise_(seed * 7919 + 1) {}

    // Draws the declarations of both files: six names, each declared by a
    // file or not, with a type of its own per file; some share a code.
    void declare() {
        const char* types[] = {"wire 1", "wire 4", "wire 130", "real 64", "string 1", "reg 2"};
        const std::vector<std::string> names{"a", "b", "c", "d", "sub.e", "f"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string code(1, static_cast<char>('!' + i));
            if (i > 0 && chance(base_, 0.15)) code = vars1_.empty() ? code : vars1_.back().code;  // an alias
            for (auto* vars : {&vars1_, &vars2_}) {
                if (chance(base_, 0.1)) continue;
                const std::string type = types[pick(base_, std::size(types))];
                vars->push_back({names[i], type, std::stoi(type.substr(type.find(' ') + 1)), code});
            }
        }
    }

    std::string header(const std::vector<Var>& vars) const {
        std::string out = "$timescale 1ns $end\n$scope module top $end\n";
        for (const Var& v : vars) {
            if (v.name.starts_with("sub.")) continue;
            out += "$var " + v.type.substr(0, v.type.find(' ')) + " " + std::to_string(v.width) + " " + v.code + " " +
                   v.name + " $end\n";
        }
        out += "$scope module sub $end\n";
        for (const Var& v : vars) {
            if (!v.name.starts_with("sub.")) continue;
            out += "$var " + v.type.substr(0, v.type.find(' ')) + " " + std::to_string(v.width) + " " + v.code + " " +
                   v.name.substr(4) + " $end\n";
        }
        return out + "$upscope $end\n$upscope $end\n$enddefinitions $end\n";
    }

    // Draws both bodies from one sequence of decisions; file 2 deviates from
    // file 1 where noise says so. backwards allows decreasing times, errors
    // a bad line in either file.
    void bodies(double noise, bool backwards, bool errors) {
        std::uint64_t t = 0;
        const int steps = static_cast<int>(pick(base_, 40));
        if (chance(base_, 0.3)) both_changes(noise, 3);  // before the first timestamp
        for (int s = 0; s < steps; ++s) {
            const double r = uniform(base_);
            if (r < 0.15) {
                // an equal time again
            } else if (backwards && r < 0.22) {
                t -= std::min<std::uint64_t>(t, 1 + pick(base_, 6));
            } else {
                t += 1 + pick(base_, 5);
            }
            both("#" + std::to_string(t) + "\n", noise, true);
            const double block = uniform(base_);
            if (block < 0.08) {
                both("$dumpoff\n", 0, false);
                for (std::size_t i = 0; i < 6; ++i) both("x" + std::string(1, static_cast<char>('!' + i)) + "\n", 0, false);
                both("$end\n", 0, false);
            } else if (block < 0.16) {
                both(pick(base_, 2) ? "$dumpvars\n" : "$dumpon\n", 0, false);
                both_changes(noise, 4);
                both("$end\n", 0, false);
            } else {
                both_changes(noise, 4);
            }
        }
        if (errors) {
            for (std::string* body : {&body1_, &body2_}) {
                if (!chance(base_, 0.3)) continue;
                std::size_t at = pick(base_, body->size() + 1);
                at = at == body->size() ? at : body->rfind('\n', at) + 1;
                body->insert(at, "@@\n");
            }
        }
    }

    const std::vector<Var>& vars1() const { return vars1_; }
    const std::vector<Var>& vars2() const { return vars2_; }
    const std::string& body1() const { return body1_; }
    const std::string& body2() const { return body2_; }
    std::mt19937_64& rng() { return base_; }

    static bool chance(std::mt19937_64& g, double p) { return uniform(g) < p; }
    static double uniform(std::mt19937_64& g) { return std::uniform_real_distribution<double>(0, 1)(g); }
    static std::uint64_t pick(std::mt19937_64& g, std::uint64_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, n - 1)(g);
    }

private:
    // Appends text to both bodies; with noise, file 2 drops it (when it may)
    // or gets a different change.
    void both(const std::string& text, double noise, bool droppable) {
        body1_ += text;
        const double r = uniform(noise_);
        if (droppable && r < noise / 2) return;
        body2_ += text;
    }

    void both_changes(double noise, std::uint64_t most) {
        const std::uint64_t n = pick(base_, most + 1);
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::string code(1, static_cast<char>('!' + pick(base_, 6)));
            const std::string line = random_change(base_, code);
            body1_ += line;
            const double r = uniform(noise_);
            if (r < noise / 3) continue;                            // file 2 lacks it
            if (r < noise) body2_ += random_change(noise_, code);  // file 2 differs
            else body2_ += line;
        }
    }

    static std::string random_change(std::mt19937_64& g, const std::string& code) {
        static const char* scalars[] = {"0", "1", "x", "z", "X", "Z"};
        static const char* reals[] = {"0", "-0", "1.5", "2", "1e21", "1", "nan", "inf"};
        static const char* strings[] = {"IDLE", "idle", "X", "x", "1", "1010", "Ab"};
        switch (pick(g, 4)) {
            case 0: return std::string(scalars[pick(g, std::size(scalars))]) + code + "\n";
            case 1: {
                std::string digits;
                const std::uint64_t n = chance(g, 0.05) ? 129 + pick(g, 3) : 1 + pick(g, 5);
                const bool unknown = chance(g, 0.2);
                for (std::uint64_t i = 0; i < n; ++i) digits += unknown && chance(g, 0.3) ? "xzXZ"[pick(g, 4)] : "01"[pick(g, 2)];
                return "b" + digits + " " + code + "\n";
            }
            case 2: return "r" + std::string(reals[pick(g, std::size(reals))]) + " " + code + "\n";
            default: return "s" + std::string(strings[pick(g, std::size(strings))]) + " " + code + "\n";
        }
    }

    std::mt19937_64 base_;
    std::mt19937_64 noise_;
    std::vector<Var> vars1_;
    std::vector<Var> vars2_;
    std::string body1_;
    std::string body2_;
};

// Draws options: a window (maybe with start above end), a cap, the unknown
// rule and a signal restriction.
CompareOptions random_options(std::mt19937_64& g) {
    CompareOptions o;
    const std::uint64_t shape = PairGenerator::pick(g, 5);
    if (shape == 1 || shape == 3) o.window.start = PairGenerator::pick(g, 60);
    if (shape == 2 || shape == 3) o.window.end = PairGenerator::pick(g, 80);
    if (shape == 4) {
        o.window.start = 40 + PairGenerator::pick(g, 20);
        o.window.end = PairGenerator::pick(g, 40);
    }
    const std::uint64_t cap = PairGenerator::pick(g, 5);
    if (cap != 4) o.max_mismatches = cap;
    o.ignore_unknown = PairGenerator::chance(g, 0.4);
    if (PairGenerator::chance(g, 0.3)) {
        o.signals = {"top.nope"};
        for (const char* n : {"top.a", "top.c", "top.sub.e", "top.f"}) {
            if (PairGenerator::chance(g, 0.5)) o.signals.push_back(n);
        }
    }
    return o;
}

struct PairCase {
    std::string name;
    double noise;
    bool backwards;
    bool errors;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class LockstepPairs : public testing::TestWithParam<PairCase> {};

TEST_P(LockstepPairs, LockstepEqualsCollecting) {
    const PairCase& c = GetParam();
    TempDir dir;
    int walked_lockstep = 0;
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        PairGenerator gen(seed * 1000 + static_cast<std::uint64_t>(c.noise * 100));
        gen.declare();
        gen.bodies(c.noise, c.backwards, c.errors);
        const std::string f1 = dir.write("one.vcd", gen.header(gen.vars1()) + gen.body1());
        const std::string f2 = dir.write("two.vcd", gen.header(gen.vars2()) + gen.body2());
        const CompareOptions options = random_options(gen.rng());
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n--- file 1\n" + gen.header(gen.vars1()) + gen.body1() +
                     "--- file 2\n" + gen.header(gen.vars2()) + gen.body2());
        const Differential d = run_both(f1, f2, options);
        expect_same(d);
        if (!c.backwards) {
            EXPECT_EQ(d.fell_back, 0);
        }
        walked_lockstep += d.fell_back == 0;
    }
    EXPECT_GT(walked_lockstep, 50);  // most pairs are walked in lockstep
}

INSTANTIATE_TEST_SUITE_P(Pairs, LockstepPairs,
                         testing::Values(PairCase{"equal", 0, false, false}, PairCase{"close", 0.1, false, false},
                                         PairCase{"far_apart", 0.8, false, false},
                                         PairCase{"backward_times", 0.1, true, false},
                                         PairCase{"bad_lines", 0.1, false, true},
                                         PairCase{"backward_times_and_bad_lines", 0.3, true, true}),
                         CaseName{});

// Hand-written pairs ----------------------------------------------------------

const std::string two_signals =
    "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 4 \" v $end\n"
    "$upscope $end\n$enddefinitions $end\n";

// Twenty time steps alike, as two runs of one design write them.
const std::string alike_steps = [] {
    std::string out;
    for (int k = 0; k < 20; ++k) out += "#" + std::to_string(k) + "\n" + (k % 2 ? "1!\n" : "0!\n") + "b10 \"\n";
    return out;
}();

struct WalkCase {
    std::string name;
    std::string body1;
    std::string body2;
    CompareOptions options;
    bool falls_back;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class LockstepHandWritten : public testing::TestWithParam<WalkCase> {};

TEST_P(LockstepHandWritten, LockstepEqualsCollecting) {
    const WalkCase& c = GetParam();
    TempDir dir;
    const Differential d = run_both(dir.write("one.vcd", two_signals + c.body1),
                                    dir.write("two.vcd", two_signals + c.body2), c.options);
    expect_same(d);
    EXPECT_EQ(d.fell_back, c.falls_back ? static_cast<int>(scans.size()) : 0);
}

CompareOptions window(std::optional<std::uint64_t> start, std::optional<std::uint64_t> end) {
    CompareOptions o;
    o.window.start = start;
    o.window.end = end;
    return o;
}

CompareOptions capped(std::uint64_t cap) {
    CompareOptions o;
    o.max_mismatches = cap;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Walks, LockstepHandWritten,
    testing::Values(
        WalkCase{"same_time_twice_in_one_file", "#0\n1!\n0!\n#0\n1!\n#5\n0!\n", "#0\n1!\n#5\n1!\n", {}, false},
        WalkCase{"file1_first_at_equal_times", "#3\n1!\nb1 \"\n", "#3\n0!\nb1 \"\n#4\n1!\n", {}, false},
        WalkCase{"backward_times_in_file1", "#10\n1!\n#5\n0!\n", "#0\n0!\n", {}, true},
        WalkCase{"backward_times_in_file2", "#0\n1!\n#9\n0!\n", "#9\n0!\n#4\n1!\n", {}, true},
        WalkCase{"backward_times_outside_the_window", "#20\n1!\n#10\n0!\n#30\n1!\n", "#30\n1!\n",
                 window(25, {}), false},
        // The bytes both files share run past 64 and end where file 1's
        // time goes back: the fast path over alike bytes must see it.
        WalkCase{"backward_times_after_a_run_alike", alike_steps + "#60\n1!\n#40\nb11 \"\n",
                 alike_steps + "#60\n1!\nb11 \"\n", {}, true},
        WalkCase{"backward_timestamp_without_changes", "#10\n1!\n#5\n#12\n0!\n", "#10\n1!\n#12\n1!\n", {}, false},
        WalkCase{"dumpoff_block", "#0\n1!\nb1010 \"\n#5\n$dumpoff\nx!\nbxxxx \"\n$end\n#9\n$dumpon\n1!\nb1010 \"\n$end\n",
                 "#0\n1!\nb1010 \"\n#9\n0!\n", {}, false},
        WalkCase{"dumpvars_before_first_timestamp", "$dumpvars\n0!\nb0 \"\n$end\n#4\n1!\n", "#0\n0!\n#4\n1!\n", {},
                 false},
        WalkCase{"cap_zero_like_one", "#0\n1!\n#1\n0!\n#2\n1!\n", "#0\n0!\n#1\n1!\n#2\n0!\n", capped(0), false},
        WalkCase{"cap_two", "#0\n1!\nb1 \"\n#1\n0!\n#2\n1!\n", "#0\n0!\n#1\n1!\n#2\n0!\n", capped(2), false},
        WalkCase{"window_inside", "#0\n1!\n#5\n0!\n#9\n1!\n", "#0\n0!\n#5\n1!\n#9\n0!\n", window(4, 6), false},
        WalkCase{"start_above_end", "#0\n1!\n", "#0\n0!\n", window(9, 1), false},
        WalkCase{"largest_time", "#18446744073709551615\n1!\n", "#0\n1!\n", {}, false}),
    CaseName{});

// Real dumps ------------------------------------------------------------------

// Returns every corpus dump, sorted; none when the corpus is absent.
std::vector<std::filesystem::path> corpus_dumps() {
    const std::filesystem::path root = std::filesystem::path(WAVESCAN_SOURCE_DIR) / ".." / "shared" / "vcd-corpus";
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".vcd") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the dump with every third scalar change flipped, every fourth
// vector's first digit flipped and every fifth real changed; the header and
// the line structure stay as they were.
std::string mutated(const std::string& dump) {
    std::size_t at = dump.find("$enddefinitions");
    if (at == std::string::npos) return dump;
    at = dump.find("$end", at + 15);
    if (at == std::string::npos) return dump;
    std::string out = dump;
    int scalars = 0, vectors = 0, reals = 0;
    for (std::size_t line = at + 4; line < out.size(); line = out.find('\n', line) + 1) {
        const std::size_t start = out.find_first_not_of(" \t", line);
        if (start == std::string::npos) break;
        char& c = out[start];
        if ((c == '0' || c == '1') && ++scalars % 3 == 0) {
            c = c == '0' ? '1' : '0';
        } else if ((c == 'b' || c == 'B') && start + 1 < out.size() && ++vectors % 4 == 0) {
            char& d = out[start + 1];
            if (d == '0' || d == '1') d = d == '0' ? '1' : '0';
        } else if ((c == 'r' || c == 'R') && start + 1 < out.size() && ++reals % 5 == 0) {
            char& d = out[start + 1];
            if (d >= '0' && d <= '8') ++d;
        }
        if (out.find('\n', line) == std::string::npos) break;
    }
    return out;
}

TEST(LockstepCorpus, LockstepEqualsCollectingWithItselfAndAMutatedCopy) {
    const auto dumps = wavescan_test_files::corpus_sample(corpus_dumps());
    if (dumps.empty()) GTEST_SKIP() << "VCD corpus not found";
    TempDir dir;
    CompareOptions loose;
    loose.max_mismatches = 3;
    loose.ignore_unknown = true;
    for (const auto& path : dumps) {
        SCOPED_TRACE(path.string());
        const std::string original = wavescan_test_files::read_file(path.string());
        const std::string copy = dir.write("mutated.vcd", mutated(original));
        // Tiny chunks for small dumps; larger dumps take chunks of 4 KiB.
        const std::vector<ScanSettings> settings =
            original.size() <= 64 * 1024 ? scans : std::vector<ScanSettings>{{}, {4, 4096}};
        expect_same(run_both(path.string(), path.string(), {}, settings));
        expect_same(run_both(path.string(), copy, {}, settings));
        expect_same(run_both(copy, path.string(), loose, settings));
    }
}

// Errors ----------------------------------------------------------------------

struct ErrorCase {
    std::string name;
    std::string body1;
    std::string body2;
    int file;  // the position of the file the error concerns
    std::string error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class LockstepErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(LockstepErrors, FileOnesErrorFirst) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    const Differential d = run_both(dir.write("one.vcd", two_signals + c.body1),
                                    dir.write("two.vcd", two_signals + c.body2), {});
    EXPECT_EQ(d.collecting, "error in " + std::to_string(c.file) + ": " + c.error);
    expect_same(d);
}

// A long body whose changes all agree, for errors far from the start.
std::string long_body(int steps) {
    std::string body;
    for (int t = 0; t < steps; ++t) body += "#" + std::to_string(t) + "\n" + (t % 2 ? "1!\n" : "0!\n");
    return body;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, LockstepErrors,
    testing::Values(
        ErrorCase{"file1", "#0\n1!\n@@\n", "#0\n1!\n", 1,
                  "I/O error: unexpected character at start of command at line 3"},
        ErrorCase{"file2", "#0\n1!\n", "#0\n1!\n#1\n@@\n", 2,
                  "I/O error: unexpected character at start of command at line 4"},
        ErrorCase{"both_file2_earlier", long_body(3000) + "@@\n", "@@\n" + long_body(3000), 1,
                  "I/O error: unexpected character at start of command at line 6001"},
        ErrorCase{"both_file1_earlier", "@@\n" + long_body(3000), long_body(3000) + "@@\n", 1,
                  "I/O error: unexpected character at start of command at line 1"},
        ErrorCase{"file2_early_file1_clean_but_long", long_body(3000), "#0\n@@\n", 2,
                  "I/O error: unexpected character at start of command at line 2"},
        ErrorCase{"file1_after_backward_times", "#5\n1!\n#2\n0!\n@@\n", "#0\n1!\n", 1,
                  "I/O error: unexpected character at start of command at line 5"},
        ErrorCase{"file2_cut_in_a_vector", "#0\n1!\n", "#0\n1!\nb10", 2, "I/O error: unexpected end of VCD file"}),
    CaseName{});

// Files changed during the call ---------------------------------------------------

struct ChangeCase {
    std::string name;
    ComparePoint point;
    bool change1;
    bool change2;
    std::function<void(const std::string&)> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class LockstepChangedFiles : public testing::TestWithParam<ChangeCase> {};

TEST_P(LockstepChangedFiles, FailWithTheGenerationMismatch) {
    const ChangeCase& c = GetParam();
    // Each walk with the files read on one thread each, and in chunks.
    const CallContext contexts[] = {CallContext{}, context_for({4, 64})};
    for (const CompareWalk walk : {CompareWalk::Lockstep, CompareWalk::Collecting}) {
        if (walk == CompareWalk::Collecting && c.point == ComparePoint::FirstCompared) continue;
        for (const CallContext& context : contexts) {
            TempDir dir;
            const std::string f1 = dir.write("one.vcd", two_signals + long_body(500));
            const std::string f2 = dir.write("two.vcd", two_signals + long_body(500));
            int seen = 0;
            CompareTuning tuning{[&](ComparePoint p) {
                                     if (p != c.point) return;
                                     ++seen;
                                     if (c.change1) c.change(f1);
                                     if (c.change2) c.change(f2);
                                 }};
            const auto outcome = compare_with(f1, f2, {}, context, walk, tuning);
            EXPECT_EQ(seen, 1);
            EXPECT_EQ(render(outcome),
                      "error in " + std::string(c.change1 ? "1" : "2") + ": " + generation_mismatch);
        }
    }
}

void append_line(const std::string& path) { wavescan_test_files::append_file(path, "#9999\n"); }

void touch(const std::string& path) {
    timespec t = wavescan_test_files::mtime_of(path);
    t.tv_sec += 3;
    wavescan_test_files::set_mtime(path, t);
}

void rewrite_value(const std::string& path) {
    const std::string body = wavescan_test_files::read_file(path);
    const timespec t = wavescan_test_files::mtime_of(path);
    wavescan_test_files::overwrite_at(path, body.size() - 2, "0");
    wavescan_test_files::set_mtime(path, t);  // only the content tells
}

void rename_over(const std::string& path) {
    const std::string other = path + ".new";
    wavescan_test_files::write_file(other, two_signals + long_body(500) + "#9999\n");
    std::filesystem::rename(other, path);
}

INSTANTIATE_TEST_SUITE_P(
    Points, LockstepChangedFiles,
    testing::Values(ChangeCase{"file1_before_scan", ComparePoint::Opened, true, false, append_line},
                    ChangeCase{"file2_before_scan", ComparePoint::Opened, false, true, touch},
                    ChangeCase{"both_before_scan", ComparePoint::Opened, true, true, rename_over},
                    ChangeCase{"file1_during_scan", ComparePoint::FirstCompared, true, false, touch},
                    ChangeCase{"file2_during_scan", ComparePoint::FirstCompared, false, true, append_line},
                    ChangeCase{"both_during_scan", ComparePoint::FirstCompared, true, true, rename_over},
                    ChangeCase{"file2_content_during_scan", ComparePoint::FirstCompared, false, true, rewrite_value},
                    ChangeCase{"file1_after_walk", ComparePoint::Walked, true, false, rewrite_value},
                    ChangeCase{"file2_after_walk", ComparePoint::Walked, false, true, rename_over}),
    CaseName{});

// Cancellation ----------------------------------------------------------------------

// Returns "cancelled" for an outcome that is the cancellation, whichever
// file's scan noticed it first (the caller then raises its own exception),
// else the outcome rendered.
std::string cancellation(const OpResult<CompareReport>& outcome) {
    if (!outcome && outcome.error().kind() == wavescan::support::AppError::Kind::Cancelled &&
        outcome.error().message() == "unexpected parse error: query cancelled") {
        return "cancelled";
    }
    return render(outcome);
}

const std::string cancelled = "cancelled";

TEST(LockstepInterrupt, FlagSetDuringTheWalk) {
    TempDir dir;
    const std::string f1 = dir.write("one.vcd", two_signals + long_body(20000));
    const std::string f2 = dir.write("two.vcd", two_signals + long_body(20000));
    CallContext context;
    CompareTuning tuning{[&](ComparePoint p) {
        if (p == ComparePoint::FirstCompared) context.cancel->requested = true;
    }};
    EXPECT_EQ(cancellation(compare_with(f1, f2, {}, context, CompareWalk::Lockstep, tuning)), cancelled);
}

TEST(LockstepInterrupt, FlagSetByAnotherThreadWhileTheWalkWaits) {
    TempDir dir;
    // File 2 changes the compared signal once, then only others: the walk
    // waits on its feed while it scans.
    std::string quiet = "#0\n1!\n";
    for (int t = 1; t < 200000; ++t) quiet += "#" + std::to_string(t) + "\nb1 \"\n";
    const std::string f1 = dir.write("one.vcd", two_signals + long_body(20000));
    const std::string f2 = dir.write("two.vcd", two_signals + quiet);
    CompareOptions options;
    options.signals = {"top.a"};
    CallContext context;
    std::atomic<bool> started = false;
    CompareTuning tuning{[&](ComparePoint p) { started = started || p == ComparePoint::Opened; }};
    std::thread setter([&] {
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        context.cancel->requested = true;
    });
    // Wherever the flag lands, before the final checks at the latest, the
    // call ends cancelled.
    const auto outcome = compare_with(f1, f2, options, context, CompareWalk::Lockstep, tuning);
    setter.join();
    EXPECT_EQ(cancellation(outcome), cancelled);
}

TEST(LockstepInterrupt, FlagSetBeforeTheCall) {
    TempDir dir;
    const std::string f1 = dir.write("one.vcd", two_signals + long_body(100));
    CallContext context;
    context.cancel->requested = true;
    for (const CompareWalk walk : {CompareWalk::Lockstep, CompareWalk::Collecting}) {
        EXPECT_EQ(render(compare_with(f1, f1, {}, context, walk)),
                  "error in 0: unexpected parse error: query cancelled");
    }
}

// The caller's stop poll, asked on the calling thread while the walk takes
// pieces of both scans, ends the call, whether the walk runs in lockstep or
// walks collected changes.
TEST(LockstepInterrupt, StopPollDuringTheWalk) {
    TempDir dir;
    const std::string f1 = dir.write("one.vcd", two_signals + long_body(20000));
    const std::string f2 = dir.write("two.vcd", two_signals + long_body(20000));
    for (const CompareWalk walk : {CompareWalk::Lockstep, CompareWalk::Collecting}) {
        for (const ScanSettings& settings : scans) {
            // Each opening asks once; the next question stops the call.
            wavescan_test_stop::StopAt poll(3);
            CallContext context = context_for(settings);
            context.poll = &poll;
            EXPECT_EQ(cancellation(compare_with(f1, f2, {}, context, walk)), cancelled) << settings.threads;
            EXPECT_EQ(poll.asked, 3);
            EXPECT_TRUE(context.cancel->requested.load());
        }
    }
}

}  // namespace
