// The functions of the module, each declared once: its name, its
// parameters with their defaults, and its docstring. The method records
// (with the text signature at the head of each docstring) and the binding of
// each call's arguments come from these.
#pragma once

#include "lib/binding.hpp"

namespace wavescan::lib::declared {

// The parameter lists of the functions.
inline constexpr Parameter path_only[] = {positional("path")};
// Defaults are text for the signature, not objects. Because filter's default is "None", a wrapper
// reading it as defaulted gets nothing both when it is left out and when None is passed.
inline constexpr Parameter path_filter[] = {positional("path"), positional("filter", "None")};
// Two required parameters and four positional ones in all, so five positional arguments fail with
// "takes from 2 to 4 positional arguments but 5 were given".
inline constexpr Parameter signals_window[] = {positional("path"), positional("signals"),
                                               positional("start", "None"), positional("end", "None")};
// The default of initial must be spelled exactly "True" or "False" to be read as a flag; anything
// else stops the build. Being keyword-only, it cannot be passed as a fifth positional argument.
inline constexpr Parameter signals_window_initial[] = {positional("path"), positional("signals"),
                                                       positional("start", "None"), positional("end", "None"),
                                                       keyword_only("initial", "False")};
// The keyword-only parameters must stay last: declare rejects a positional one after them, and the
// check for missing arguments relies on the two groups being contiguous.
inline constexpr Parameter two_files[] = {
    positional("file1"), positional("file2"), keyword_only("max_mismatches", "None"),
    keyword_only("signals", "None"), keyword_only("ignore_unknown", "False"), keyword_only("start", "None"),
    keyword_only("end", "None")};
// Read as a number, occurrence must have a default of decimal digits only, from which the fallback
// 1 is parsed at compile time. Passing None explicitly does not select that fallback: it goes to
// the integer conversion and raises a TypeError.
inline constexpr Parameter find_parameters[] = {positional("path"), positional("signal"), positional("value"),
                                                positional("occurrence", "1"), positional("start", "None"),
                                                positional("end", "None")};
// The escaped quotes belong to the default, so that the signature shows edge="rising" as a Python
// string. No fallback is parsed from such a text: read as optional text, an edge left out comes
// back as nothing, and the wrapper has to supply the value itself.
inline constexpr Parameter sample_parameters[] = {
    positional("path"), positional("signals"), positional("clock"), keyword_only("edge", "\"rising\""),
    keyword_only("start", "None"), keyword_only("end", "None"), keyword_only("at_step_end", "False")};
// The list leaves out self, since the method flag of the declaration writes "$self, /" into the
// signature.
inline constexpr Parameter requested_schema[] = {positional("requested_schema", "None")};

// These objects are passed by reference as template arguments, to docstring and BoundArguments
// among others, so they need static storage and must be constant expressions. The finished
// docstring starts with "list_signals(path, filter=None)", then the "--" line that ends the
// signature.
inline constexpr auto list_signals = declare(
    "list_signals", path_filter,
    "List signal names declared in a VCD file.\n"
    "\n"
    "Args:\n"
    "    path: Path to the VCD file.\n"
    "    filter: Optional substring; only signals containing it are returned.\n"
    "\n"
    "Returns:\n"
    "    List of signal name strings.");

// A call without arguments fails in binding with "metadata() missing 1 required positional
// argument: 'path'".
inline constexpr auto metadata = declare(
    "metadata", path_only,
    "Return metadata for a VCD file.\n"
    "\n"
    "Returns a dict with keys:\n"
    "    signal_count (int), start_time (int), end_time (int),\n"
    "    timescale (str | None)  e.g. \"1 ns\"");

// The star is written once, before the first keyword-only parameter, giving "extract(path,
// signals, start=None, end=None, *, initial=False)".
inline constexpr auto extract = declare(
    "extract", signals_window_initial,
    "Extract time/value pairs for a list of signals.\n"
    "\n"
    "Args:\n"
    "    path:    Path to the VCD file.\n"
    "    signals: List of fully-qualified signal names.\n"
    "    start:   Optional start time (inclusive).\n"
    "    end:     Optional end time (inclusive).\n"
    "    initial: If True, first one row per signal at start with the value\n"
    "             it held then (none for a signal with no change before it).\n"
    "\n"
    "Returns:\n"
    "    List of dicts with keys: signal (str), time (int), value (str).\n"
    "    With initial, also initial (bool): True on the rows of held values.");

// The arrow takes several bytes in the char array, and the interpreter decodes docstrings as
// UTF-8, so the program's narrow string literals must be encoded as UTF-8.
inline constexpr auto toggles = declare(
    "toggles", signals_window,
    "Count value transitions (toggles) for a list of signals.\n"
    "\n"
    "Args:\n"
    "    path:    Path to the VCD file.\n"
    "    signals: List of fully-qualified signal names.\n"
    "    start:   Optional start time (inclusive).\n"
    "    end:     Optional end time (inclusive).\n"
    "\n"
    "Returns:\n"
    "    Dict mapping signal name \u2192 toggle count (int).");

// With only a path given, the error lists both gaps: "find() missing 2 required positional
// arguments: 'signal' and 'value'".
inline constexpr auto find = declare(
    "find", find_parameters,
    "Find the Nth occurrence of a signal reaching a target value.\n"
    "\n"
    "Args:\n"
    "    path:       Path to the VCD file.\n"
    "    signal:     Fully-qualified signal name.\n"
    "    value:      Target value string (decimal, \"0x\u2026\" hex, or \"x\"/\"z\").\n"
    "    occurrence: Which occurrence to find (default 1).\n"
    "    start:      Optional start time (inclusive).\n"
    "    end:        Optional end time (inclusive).\n"
    "\n"
    "Returns:\n"
    "    Dict with keys: found (bool), signal (str), time (int), value (str).\n"
    "    If not found, time and value are None.");

// Both files may also be given by keyword, but a third positional argument fails with "compare()
// takes 2 positional arguments but 3 were given".
inline constexpr auto compare = declare(
    "compare", two_files,
    "Compare two VCD files and report signal mismatches.\n"
    "\n"
    "Args:\n"
    "    file1:           Path to the first VCD file.\n"
    "    file2:           Path to the second VCD file.\n"
    "    max_mismatches:  Optional per-signal mismatch limit.\n"
    "    signals:         Optional list of signal names to restrict comparison to.\n"
    "    ignore_unknown:  If True, treat x/z differences as matches.\n"
    "    start:           Optional start time (inclusive).\n"
    "    end:             Optional end time (inclusive).\n"
    "\n"
    "Returns:\n"
    "    Dict with keys:\n"
    "        passed (bool), file1 (str), file2 (str),\n"
    "        common_signals (list[str]),\n"
    "        signals_only_in_file1 (list[str]),\n"
    "        signals_only_in_file2 (list[str]),\n"
    "        total_mismatches (int), signals_with_mismatches (int),\n"
    "        mismatches (list[dict]) each with:\n"
    "            signal (str), time (int), value1 (str), value2 (str),\n"
    "            is_unknown (bool)");

// Giving path both by position and by keyword raises "signal_info() got multiple values for
// argument 'path'", since its place is already filled when the keyword is met.
inline constexpr auto signal_info = declare(
    "signal_info", path_filter,
    "Describe each signal declared in a VCD file, from its header alone.\n"
    "\n"
    "Args:\n"
    "    path: Path to the VCD file.\n"
    "    filter: Optional substring; only signals containing it are returned.\n"
    "\n"
    "Returns:\n"
    "    List of dicts, in declaration order, with keys: name (str), scope (str),\n"
    "    reference (str), index (str | None), type (str), width (int),\n"
    "    aliases (list[str]: the other names of its identifier code).");

// Uses the same parameter list as extract, so a call to one binds the same way for the other. With
// two positional arguments and initial=True, the keyword fills place 4 while start and end stay
// empty and read as nothing.
inline constexpr auto extract_table = declare(
    "extract_table", signals_window_initial,
    "Extract's rows as a table read through the Arrow PyCapsule interface.\n"
    "\n"
    "Args:\n"
    "    path:    Path to the VCD file.\n"
    "    signals: List of fully-qualified signal names.\n"
    "    start:   Optional start time (inclusive).\n"
    "    end:     Optional end time (inclusive).\n"
    "    initial: If True, first one row per signal at start with the value\n"
    "             it held then, as extract gives them.\n"
    "\n"
    "Returns:\n"
    "    A table (__arrow_c_stream__) with columns signal (dictionary), time\n"
    "    (uint64), value (utf8, as extract gives it), value_uint (uint64 of a\n"
    "    0/1 value up to 64 bits, else null), value_real (float64 of a real,\n"
    "    else null), and with initial, initial (bool). Its batches come while\n"
    "    the dump is scanned.");

// The clock is required but not keyword-only, so it can be the third positional argument or
// clock=...; the edge and window options need their keywords.
inline constexpr auto sample = declare(
    "sample", sample_parameters,
    "One row per edge of a clock, as a table read through the Arrow PyCapsule interface.\n"
    "\n"
    "Args:\n"
    "    path:        Path to the VCD file.\n"
    "    signals:     List of fully-qualified signal names, each at most once.\n"
    "    clock:       Fully-qualified name of the clock.\n"
    "    edge:        \"rising\" (to 1 from 0, x or z), \"falling\" (to 0 from 1, x\n"
    "                 or z) or \"both\".\n"
    "    start:       Optional start time (inclusive) of the edges.\n"
    "    end:         Optional end time (inclusive) of the edges.\n"
    "    at_step_end: Take each value at the end of the edge's time step\n"
    "                 instead of just before it.\n"
    "\n"
    "Returns:\n"
    "    A table (__arrow_c_stream__) with columns time (uint64), then one\n"
    "    utf8 column per signal, named by it: the value text it held, null\n"
    "    before its first change.");

// The Python name has a leading underscore that the C++ name lacks. The string is what reaches the
// method record, the signature and the error messages, so Python callers depend on it, not on the
// identifier.
inline constexpr auto timescale = declare(
    "_timescale", path_only,
    "Return the timescale a VCD file's header declares, or None; reads the\n"
    "header only. Private to the wavescan command line.");

// Shares path_only with metadata and timescale, so a parameter added to that list would appear in
// the signatures of all three.
inline constexpr auto compression = declare(
    "_compression", path_only,
    "Return the compression a dump is stored with (\"gzip\", \"zstd\", \"xz\"\n"
    "or \"bzip2\", recognised by its first bytes), or None for a plain file.\n"
    "Private to the wavescan command line.");

// Takes compare's own parameter list, so an option added there is accepted here too, and its
// wrapper has to read it as well.
inline constexpr auto compare_ends = declare(
    "_compare", two_files,
    "compare, with four more keys: end_time1 and end_time2, the last time of\n"
    "each dump, or None for a dump that goes on past the window's end; and\n"
    "timescale1 and timescale2, each header's timescale or None. Private to\n"
    "the wavescan command line and farm.");

// There is no initial here: passing it raises "_extract_batches() got an unexpected keyword
// argument 'initial'". Held values would need both the other parameter list and a place in the
// batch tuple.
inline constexpr auto extract_batches = declare(
    "_extract_batches", signals_window,
    "Return an iterator over extract's rows a batch at a time, as the scan\n"
    "gives them: each batch a tuple (names, indices, times, values) of lists,\n"
    "the names one list for every batch, indices into them. Private to the\n"
    "wavescan command line.");

// The method of a table: a new stream of its batches.
inline constexpr auto arrow_c_stream = declare(
    "__arrow_c_stream__", requested_schema,
    "Return a PyCapsule holding an ArrowArrayStream of the table's record\n"
    "batches; each stream scans the dump afresh.",
    true);

}  // namespace wavescan::lib::declared
