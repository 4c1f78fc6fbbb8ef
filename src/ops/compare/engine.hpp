// The two walks behind compare, and the knobs tests reach them with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "opened/opened_source.hpp"
#include "ops/compare/rules.hpp"
#include "ops/operations.hpp"
#include "scan/context.hpp"

namespace wavescan::ops {

// Points of a compare call where a test may act.
enum class ComparePoint {
    Opened,         // both files opened, neither body read yet
    FirstCompared,  // the lockstep walk compared its first time; both scans go on
    FellBack,       // times went backwards: the collecting walk starts over
    Walked,         // every signal walked, before the final re-checks
};

// Knobs of one compare call.
struct CompareTuning {
    std::function<void(ComparePoint)> observe;  // called on the calling thread
};

// Which walk a compare call runs.
enum class CompareWalk {
    Lockstep,    // both files read at once, the collecting walk where times go backwards
    Collecting,  // every change of both files held, then walked signal by signal
};

// Compares two files under context.
OpResult<CompareReport> compare_with(const std::string& file1, const std::string& file2,
                                     const CompareOptions& options, const scan::CallContext& context,
                                     CompareWalk walk, const CompareTuning& tuning = {});

// One compared signal: file 1's catalog name, which its records share, and
// whether each file declares it with logic values.
struct ComparedSignal {
    support::SharedText name;
    LogicSides logic;
};

// What a walk works on: the two sources, the compared names (distinct, in
// sorted order) and, at the same positions, the signals they name.
struct CompareInputs {
    const opened::SourceRef& source1;
    const opened::SourceRef& source2;
    const std::vector<std::string>& compared;
    const std::vector<ComparedSignal>& signals;
    const CompareOptions& options;
    const scan::CallContext& context;
};

// Reads file 1 and then file 2 whole, each proved through its handle, then
// walks every compared signal over its two change lists. Appends the
// records and counts the signals that have any. On failure, failed_file is
// the position of the file the failing step read, or 0.
scan::CallStatus collecting_walk(const CompareInputs& in, CompareReport& report, std::uint8_t& failed_file);

// How a lockstep walk ended when no error stopped it.
enum class LockstepEnd { Walked, TimesWentBackwards };

// Reads both files at once, each by worker threads of its own, while the
// calling thread walks their changes together in time order. The result
// equals that of collecting_walk, failed_file included; where either file's
// times go backwards it returns TimesWentBackwards and leaves report alone.
support::Result<LockstepEnd, support::AppError> lockstep_walk(const CompareInputs& in, const CompareTuning& tuning,
                                                              CompareReport& report, std::uint8_t& failed_file);

}  // namespace wavescan::ops
