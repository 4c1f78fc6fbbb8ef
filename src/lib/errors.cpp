#include "lib/errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/file_errors.hpp"

namespace wavescan::lib {

namespace {

constexpr std::string_view generic_internal_failure = "internal failure without a message";

// The InternalFailure type, created on first use and kept for the process.
PyObject* internal_failure_type = nullptr;

// Returns the InternalFailure type, creating it on first use.
PyObject* internal_failure() {
    if (!internal_failure_type) {
        internal_failure_type = PyErr_NewExceptionWithDoc(
            "wavescan.InternalFailure", "Raised when wavescan meets a broken internal invariant.",
            PyExc_BaseException, nullptr);
        if (!internal_failure_type) throw_python_error();
    }
    return internal_failure_type;
}

// Returns a str decoded from UTF-8, replacing undecodable bytes.
PyRef message_text(std::string_view message) {
    return created(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                        "replace"));
}

}  // namespace

void throw_python_error() {
    if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    throw PythonError{};
}

PyRef checked(PyObject* p) {
    if (!p) throw_python_error();
    return PyRef::steal(p);
}

void fail_api_call() {
    // Running out of memory is no broken invariant: the caller sees it as it is.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw PythonError{};
    if (PyErr_Occurred()) PyErr_Print();
    support::fail_internal("Python API call failed");
}

PyRef created(PyObject* p) {
    if (!p) fail_api_call();
    return PyRef::steal(p);
}

PyRef take_pending_exception() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // The fetch-and-normalise pair is the only way to take an exception
    // object that every interpreter of the stable ABI offers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
#pragma GCC diagnostic pop
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_value = PyRef::steal(value);
    PyRef owned_traceback = PyRef::steal(traceback);
    if (owned_value && owned_traceback) {
        PyException_SetTraceback(owned_value.get(), owned_traceback.get());
    }
    return owned_value;
}

void raise_type_error(std::string_view message) {
    PyRef text = message_text(message);
    PyErr_SetObject(PyExc_TypeError, text.get());
    throw PythonError{};
}

void raise_value_error(std::string_view message) {
    PyRef text = message_text(message);
    PyErr_SetObject(PyExc_ValueError, text.get());
    throw PythonError{};
}

void raise_app_error(const support::AppError& error, PyObject* filename) {
    PyRef text = message_text(error.message());
    const int code = error.io_error() ? error.io_error()->os_code() : 0;
    PyObject* file_error = file_error_type(code);
    if (!file_error) {
        if (!filename && error.file_line() == 0) {
            PyErr_SetObject(PyExc_RuntimeError, text.get());
            throw PythonError{};
        }
        const PyRef exception = checked(PyObject_CallFunctionObjArgs(PyExc_RuntimeError, text.get(), nullptr));
        // The error names the file it concerns, as the file errors do, and
        // the line of the file its message names.
        if (filename && PyObject_SetAttrString(exception.get(), "filename", filename) < 0) throw_python_error();
        if (error.file_line() != 0) {
            const PyRef file_line = checked(PyLong_FromUnsignedLongLong(error.file_line()));
            if (PyObject_SetAttrString(exception.get(), "file_line", file_line.get()) < 0) throw_python_error();
        }
        if (error.kind() == support::AppError::Kind::Syntax && error.line() != 0) {
            const PyRef body_line = checked(PyLong_FromUnsignedLongLong(error.line()));
            if (PyObject_SetAttrString(exception.get(), "body_line", body_line.get()) < 0) throw_python_error();
        }
        PyErr_SetObject(PyExc_RuntimeError, exception.get());
        throw PythonError{};
    }
    const PyRef exception = checked(PyObject_CallFunctionObjArgs(file_error, text.get(), nullptr));
    const PyRef number = checked(PyLong_FromLong(code));
    char buffer[256];
    // GNU strerror_r returns the text, possibly not in buffer; os.strerror
    // decodes the C library's text the same way.
    const char* text_of_code = strerror_r(code, buffer, sizeof buffer);
    const PyRef description = checked(PyUnicode_DecodeLocale(text_of_code, "surrogateescape"));
    if (PyObject_SetAttrString(exception.get(), "errno", number.get()) < 0 ||
        PyObject_SetAttrString(exception.get(), "strerror", description.get()) < 0 ||
        PyObject_SetAttrString(exception.get(), "filename", filename ? filename : Py_None) < 0) {
        throw_python_error();
    }
    PyErr_SetObject(file_error, exception.get());
    throw PythonError{};
}

void raise_internal_failure(std::string_view message) {
    if (message.empty()) message = generic_internal_failure;
    std::string report = "wavescan: internal failure: ";
    report.append(message);
    report.push_back('\n');
    std::fputs(report.c_str(), stderr);
    std::fflush(stderr);
    PyObject* type = nullptr;
    try {
        type = internal_failure();
    } catch (const PythonError&) {
        return;  // the interpreter's own error stays pending
    }
    PyRef text = message_text(message);
    PyErr_SetObject(type, text.get());
}

void abort_on_escaped_failure() noexcept {
    std::fputs("wavescan: a failure escaped the error boundary; aborting\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace wavescan::lib
