// The Python boundary, run inside an embedded interpreter: how C++ failures
// become Python exceptions.
#include <Python.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <string>

#include "lib/errors.hpp"

namespace {

using wavescan::lib::guarded;
using wavescan::lib::PyRef;

// Starts the interpreter once for the whole binary.
class Interpreter : public ::testing::Environment {
public:
    // Passing 0 leaves Python's signal handlers uninstalled, so an interrupt still stops the test
    // binary in the usual way.
    void SetUp() override { Py_InitializeEx(0); }
    void TearDown() override { Py_FinalizeEx(); }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the object and deletes it, so nothing here may.
const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// The pending exception's type name, base names and str(), cleared after.
struct Pending {
    std::string type;
    std::string bases;
    std::string text;
    // Also false when nothing was pending, so a test that expects false must check type as well.
    bool is_exception = false;
};

// Takes the pending exception, normalised; null when none is pending.
PyObject* take_raised() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    // Fetching clears the interpreter's error indicator and hands over owned references, which is
    // why each one is released or returned below.
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return nullptr;
    // Until normalised, value may be null or a bare argument rather than an exception instance,
    // and take_pending reads its type with Py_TYPE.
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    // The caller owns this reference and must release it.
    return value;
}

std::string str_of(PyObject* o) {
    PyObject* s = PyObject_Str(o);
    // The UTF-8 buffer belongs to s, so it is copied into r before s is released.
    std::string r = s ? PyUnicode_AsUTF8(s) : "<no str>";
    Py_XDECREF(s);
    return r;
}

Pending take_pending() {
    Pending p;
    PyObject* error = take_raised();
    if (!error) return p;
    // A borrowed reference, kept alive by error, so it is not released with the others.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(error));
    PyObject* name = PyObject_GetAttrString(type, "__name__");
    PyObject* bases = PyObject_GetAttrString(type, "__bases__");
    p.type = str_of(name);
    p.bases = str_of(bases);
    p.text = str_of(error);
    // The call returns 1, 0 or -1 for a failure; comparing with 1 keeps a failure from counting as
    // true.
    p.is_exception = PyObject_IsInstance(error, PyExc_Exception) == 1;
    Py_XDECREF(name);
    Py_XDECREF(bases);
    Py_DECREF(error);
    return p;
}

TEST(Boundary, InternalFailureDerivesDirectlyFromBaseException) {
    PyObject* result = guarded([]() -> PyRef { throw wavescan::support::InternalFailure("boom"); });
    EXPECT_EQ(result, nullptr);
    const Pending p = take_pending();
    EXPECT_EQ(p.type, "InternalFailure");
    // This is how Python prints a tuple of one element, so it also proves that there is no second
    // base.
    EXPECT_EQ(p.bases, "(<class 'BaseException'>,)");
    EXPECT_EQ(p.text, "boom");
    // A Python handler written as "except Exception" therefore does not catch it.
    EXPECT_FALSE(p.is_exception);
}

TEST(Boundary, InternalFailureTypeIsCreatedOnce) {
    (void)guarded([]() -> PyRef { throw wavescan::support::InternalFailure("one"); });
    // Taken before the second failure is raised, so that each call starts with no exception
    // pending.
    PyObject* first = take_raised();
    (void)guarded([]() -> PyRef { throw wavescan::support::InternalFailure("two"); });
    PyObject* second = take_raised();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Compares addresses. Both instances are still held here, so neither type can have been freed
    // and its address reused.
    EXPECT_EQ(Py_TYPE(first), Py_TYPE(second));
    Py_DECREF(first);
    Py_DECREF(second);
}

TEST(Boundary, OtherCppExceptionsAreInternalFailuresToo) {
    (void)guarded([]() -> PyRef { throw std::out_of_range("index 7"); });
    const Pending p = take_pending();
    EXPECT_EQ(p.type, "InternalFailure");
    EXPECT_EQ(p.text, "index 7");
}

TEST(Boundary, AppErrorIsRuntimeErrorWithItsMessage) {
    (void)guarded([]() -> PyRef { wavescan::lib::raise_app_error(wavescan::support::AppError::invalid_occurrence()); });
    const Pending p = take_pending();
    EXPECT_EQ(p.type, "RuntimeError");
    EXPECT_EQ(p.text, "occurrence must be >= 1");
}

// Running out of memory, in C++ or inside the interpreter, reaches Python
// as MemoryError; any other failure to create an object is internal.
struct MemoryCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    std::function<PyRef()> body;
    std::string type;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class BoundaryMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(BoundaryMemory, RaisedAs) {
    const MemoryCase& c = GetParam();
    EXPECT_EQ(guarded([&] { return c.body(); }), nullptr);
    const Pending p = take_pending();
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BoundaryMemory,
    testing::Values(
        MemoryCase{"bad_alloc", []() -> PyRef { throw std::bad_alloc(); }, "MemoryError", ""},
        MemoryCase{"bad_array_new_length", []() -> PyRef { throw std::bad_array_new_length(); }, "MemoryError", ""},
        MemoryCase{"interpreter_out_of_memory",
                   []() -> PyRef {
                       // Leaves MemoryError pending, then passes null on as a failed API call
                       // would.
                       PyErr_NoMemory();
                       return wavescan::lib::created(nullptr);
                   },
                   "MemoryError", ""},
        MemoryCase{"interpreter_other_failure",
                   []() -> PyRef {
                       // The pending ValueError must not get through: neither its type nor "odd"
                       // appears in the expected result.
                       PyErr_SetString(PyExc_ValueError, "odd");
                       return wavescan::lib::created(nullptr);
                   },
                   "InternalFailure", "Python API call failed"}),
    [](const testing::TestParamInfo<MemoryCase>& param) { return param.param.name; });

}  // namespace
