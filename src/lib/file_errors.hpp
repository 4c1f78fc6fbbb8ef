// The exceptions raised for a file that cannot be opened: each is both
// RuntimeError and the matching OSError subclass.
#pragma once

#include <Python.h>

#include "lib/pyref.hpp"

namespace wavescan::lib {

// Creates the four exception classes and adds them to module as attributes
// (FileNotFoundError, PermissionError, IsADirectoryError,
// NotADirectoryError), so that their instances can be pickled by name.
void add_file_error_types(const PyRef& module);

// Returns the class for the operating-system error code, or null when the
// code has none or the classes were not created.
PyObject* file_error_type(int os_code) noexcept;

}  // namespace wavescan::lib
