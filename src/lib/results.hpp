// Conversion of the operations' native results into new Python objects.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/pyref.hpp"
#include "ops/operations.hpp"

namespace wavescan::lib {

// Returns a list of str holding names, in order.
PyRef list_signals_result(std::vector<std::string> names);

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

// Builds the list of extract as rows arrive: one dict (signal, time, value)
// per row, keys created once, one str per signal name.
class ExtractBuilder final : public ops::RowSink {
public:
    ExtractBuilder();
    ~ExtractBuilder() override;
    ExtractBuilder(const ExtractBuilder&) = delete;
    ExtractBuilder& operator=(const ExtractBuilder&) = delete;

    void accept(const query::QueryRow& row) override;
    // Returns the list of the dicts built so far, in order.
    PyRef finish();

private:
    PyRef signal_key_;
    PyRef time_key_;
    PyRef value_key_;
    std::unique_ptr<SignalNames> names_;
    std::unique_ptr<TimeInts> times_;
    std::unique_ptr<ValueTexts> texts_;
    PyRef template_;
    std::vector<PyRef> dicts_;
};


// Returns a dict mapping each name to its count.
PyRef toggles_result(std::vector<std::pair<std::string, std::uint64_t>> counts);

// Returns the find dict: found, signal, time, value.
PyRef find_result(ops::FindReport report);

// Returns the compare dict with its nine keys and its mismatch dicts; file1
// and file2 are the str forms of the two paths.
PyRef compare_result(ops::CompareReport report, PyRef file1, PyRef file2);

// Returns the str of an optional text, or None.
PyRef optional_str_result(const std::optional<std::string>& text);

}  // namespace wavescan::lib
