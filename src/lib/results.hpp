// Conversion of the operations' native results into new Python objects.
#pragma once

#include <Python.h>

#include <cstdint>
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

// Returns a list with one dict (signal, time, value) per row, in order.
PyRef extract_result(std::vector<ops::ChangeRow> rows);

// Returns a dict mapping each name to its count.
PyRef toggles_result(std::vector<std::pair<std::string, std::uint64_t>> counts);

// Returns the find dict: found, signal, time, value.
PyRef find_result(ops::FindReport report);

// Returns the compare dict with its nine keys and its mismatch dicts.
PyRef compare_result(ops::CompareReport report);

}  // namespace wavescan::lib
