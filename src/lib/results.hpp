// Conversion of the operations' native results into new Python objects.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/pyref.hpp"
#include "ops/operations.hpp"

namespace wavescan::lib {

// Returns a list of str holding names, in order.
PyRef list_signals_result(std::vector<std::string> names);

// Returns a list of signal_info dicts: name, scope, reference, index, type,
// width, aliases.
PyRef signal_info_result(std::vector<ops::SignalInfo> infos);

// Returns the metadata dict: signal_count, start_time, end_time, timescale.
PyRef metadata_result(ops::MetadataReport report);

class SignalNames;
class TimeInts;
class ValueTexts;

// Keeps the cyclic garbage collector from running while a large result is
// built: its dicts, strs and ints cannot form cycles, and a collection
// would only walk them again and again.
class GcPause {
public:
    GcPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~GcPause() {
        if (was_enabled_) PyGC_Enable();
    }
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;

private:
    bool was_enabled_;
};

class UnlockedCall;

// Builds the list of extract: one dict (signal, time, value) per row, keys
// created once, one str per requested name. Rows arrive a batch at a time
// without the interpreter lock, which is taken back to turn each batch into
// dicts while the scan goes on.
class ExtractBuilder final : public ops::RowSink {
public:
    // names: the requested names, in request order; with initial, every
    // row has an "initial" key, true on the values held at the window's
    // start. Built with the lock held.
    ExtractBuilder(const std::vector<std::string>& names, bool initial);
    ~ExtractBuilder() override;
    ExtractBuilder(const ExtractBuilder&) = delete;
    ExtractBuilder& operator=(const ExtractBuilder&) = delete;

    // Takes the rows of call, which released the interpreter lock.
    void unlocked_by(UnlockedCall& call) noexcept { call_ = &call; }
    // Turns the batch's rows into dicts, taking the lock back for it.
    void accept(const ops::RowBatch& rows) override;
    // Returns the list of every row's dict, in order. Called with the lock held.
    PyRef finish();

private:
    // Turns the batch's rows into dicts; the lock must be held.
    void convert(const ops::RowBatch& rows);
    // Returns the dict to copy for a row of the name at position in the
    // request: its signal set, time and value still None. Borrowed.
    PyObject* template_at(std::uint64_t position);

    const std::vector<std::string>& names_;
    UnlockedCall* call_ = nullptr;
    PyRef signal_key_;
    PyRef time_key_;
    PyRef value_key_;
    PyRef initial_key_;  // null without the option
    std::unique_ptr<TimeInts> times_;
    std::unique_ptr<ValueTexts> texts_;
    PyRef template_;
    // One template per distinct name, made on first use; found by position.
    std::unordered_map<std::string_view, PyRef> name_templates_;
    std::vector<PyObject*> templates_by_position_;  // borrowed from the map
    std::vector<PyRef> dicts_;
    std::uint64_t converted_ = 0;
};

// Returns a dict mapping each name to its count.
PyRef toggles_result(std::vector<std::pair<std::string, std::uint64_t>> counts);

// Returns the find dict: found, signal, time, value.
PyRef find_result(ops::FindReport report);

// Returns the compare dict with its nine keys and its mismatch dicts; file1
// and file2 are the str forms of the two paths.
PyRef compare_result(ops::CompareReport report, PyRef file1, PyRef file2);

// Adds "end_time1" and "end_time2" to a compare dict: each dump's last
// time, or None where its scan stopped past the window's end; and
// "timescale1" and "timescale2", each header's timescale or None.
void add_dump_ends(const PyRef& dict, ops::CompareReport::End end1, ops::CompareReport::End end2,
                   const std::optional<std::string>& timescale1, const std::optional<std::string>& timescale2);

// Returns the str of an optional text, or None.
PyRef optional_str_result(const std::optional<std::string>& text);

}  // namespace wavescan::lib
