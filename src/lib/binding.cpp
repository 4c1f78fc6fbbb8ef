#include "lib/binding.hpp"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "lib/errors.hpp"

namespace wavescan::lib {

namespace {

static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));

// The most strings a sequence's reported size reserves room for up front.
constexpr Py_ssize_t max_reserved_items = 1 << 16;

// Returns the display name of the function: its name and "()".
std::string display_name(const FunctionDecl& decl) {
    return std::string(decl.name) + "()";
}

// Returns "was" for one argument, "were" otherwise.
const char* was_or_were(std::size_t count) { return count == 1 ? "was" : "were"; }

// Sets the too-many-positionals TypeError and throws.
[[noreturn]] void raise_too_many_positional(const FunctionDecl& decl, std::size_t given) {
    std::string message = display_name(decl);
    if (decl.required_positional == decl.positional) {
        message += " takes " + std::to_string(decl.positional);
    } else {
        message += " takes from " + std::to_string(decl.required_positional) + " to " +
                   std::to_string(decl.positional);
    }
    message += " positional arguments but " + std::to_string(given) + " " + was_or_were(given) +
               " given";
    raise_type_error(message);
}

// Sets the missing-arguments TypeError listing names and throws.
[[noreturn]] void raise_missing(const FunctionDecl& decl, const char* kind,
                                const std::vector<const char*>& names) {
    std::string message = display_name(decl) + " missing " + std::to_string(names.size()) +
                          " required " + kind + " " +
                          (names.size() == 1 ? "argument" : "arguments") + ": ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) message += ',';
            message += i + 1 == names.size() ? " and " : " ";
        }
        message += '\'';
        message += names[i];
        message += '\'';
    }
    raise_type_error(message);
}

// Sets a TypeError with a message formatted by the interpreter and throws.
[[noreturn]] void raise_formatted_type_error(PyRef message) {
    PyErr_SetObject(PyExc_TypeError, message.get());
    throw PythonError{};
}

// Sets the unexpected-keyword TypeError for key and throws.
[[noreturn]] void raise_unexpected_keyword(const FunctionDecl& decl, PyObject* key) {
    raise_formatted_type_error(
        checked(PyUnicode_FromFormat("%s() got an unexpected keyword argument '%U'", decl.name, key)));
}

// Sets the multiple-values TypeError for the parameter name and throws.
[[noreturn]] void raise_multiple_values(const FunctionDecl& decl, const char* name) {
    raise_type_error(display_name(decl) + " got multiple values for argument '" + name + "'");
}

// Returns the index of the parameter called key, or -1 when there is none.
std::ptrdiff_t index_of_keyword(const FunctionDecl& decl, PyObject* key) {
    for (std::size_t i = 0; i < decl.parameters.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, decl.parameters[i].name) == 0) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

// Sets "'<type qualname>' object cannot be converted to '<target>'" as a
// TypeError and throws.
[[noreturn]] void raise_conversion_error(PyObject* obj, const char* target) {
    PyRef type = checked(PyObject_Type(obj));
    PyRef qualname = checked(PyObject_GetAttrString(type.get(), "__qualname__"));
    raise_formatted_type_error(checked(PyUnicode_FromFormat(
        "'%S' object cannot be converted to '%s'", qualname.get(), target)));
}

// Returns whether the attribute attr of obj is a str equal to one of texts.
bool attribute_is(PyObject* obj, const char* attr, std::initializer_list<const char*> texts) {
    PyObject* value = PyObject_GetAttrString(obj, attr);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    PyRef owned = PyRef::steal(value);
    if (!PyUnicode_Check(value)) return false;
    return std::any_of(texts.begin(), texts.end(), [&](const char* text) {
        return PyUnicode_CompareWithASCIIString(value, text) == 0;
    });
}

// Returns whether obj is a bool scalar of numpy, recognised by its type's
// module and name so that numpy need not be imported.
bool is_numpy_bool(PyObject* obj) {
    PyRef type = checked(PyObject_Type(obj));
    return attribute_is(type.get(), "__module__", {"numpy"}) &&
           attribute_is(type.get(), "__name__", {"bool_", "bool"});
}

// Returns whether obj's type defines __fspath__, as os.PathLike objects do.
bool has_fspath(PyObject* obj) {
    const PyRef type = checked(PyObject_Type(obj));
    return PyObject_HasAttrString(type.get(), "__fspath__") == 1;
}

}  // namespace

void bind_arguments(const FunctionDecl& decl, PyObject* args, PyObject* kwargs, std::span<PyRef> bound) {
    const Py_ssize_t given_size = PyTuple_Size(args);
    if (given_size < 0) throw_python_error();
    const auto given = static_cast<std::size_t>(given_size);
    if (given > decl.positional) raise_too_many_positional(decl, given);
    for (std::size_t i = 0; i < given; ++i) {
        bound[i] = PyRef::borrow(PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)));
        if (!bound[i]) throw_python_error();
    }

    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) raise_type_error("keywords must be strings");
            const std::ptrdiff_t at = index_of_keyword(decl, key);
            if (at < 0) raise_unexpected_keyword(decl, key);
            const auto index = static_cast<std::size_t>(at);
            if (bound[index]) raise_multiple_values(decl, decl.parameters[index].name);
            bound[index] = PyRef::borrow(value);
        }
    }

    for (const bool keywords : {false, true}) {
        std::vector<const char*> missing;
        for (std::size_t i = keywords ? decl.positional : 0; i < decl.parameters.size(); ++i) {
            if (decl.parameters[i].keyword_only != keywords) break;
            if (!decl.parameters[i].default_text && !bound[i]) missing.push_back(decl.parameters[i].name);
        }
        if (!missing.empty()) raise_missing(decl, keywords ? "keyword" : "positional", missing);
    }
}

void prefix_type_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyRef cause = take_pending_exception();
    PyRef cause_text = checked(PyObject_Str(cause.get()));
    PyRef message = checked(PyUnicode_FromFormat("argument '%s': %U", name, cause_text.get()));
    PyRef error = checked(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    PyException_SetCause(error.get(), cause.release());  // steals the cause
    PyErr_SetObject(PyExc_TypeError, error.get());
}

std::string to_text(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise_conversion_error(obj, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!data) throw_python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

PathArgument to_path(PyObject* obj) {
    // Objects open() refuses keep the message every text parameter gives.
    if (!PyUnicode_Check(obj) && !PyBytes_Check(obj) && !has_fspath(obj)) raise_conversion_error(obj, "str");
    PathArgument path;
    path.fspath = checked(PyOS_FSPath(obj));
    PyObject* encoded = nullptr;
    // Encodes a str as os.fsencode does and refuses a NUL byte, as open() does.
    if (PyUnicode_FSConverter(path.fspath.get(), &encoded) == 0) throw_python_error();
    const PyRef bytes = PyRef::steal(encoded);
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) throw_python_error();
    path.native.assign(data, static_cast<std::size_t>(size));
    return path;
}

PyRef path_text(const PathArgument& path) {
    PyObject* fspath = path.fspath.get();
    if (PyBytes_Check(fspath)) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(fspath, &data, &size) < 0) throw_python_error();
        return checked(PyUnicode_DecodeFSDefaultAndSize(data, size));
    }
    // A str subclass becomes a plain str, as every str of a result is.
    return checked(PyUnicode_FromObject(fspath));
}

std::vector<std::string> to_text_list(PyObject* obj) {
    if (PyUnicode_Check(obj)) raise_type_error("a str cannot be converted to a list of strings");
    if (!PySequence_Check(obj)) raise_conversion_error(obj, "Sequence");
    std::vector<std::string> texts;
    // The size only sizes the first allocation; a failing size is ignored.
    const Py_ssize_t size = PySequence_Size(obj);
    if (size < 0) {
        PyErr_Clear();
    } else {
        texts.reserve(static_cast<std::size_t>(std::min(size, max_reserved_items)));
    }
    PyRef iterator = checked(PyObject_GetIter(obj));
    while (PyObject* next = PyIter_Next(iterator.get())) {
        PyRef item = PyRef::steal(next);
        if (!PyUnicode_Check(next)) raise_conversion_error(next, "str");
        texts.push_back(to_text(next));
    }
    if (PyErr_Occurred()) throw PythonError{};
    return texts;
}

std::uint64_t to_unsigned(PyObject* obj) {
    unsigned long long value = 0;
    if (PyLong_Check(obj)) {
        value = PyLong_AsUnsignedLongLong(obj);
    } else {
        PyRef index = checked(PyNumber_Index(obj));
        value = PyLong_AsUnsignedLongLong(index.get());
    }
    if (value == ULLONG_MAX && PyErr_Occurred()) throw PythonError{};
    return value;
}

bool to_flag(PyObject* obj) {
    if (PyBool_Check(obj)) return obj == Py_True;
    if (is_numpy_bool(obj)) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) throw_python_error();
        return truth != 0;
    }
    raise_conversion_error(obj, "bool");
}

}  // namespace wavescan::lib
