// The wavescan module: its six functions and its initialisation.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/binding.hpp"
#include "lib/errors.hpp"
#include "lib/file_errors.hpp"
#include "lib/pyref.hpp"
#include "lib/results.hpp"
#include "lib/tables.hpp"
#include "lib/unlocked_call.hpp"
#include "ops/find_target.hpp"
#include "ops/operations.hpp"
#include "scan/scan_settings.hpp"

namespace wavescan::lib {

namespace {

constexpr const char* list_signals_positional[] = {"path", "filter"};
constexpr FunctionSignature list_signals_signature{"list_signals", list_signals_positional, 0, 1, {}};

constexpr FunctionSignature signal_info_signature{"signal_info", list_signals_positional, 0, 1, {}};

constexpr const char* metadata_positional[] = {"path"};
constexpr FunctionSignature metadata_signature{"metadata", metadata_positional, 0, 1, {}};

// extract and toggles take the same parameters.
constexpr const char* signals_window_positional[] = {"path", "signals", "start", "end"};
constexpr KeywordParameter extract_keyword_only[] = {{"initial", false}};
constexpr FunctionSignature extract_signature{"extract", signals_window_positional, 0, 2, extract_keyword_only};
constexpr FunctionSignature toggles_signature{"toggles", signals_window_positional, 0, 2, {}};

constexpr const char* find_positional[] = {"path", "signal", "value", "occurrence", "start", "end"};
constexpr FunctionSignature find_signature{"find", find_positional, 0, 3, {}};

constexpr const char* compare_positional[] = {"file1", "file2"};
constexpr KeywordParameter compare_keyword_only[] = {
    {"max_mismatches", false}, {"signals", false}, {"ignore_unknown", false},
    {"start", false},          {"end", false},
};
constexpr FunctionSignature compare_signature{"compare", compare_positional, 0, 2,
                                              compare_keyword_only};

constexpr FunctionSignature timescale_signature{"_timescale", metadata_positional, 0, 1, {}};
constexpr FunctionSignature compression_signature{"_compression", metadata_positional, 0, 1, {}};

// compare with the ends of both dumps, for the command line and the farm.
constexpr FunctionSignature compare_ends_signature{"_compare", compare_positional, 0, 2, compare_keyword_only};

static_assert(is_valid(list_signals_signature) && is_valid(signal_info_signature) && is_valid(metadata_signature) &&
              is_valid(extract_signature) && is_valid(toggles_signature) &&
              is_valid(find_signature) && is_valid(compare_signature) && is_valid(timescale_signature) &&
              is_valid(compression_signature) && is_valid(compare_ends_signature));

constexpr const char list_signals_doc[] =
    "list_signals(path, filter=None)\n"
    "--\n"
    "\n"
    "List signal names declared in a VCD file.\n"
    "\n"
    "Args:\n"
    "    path: Path to the VCD file.\n"
    "    filter: Optional substring; only signals containing it are returned.\n"
    "\n"
    "Returns:\n"
    "    List of signal name strings.";

constexpr const char signal_info_doc[] =
    "signal_info(path, filter=None)\n"
    "--\n"
    "\n"
    "Describe each signal declared in a VCD file, from its header alone.\n"
    "\n"
    "Args:\n"
    "    path: Path to the VCD file.\n"
    "    filter: Optional substring; only signals containing it are returned.\n"
    "\n"
    "Returns:\n"
    "    List of dicts, in declaration order, with keys: name (str), scope (str),\n"
    "    reference (str), index (str | None), type (str), width (int),\n"
    "    aliases (list[str]: the other names of its identifier code).";

constexpr const char extract_table_doc[] =
    "extract_table(path, signals, start=None, end=None, *, initial=False)\n"
    "--\n"
    "\n"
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
    "    the dump is scanned.";

constexpr const char sample_doc[] =
    "sample(path, signals, clock, *, edge=\"rising\", start=None, end=None, at_step_end=False)\n"
    "--\n"
    "\n"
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
    "    before its first change.";

constexpr const char metadata_doc[] =
    "metadata(path)\n"
    "--\n"
    "\n"
    "Return metadata for a VCD file.\n"
    "\n"
    "Returns a dict with keys:\n"
    "    signal_count (int), start_time (int), end_time (int),\n"
    "    timescale (str | None)  e.g. \"1 ns\"";

constexpr const char extract_doc[] =
    "extract(path, signals, start=None, end=None, *, initial=False)\n"
    "--\n"
    "\n"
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
    "    With initial, also initial (bool): True on the rows of held values.";

constexpr const char toggles_doc[] =
    "toggles(path, signals, start=None, end=None)\n"
    "--\n"
    "\n"
    "Count value transitions (toggles) for a list of signals.\n"
    "\n"
    "Args:\n"
    "    path:    Path to the VCD file.\n"
    "    signals: List of fully-qualified signal names.\n"
    "    start:   Optional start time (inclusive).\n"
    "    end:     Optional end time (inclusive).\n"
    "\n"
    "Returns:\n"
    "    Dict mapping signal name \u2192 toggle count (int).";

constexpr const char find_doc[] =
    "find(path, signal, value, occurrence=1, start=None, end=None)\n"
    "--\n"
    "\n"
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
    "    If not found, time and value are None.";

constexpr const char compare_doc[] =
    "compare(file1, file2, *, max_mismatches=None, signals=None, ignore_unknown=False, "
    "start=None, end=None)\n"
    "--\n"
    "\n"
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
    "            is_unknown (bool)";

constexpr const char timescale_doc[] =
    "_timescale(path)\n"
    "--\n"
    "\n"
    "Return the timescale a VCD file's header declares, or None; reads the\n"
    "header only. Private to the wavescan command line.";

constexpr const char compression_doc[] =
    "_compression(path)\n"
    "--\n"
    "\n"
    "Return the compression a dump is stored with (\"gzip\", \"zstd\", \"xz\"\n"
    "or \"bzip2\", recognised by its first bytes), or None for a plain file.\n"
    "Private to the wavescan command line.";

constexpr const char extract_batches_doc[] =
    "_extract_batches(path, signals, start=None, end=None)\n"
    "--\n"
    "\n"
    "Return an iterator over extract's rows a batch at a time, as the scan\n"
    "gives them: each batch a tuple (names, indices, times, values) of lists,\n"
    "the names one list for every batch, indices into them. Private to the\n"
    "wavescan command line.";

constexpr const char compare_ends_doc[] =
    "_compare(file1, file2, *, max_mismatches=None, signals=None, ignore_unknown=False, start=None, end=None)\n"
    "--\n"
    "\n"
    "compare, with four more keys: end_time1 and end_time2, the last time of\n"
    "each dump, or None for a dump that goes on past the window's end; and\n"
    "timescale1 and timescale2, each header's timescale or None. Private to\n"
    "the wavescan command line and farm.";

// Returns the operation's value, or raises its error as RuntimeError (for a
// file that cannot be opened, one naming path, the path object given).
template <class T>
T take_outcome(ops::OpResult<T>& outcome, PyObject* path) {
    if (!outcome) raise_app_error(outcome.error(), path);
    return outcome.take();
}

// Binds (path, filter=None) by signature, runs op(path, filter, run) with
// the lock released, and converts its value with convert.
template <class Op, class Convert>
PyObject* run_filtered(const FunctionSignature& signature, PyObject* args, PyObject* kwargs, Op op,
                       Convert convert) {
    return guarded([&] {
        const BoundArguments bound = bind_arguments(signature, args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path(0);
            const std::optional<std::string> filter = bound.optional_text(1);
            return run_unlocked(
                [&](const ops::RunOptions& run, UnlockedCall&) { return op(path.native, filter, run); });
        }();
        return convert(take_outcome(outcome, bound.get(0)));
    });
}

// Implements list_signals(path, filter=None).
PyObject* py_list_signals(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_filtered(
        list_signals_signature, args, kwargs,
        [](const auto& path, const auto& filter, const auto& run) { return ops::list_signals(path, filter, run); },
        [](auto&& names) { return list_signals_result(std::forward<decltype(names)>(names)); });
}

// Implements signal_info(path, filter=None).
PyObject* py_signal_info(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_filtered(
        signal_info_signature, args, kwargs,
        [](const auto& path, const auto& filter, const auto& run) { return ops::signal_info(path, filter, run); },
        [](auto&& infos) { return signal_info_result(std::forward<decltype(infos)>(infos)); });
}

// Implements metadata(path).
PyObject* py_metadata(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments bound = bind_arguments(metadata_signature, args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path(0);
            return run_unlocked(
                [&](const ops::RunOptions& run, UnlockedCall&) { return ops::metadata(path.native, run); });
        }();
        return metadata_result(take_outcome(outcome, bound.get(0)));
    });
}

// Implements extract(path, signals, start=None, end=None, *, initial=False). Rows become dicts
// a batch at a time while the scan goes on; a failure drops them all.
PyObject* py_extract(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments bound = bind_arguments(extract_signature, args, kwargs);
        const PathArgument path = bound.path(0);
        const std::vector<std::string> signals = bound.text_list(1);
        const ops::TimeBounds window{bound.optional_unsigned(2), bound.optional_unsigned(3)};
        const bool initial = bound.flag_or(4, false);
        ExtractBuilder builder(signals, initial);
        auto done = run_unlocked([&](const ops::RunOptions& run, UnlockedCall& call) {
            builder.unlocked_by(call);
            return ops::extract_each(path.native, signals, window, builder, run, initial);
        });
        if (!done) raise_app_error(done.error(), bound.get(0));
        const GcPause pause;
        return builder.finish();
    });
}

// Implements toggles(path, signals, start=None, end=None).
PyObject* py_toggles(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments bound = bind_arguments(toggles_signature, args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path(0);
            const std::vector<std::string> signals = bound.text_list(1);
            const ops::TimeBounds window{bound.optional_unsigned(2), bound.optional_unsigned(3)};
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::toggles(path.native, signals, window, run);
            });
        }();
        return toggles_result(take_outcome(outcome, bound.get(0)));
    });
}

// Implements find(path, signal, value, occurrence=1, start=None, end=None).
PyObject* py_find(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments bound = bind_arguments(find_signature, args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path(0);
            const std::string signal = bound.text(1);
            const std::string value = bound.text(2);
            const std::uint64_t occurrence = bound.unsigned_or(3, 1);
            const ops::TimeBounds window{bound.optional_unsigned(4), bound.optional_unsigned(5)};
            // A malformed Verilog literal is a bad argument, told before any file is opened.
            if (auto target = ops::FindTarget::parse(value); !target) raise_value_error(target.error());
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::find(path.native, signal, value, occurrence, window, run);
            });
        }();
        return find_result(take_outcome(outcome, bound.get(0)));
    });
}

// Runs compare as bound from args and kwargs; with_ends adds the keys
// "end_time1" and "end_time2": the last time of each dump, or None for a
// dump that goes on past the window's end; and "timescale1" and
// "timescale2", each header's timescale or None.
PyObject* run_compare(const FunctionSignature& signature, PyObject* args, PyObject* kwargs, bool with_ends) {
    return guarded([&] {
        const BoundArguments bound = bind_arguments(signature, args, kwargs);
        PyRef file1_text;
        PyRef file2_text;
        auto outcome = [&] {
            const PathArgument file1 = bound.path(0);
            const PathArgument file2 = bound.path(1);
            ops::CompareOptions options;
            options.max_mismatches = bound.optional_unsigned(2);
            options.signals = bound.optional_text_list(3).value_or(std::vector<std::string>{});
            options.ignore_unknown = bound.flag_or(4, false);
            options.window.start = bound.optional_unsigned(5);
            options.window.end = bound.optional_unsigned(6);
            file1_text = path_text(file1);
            file2_text = path_text(file2);
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::compare(file1.native, file2.native, options, run);
            });
        }();
        if (!outcome) {
            const std::uint8_t file = outcome.error().file();
            raise_app_error(outcome.error(), file == 1 ? bound.get(0) : file == 2 ? bound.get(1) : nullptr);
        }
        const ops::CompareReport::End end1 = outcome.value().end1;
        const ops::CompareReport::End end2 = outcome.value().end2;
        const std::optional<std::string> timescale1 = outcome.value().timescale1;
        const std::optional<std::string> timescale2 = outcome.value().timescale2;
        const GcPause pause;
        PyRef result = compare_result(outcome.take(), std::move(file1_text), std::move(file2_text));
        if (with_ends) add_dump_ends(result, end1, end2, timescale1, timescale2);
        return result;
    });
}

// Implements compare(file1, file2, *, max_mismatches=None, signals=None,
// ignore_unknown=False, start=None, end=None).
PyObject* py_compare(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_compare(compare_signature, args, kwargs, false);
}

// Implements _compare, compare with the ends of both dumps.
PyObject* py_compare_ends(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_compare(compare_ends_signature, args, kwargs, true);
}

// Implements _timescale(path), the header's timescale for the command line.
PyObject* py_timescale(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments bound = bind_arguments(timescale_signature, args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path(0);
            return run_unlocked(
                [&](const ops::RunOptions& run, UnlockedCall&) { return ops::header_timescale(path.native, run); });
        }();
        return optional_str_result(take_outcome(outcome, bound.get(0)));
    });
}

// Implements _compression(path), how the dump is stored, for the command line.
PyObject* py_compression(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments bound = bind_arguments(compression_signature, args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path(0);
            return run_unlocked(
                [&](const ops::RunOptions&, UnlockedCall&) { return ops::file_compression(path.native); });
        }();
        return optional_str_result(take_outcome(outcome, bound.get(0)));
    });
}

// Returns f as the function pointer type of a method record.
template <class F>
PyCFunction as_method(F* f) {
    // Casting through a function type without parameters keeps the compiler
    // from warning about the differing signatures.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The method records of the functions, in the order they are added.
PyMethodDef functions[] = {
    {"list_signals", as_method(&py_list_signals), METH_VARARGS | METH_KEYWORDS, list_signals_doc},
    {"metadata", as_method(&py_metadata), METH_VARARGS | METH_KEYWORDS, metadata_doc},
    {"extract", as_method(&py_extract), METH_VARARGS | METH_KEYWORDS, extract_doc},
    {"toggles", as_method(&py_toggles), METH_VARARGS | METH_KEYWORDS, toggles_doc},
    {"find", as_method(&py_find), METH_VARARGS | METH_KEYWORDS, find_doc},
    {"compare", as_method(&py_compare), METH_VARARGS | METH_KEYWORDS, compare_doc},
    {"signal_info", as_method(&py_signal_info), METH_VARARGS | METH_KEYWORDS, signal_info_doc},
    {"extract_table", as_method(&py_extract_table), METH_VARARGS | METH_KEYWORDS, extract_table_doc},
    {"sample", as_method(&py_sample), METH_VARARGS | METH_KEYWORDS, sample_doc},
};

// The private helpers of the command line and the farm: not listed in __all__.
PyMethodDef private_functions[] = {
    {"_timescale", as_method(&py_timescale), METH_VARARGS | METH_KEYWORDS, timescale_doc},
    {"_compression", as_method(&py_compression), METH_VARARGS | METH_KEYWORDS, compression_doc},
    {"_compare", as_method(&py_compare_ends), METH_VARARGS | METH_KEYWORDS, compare_ends_doc},
    {"_extract_batches", as_method(&py_extract_batches), METH_VARARGS | METH_KEYWORDS, extract_batches_doc},
};

// The module definition: no methods of its own, no state.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "wavescan",  // m_name
    "",          // m_doc
    0,           // m_size
    nullptr,     // m_methods
    nullptr,     // m_slots
    nullptr,     // m_traverse
    nullptr,     // m_clear
    nullptr,     // m_free
};

// The module created by the first initialisation in this process.
PyObject* initialised_module = nullptr;

// Appends name to the module's __all__ list, creating the list if missing.
void append_to_all(const PyRef& module, const char* name) {
    PyRef all;
    if (PyObject* existing = PyObject_GetAttrString(module.get(), "__all__")) {
        all = PyRef::steal(existing);
    } else {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python_error();
        PyErr_Clear();
        all = checked(PyList_New(0));
        if (PyObject_SetAttrString(module.get(), "__all__", all.get()) < 0) throw_python_error();
    }
    const PyRef text = checked(PyUnicode_FromString(name));
    if (PyList_Append(all.get(), text.get()) < 0) throw_python_error();
}

// Creates the module object and adds the six functions and __all__.
PyRef create_module() {
    if (initialised_module) {
        PyErr_SetString(PyExc_ImportError,
                         "wavescan may be initialised only once per interpreter process");
        throw PythonError{};
    }
    PyRef module = checked(PyModule_Create(&module_definition));
    const PyRef module_name = checked(PyModule_GetNameObject(module.get()));
    for (PyMethodDef& definition : functions) {
        const PyRef function = checked(PyCFunction_NewEx(&definition, module.get(), module_name.get()));
        append_to_all(module, definition.ml_name);
        if (PyModule_AddObjectRef(module.get(), definition.ml_name, function.get()) < 0) {
            throw_python_error();
        }
    }
    for (PyMethodDef& definition : private_functions) {
        const PyRef helper = checked(PyCFunction_NewEx(&definition, module.get(), module_name.get()));
        if (PyModule_AddObjectRef(module.get(), definition.ml_name, helper.get()) < 0) throw_python_error();
    }
    if (PyModule_AddStringConstant(module.get(), "__version__", WAVESCAN_VERSION) < 0) throw_python_error();
    add_file_error_types(module);
    add_table_type(module);
    initialised_module = module.new_ref().release();
    return module;
}

}  // namespace

}  // namespace wavescan::lib

PyMODINIT_FUNC PyInit_wavescan(void) {
    return wavescan::lib::guarded([] { return wavescan::lib::create_module(); });
}
