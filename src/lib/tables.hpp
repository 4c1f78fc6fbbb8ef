// The functions that give tables: extract_table and sample, whose results
// hand their rows over as Arrow C streams (__arrow_c_stream__).
#pragma once

#include <Python.h>

#include "lib/pyref.hpp"

namespace wavescan::lib {

// Creates the type of the tables extract_table and sample return and adds
// it to the module as Table; called once, when the module is created.
void add_table_type(const PyRef& module);

// Implements extract_table.
PyObject* py_extract_table(PyObject* self, PyObject* args, PyObject* kwargs);

// Implements _extract_batches, the command line's iterator over
// extract_table's batches; a failure of the body raises as extract raises it.
PyObject* py_extract_batches(PyObject* self, PyObject* args, PyObject* kwargs);

// Implements sample.
PyObject* py_sample(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace wavescan::lib
