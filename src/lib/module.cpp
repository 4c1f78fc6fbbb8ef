// The wavescan module: its six functions and its initialisation.
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/binding.hpp"
#include "lib/declarations.hpp"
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

// Returns the operation's value, or raises its error as RuntimeError (for a
// file that cannot be opened, one naming path, the path object given).
template <class T>
T take_outcome(ops::OpResult<T>& outcome, PyObject* path) {
    if (!outcome) raise_app_error(outcome.error(), path);
    return outcome.take();
}

// Implements a function of (path) or (path, filter=None) as Decl declares
// it: runs op(path, [filter,] run) with the lock released and converts its
// value with convert.
template <const FunctionDecl& Decl, class Op, class Convert>
PyObject* run_on_path(PyObject* args, PyObject* kwargs, Op op, Convert convert) {
    return guarded([&] {
        const BoundArguments<Decl> bound(args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path("path");
            if constexpr (Decl.parameters.size() == 1) {
                return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) { return op(path.native, run); });
            } else {
                const std::optional<std::string> filter = bound.optional_text("filter");
                return run_unlocked(
                    [&](const ops::RunOptions& run, UnlockedCall&) { return op(path.native, filter, run); });
            }
        }();
        return convert(take_outcome(outcome, bound.get("path")));
    });
}

// Implements list_signals.
PyObject* py_list_signals(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_on_path<declared::list_signals>(
        args, kwargs, [](const auto&... in) { return ops::list_signals(in...); }, &list_signals_result);
}

// Implements signal_info.
PyObject* py_signal_info(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_on_path<declared::signal_info>(
        args, kwargs, [](const auto&... in) { return ops::signal_info(in...); }, &signal_info_result);
}

// Implements metadata.
PyObject* py_metadata(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_on_path<declared::metadata>(
        args, kwargs, [](const auto&... in) { return ops::metadata(in...); }, &metadata_result);
}

// Implements extract. Rows become dicts
// a batch at a time while the scan goes on; a failure drops them all.
PyObject* py_extract(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments<declared::extract> bound(args, kwargs);
        const PathArgument path = bound.path("path");
        const std::vector<std::string> signals = bound.text_list("signals");
        const ops::TimeBounds window{bound.optional_unsigned("start"), bound.optional_unsigned("end")};
        const bool initial = bound.flag("initial");
        ExtractBuilder builder(signals, initial);
        auto done = run_unlocked([&](const ops::RunOptions& run, UnlockedCall& call) {
            builder.unlocked_by(call);
            return ops::extract_each(path.native, signals, window, builder, run, initial);
        });
        if (!done) raise_app_error(done.error(), bound.get("path"));
        const GcPause pause;
        return builder.finish();
    });
}

// Implements toggles.
PyObject* py_toggles(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments<declared::toggles> bound(args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path("path");
            const std::vector<std::string> signals = bound.text_list("signals");
            const ops::TimeBounds window{bound.optional_unsigned("start"), bound.optional_unsigned("end")};
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::toggles(path.native, signals, window, run);
            });
        }();
        return toggles_result(take_outcome(outcome, bound.get("path")));
    });
}

// Implements find.
PyObject* py_find(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&] {
        const BoundArguments<declared::find> bound(args, kwargs);
        auto outcome = [&] {
            const PathArgument path = bound.path("path");
            const std::string signal = bound.text("signal");
            const std::string value = bound.text("value");
            const std::uint64_t occurrence = bound.number("occurrence");
            const ops::TimeBounds window{bound.optional_unsigned("start"), bound.optional_unsigned("end")};
            // A malformed Verilog literal is a bad argument, told before any file is opened.
            if (auto target = ops::FindTarget::parse(value); !target) raise_value_error(target.error());
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::find(path.native, signal, value, occurrence, window, run);
            });
        }();
        return find_result(take_outcome(outcome, bound.get("path")));
    });
}

// Runs compare as Decl binds args and kwargs; with_ends adds the keys
// "end_time1" and "end_time2": the last time of each dump, or None for a
// dump that goes on past the window's end; and "timescale1" and
// "timescale2", each header's timescale or None.
template <const FunctionDecl& Decl>
PyObject* run_compare(PyObject* args, PyObject* kwargs, bool with_ends) {
    return guarded([&] {
        const BoundArguments<Decl> bound(args, kwargs);
        PyRef file1_text;
        PyRef file2_text;
        auto outcome = [&] {
            const PathArgument file1 = bound.path("file1");
            const PathArgument file2 = bound.path("file2");
            ops::CompareOptions options;
            options.max_mismatches = bound.optional_unsigned("max_mismatches");
            options.signals = bound.optional_text_list("signals").value_or(std::vector<std::string>{});
            options.ignore_unknown = bound.flag("ignore_unknown");
            options.window.start = bound.optional_unsigned("start");
            options.window.end = bound.optional_unsigned("end");
            file1_text = path_text(file1);
            file2_text = path_text(file2);
            return run_unlocked([&](const ops::RunOptions& run, UnlockedCall&) {
                return ops::compare(file1.native, file2.native, options, run);
            });
        }();
        if (!outcome) {
            const std::uint8_t file = outcome.error().file();
            raise_app_error(outcome.error(), file == 1 ? bound.get("file1") : file == 2 ? bound.get("file2") : nullptr);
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

// Implements compare.
PyObject* py_compare(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_compare<declared::compare>(args, kwargs, false);
}

// Implements _compare, compare with the ends of both dumps.
PyObject* py_compare_ends(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_compare<declared::compare_ends>(args, kwargs, true);
}

// Implements _timescale, the header's timescale for the command line.
PyObject* py_timescale(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_on_path<declared::timescale>(
        args, kwargs, [](const auto&... in) { return ops::header_timescale(in...); }, &optional_str_result);
}

// Implements _compression, how the dump is stored, for the command line.
PyObject* py_compression(PyObject*, PyObject* args, PyObject* kwargs) {
    return run_on_path<declared::compression>(
        args, kwargs, [](const std::string& path, const auto&) { return ops::file_compression(path); },
        &optional_str_result);
}

// The method records of the functions, in the order they are added.
PyMethodDef functions[] = {
    method_record<declared::list_signals>(&py_list_signals),
    method_record<declared::metadata>(&py_metadata),
    method_record<declared::extract>(&py_extract),
    method_record<declared::toggles>(&py_toggles),
    method_record<declared::find>(&py_find),
    method_record<declared::compare>(&py_compare),
    method_record<declared::signal_info>(&py_signal_info),
    method_record<declared::extract_table>(&py_extract_table),
    method_record<declared::sample>(&py_sample),
};

// The private helpers of the command line and the farm: not listed in __all__.
PyMethodDef private_functions[] = {
    method_record<declared::timescale>(&py_timescale),
    method_record<declared::compression>(&py_compression),
    method_record<declared::compare_ends>(&py_compare_ends),
    method_record<declared::extract_batches>(&py_extract_batches),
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
