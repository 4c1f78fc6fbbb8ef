// How failures cross from C++ into Python: pending exceptions, application
// errors, internal failures, and the boundary every module function runs in.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <string_view>

#include "lib/pyref.hpp"
#include "support/app_error.hpp"
#include "support/internal_failure.hpp"
#include "support/thread_exceptions.hpp"

namespace wavescan::lib {

// Thrown once a Python exception is pending; the boundary returns null for it.
struct PythonError {};

// Throws PythonError, first setting SystemError when no exception is pending.
[[noreturn]] void throw_python_error();

// Returns p as an owned reference; throws PythonError when p is null.
PyRef checked(PyObject* p);

// Handles the interpreter's failure to create a result object: a pending
// MemoryError is raised as it is; any other error is printed and the call
// fails internally.
[[noreturn]] void fail_api_call();

// Returns p as an owned reference; fails through fail_api_call when p is null.
PyRef created(PyObject* p);

// Removes the pending exception and returns it normalised, its traceback attached.
PyRef take_pending_exception();

// Sets a TypeError with the UTF-8 message and throws PythonError.
[[noreturn]] void raise_type_error(std::string_view message);

// Raises ValueError with the message.
[[noreturn]] void raise_value_error(std::string_view message);

// Sets a RuntimeError carrying the error's message, and filename (the path
// object of the file it concerns, as the caller gave it) when filename is
// not null, and throws PythonError. An error whose message names a line
// also carries file_line, that line counted in the file, and a body's
// syntax error body_line, the line its message names (counted from the
// start of the body). A file that cannot be opened raises the
// class of file_errors.hpp for its error code instead, with errno, strerror
// and filename (None when filename is null) set.
[[noreturn]] void raise_app_error(const support::AppError& error, PyObject* filename = nullptr);

// Sets the InternalFailure exception with message (or a generic text when
// empty) and reports it on the standard error stream.
void raise_internal_failure(std::string_view message);

// Ends the process after reporting that a failure escaped the boundary.
[[noreturn]] void abort_on_escaped_failure() noexcept;

// Runs body, which returns a PyRef, and hands its object to the interpreter.
// A Python error, an internal failure or an allocation failure (as
// MemoryError) becomes a pending Python exception and a null return; what
// body built is released on the way out.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    support::prepare_thread_for_exceptions();
    try {
        try {
            return body().release();
        } catch (const PythonError&) {
            return nullptr;
        } catch (const support::InternalFailure& failure) {
            raise_internal_failure(failure.message());
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::exception& e) {
            raise_internal_failure(e.what());
        } catch (...) {
            raise_internal_failure({});
        }
    } catch (const PythonError&) {
        // Raising the failure itself failed; the interpreter's error is pending.
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        abort_on_escaped_failure();
    }
    return nullptr;
}

}  // namespace wavescan::lib
