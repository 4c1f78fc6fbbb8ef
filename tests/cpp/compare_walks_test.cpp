// The compare walks of tests/data/compare_walks.txt, the table the Python
// tests read too: each case through both walks, with the files in both
// orders (the records then swap their values), scanned on the calling
// thread and in chunks of 8 bytes by worker threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ops/compare/engine.hpp"
#include "test_files.hpp"

namespace {

using wavescan::ops::CompareOptions;
using wavescan::ops::CompareWalk;
using wavescan::scan::CallContext;
using wavescan::scan::ScanSettings;
using wavescan_test_files::TempDir;

// One expected mismatch, with the values as they print. They are read as blank-separated words, so
// a value in the table cannot contain a blank.
struct Record {
    std::uint64_t time = 0;
    std::string value1;
    std::string value2;
    bool unknown = false;
};

struct WalkCase {
    std::string name;
    // The words between $var and $end of the declaration. The reference name must be s, since
    // expected() looks for top.s.
    std::string var1;
    std::string body1;
    std::string var2;
    std::string body2;
    CompareOptions options;
    std::vector<Record> records;
    std::string bad;  // why the case did not read, when it did not
};

// Keeps failure output to the case name instead of a dump of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// Returns text with each "\n" made a line end.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound on i + 1 keeps a backslash at the end of the text as it is. A backslash before
        // a character other than n is kept too.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            // Steps over the n, which would otherwise be copied after the line end.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Reads the table; a line that does not read becomes a case that fails.
std::vector<WalkCase> load_cases() {
    std::ifstream in(WAVESCAN_SOURCE_DIR "/tests/data/compare_walks.txt", std::ios::binary);
    std::vector<WalkCase> cases;
    // A missing table yields one case that fails with this text, rather than an empty suite that
    // tests nothing.
    if (!in) return {WalkCase{"unreadable", {}, {}, {}, {}, {}, {}, "tests/data/compare_walks.txt not found"}};
    std::string line;
    while (std::getline(in, line)) {
        // The test applies to the first character of the table line, so a # inside a body, as in a
        // time stamp, is not taken for a comment.
        if (line.empty() || line[0] == '#') continue;
        // The key ends at the first blank, and what follows keeps its own blanks. Without a blank,
        // substr(0, npos) makes the whole line the key and rest is empty.
        const std::size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "case") {
            cases.push_back({rest, {}, {}, {}, {}, {}, {}, {}});
            continue;
        }
        // Guards cases.back(), which is undefined on an empty vector.
        if (cases.empty()) return {WalkCase{"no_case", {}, {}, {}, {}, {}, {}, "a line before any case: " + line}};
        WalkCase& c = cases.back();
        std::istringstream words(rest);
        if (key == "var1") {
            c.var1 = rest;
        } else if (key == "var2") {
            c.var2 = rest;
        } else if (key == "body1") {
            c.body1 = unescape(rest);
        } else if (key == "body2") {
            c.body2 = unescape(rest);
        } else if (key == "option") {
            std::string option;
            std::uint64_t n = 0;
            words >> option;
            // False when no number follows. An option that needs one, such as start, then falls
            // through to the unknown option branch; ignore_unknown does not look at it.
            const bool numbered = static_cast<bool>(words >> n);
            if (option == "ignore_unknown") {
                c.options.ignore_unknown = true;
            } else if (numbered && option == "start") {
                c.options.window.start = n;
            } else if (numbered && option == "end") {
                c.options.window.end = n;
            } else if (numbered && option == "max_mismatches") {
                c.options.max_mismatches = n;
            } else {
                // A later bad line overwrites this text, so the last one found is what the test
                // shows.
                c.bad = "unknown option: " + line;
            }
        } else if (key == "record") {
            Record r;
            std::string unknown;
            // The form is time, value1, value2, then the word known or unknown. A misspelt last
            // word is rejected, since it would otherwise pass as known.
            if (!(words >> r.time >> r.value1 >> r.value2 >> unknown) || (unknown != "unknown" && unknown != "known")) {
                c.bad = "bad record: " + line;
            }
            r.unknown = unknown == "unknown";
            c.records.push_back(r);
        } else {
            c.bad = "unknown key: " + line;
        }
    }
    return cases;
}

// Both files share the timescale and the scope top, so a case can differ just in its declaration
// and its body.
std::string header(const std::string& var) {
    return "$timescale 1ns $end\n$scope module top $end\n$var " + var + " $end\n$upscope $end\n$enddefinitions $end\n";
}

// Returns the outcome as the records, one a line, and the counts.
std::string render(const wavescan::ops::OpResult<wavescan::ops::CompareReport>& outcome) {
    // An error becomes text as well, so a failed compare shows its message in the mismatch with
    // the expected outcome.
    if (!outcome) return "error: " + outcome.error().message();
    std::string out;
    for (const auto& m : outcome.value().mismatches) {
        out += *m.signal + " " + std::to_string(m.time) + " " + m.value1 + " " + m.value2 +
               (m.is_unknown ? " unknown\n" : " known\n");
    }
    const auto& r = outcome.value();
    return out + "total " + std::to_string(r.total_mismatches) + ", signals " +
           std::to_string(r.signals_with_mismatches) + ", passed " + (r.passed ? "yes" : "no");
}

// Returns the outcome the case expects, with the files in the given order.
std::string expected(const WalkCase& c, bool swapped) {
    std::string out;
    for (const Record& r : c.records) {
        // Swapping the files exchanges the two values; the time and the unknown flag stay, as they
        // do not depend on the order.
        out += "top.s " + std::to_string(r.time) + " " + (swapped ? r.value2 + " " + r.value1 : r.value1 + " " + r.value2) +
               (r.unknown ? " unknown\n" : " known\n");
    }
    // Each file declares one signal, so the signal count is 0 or 1. The total is the number of
    // listed records, also for a case that sets max_mismatches.
    return out + "total " + std::to_string(c.records.size()) + ", signals " + (c.records.empty() ? "0" : "1") +
           ", passed " + (c.records.empty() ? "yes" : "no");
}

class CompareWalks : public testing::TestWithParam<WalkCase> {};

TEST_P(CompareWalks, RecordsOfBothWalks) {
    const WalkCase& c = GetParam();
    // Stops a case whose table lines did not read before its partly filled fields are compared.
    ASSERT_EQ(c.bad, "");
    TempDir dir;
    const std::string one = dir.write("one.vcd", header(c.var1) + c.body1);
    const std::string two = dir.write("two.vcd", header(c.var2) + c.body2);
    CallContext calling_thread;
    CallContext chunked;
    // Four threads with chunks of 8 bytes, so small that even these short dumps are cut into
    // several pieces. The result must match that of the calling thread.
    chunked.scan = ScanSettings{4, 8};
    // Two orders, two walks and two contexts make eight runs per case, each against the same table
    // entry.
    for (const bool swapped : {false, true}) {
        for (const CompareWalk walk : {CompareWalk::Lockstep, CompareWalk::Collecting}) {
            for (const CallContext* context : {&calling_thread, &chunked}) {
                // compare_with is found without its namespace through the wavescan::ops types
                // among its arguments.
                const auto outcome = swapped ? compare_with(two, one, c.options, *context, walk)
                                             : compare_with(one, two, c.options, *context, walk);
                EXPECT_EQ(render(outcome), expected(c, swapped))
                    << (swapped ? "file 2 first, " : "") << (walk == CompareWalk::Lockstep ? "lockstep" : "collecting")
                    << ", " << context->scan.threads << " threads";
            }
        }
    }
}

// The table is read while the tests are being registered, before any of them runs. That is why
// load_cases reports trouble through the bad field and not by an assertion.
INSTANTIATE_TEST_SUITE_P(Table, CompareWalks, testing::ValuesIn(load_cases()), wavescan_test_files::CaseName());

}  // namespace
