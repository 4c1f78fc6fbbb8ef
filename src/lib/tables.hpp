// The functions that give tables: extract_table and sample, whose results
// hand their rows over as Arrow C streams (__arrow_c_stream__).
#pragma once

#include <Python.h>

#include "lib/pyref.hpp"

namespace wavescan::lib {

// Creates the type of the tables extract_table and sample return and adds
// it to the module as Table; called once, when the module is created.
void add_table_type(const PyRef& module);

// Implements extract_table(path, signals, start=None, end=None).
PyObject* py_extract_table(PyObject* self, PyObject* args, PyObject* kwargs);

// Implements _extract_batches(path, signals, start=None, end=None), the
// command line's iterator over extract_table's batches: each a tuple
// (names, indices, times, values) of lists, the names one list for every
// batch; a failure of the body raises as extract raises it.
PyObject* py_extract_batches(PyObject* self, PyObject* args, PyObject* kwargs);

// Implements sample(path, signals, clock, *, edge="rising", start=None,
// end=None, at_step_end=False).
PyObject* py_sample(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace wavescan::lib
