#include "lib/file_errors.hpp"

#include <array>
#include <cerrno>
#include <cstddef>

#include "lib/errors.hpp"

namespace wavescan::lib {

namespace {

// Returns str(self) as RuntimeError gives it: the message alone, not the
// "[Errno n] ..." form OSError would build from errno and filename.
PyObject* file_error_str(PyObject* self) {
    return guarded([&] {
        return checked(PyObject_CallMethod(PyExc_BaseException, "__str__", "O", self));
    });
}

// Returns the pickling recipe: the class called with the message, then
// errno, strerror, filename and the instance's own attributes restored.
// OSError's own recipe would drop them, its arguments being the message only.
PyObject* file_error_reduce(PyObject* self, PyObject*) {
    return guarded([&] {
        const PyRef type = checked(PyObject_Type(self));
        const PyRef args = checked(PyObject_GetAttrString(self, "args"));
        const PyRef attributes = checked(PyObject_GetAttrString(self, "__dict__"));
        const PyRef state = checked(PyDict_Copy(attributes.get()));
        for (const char* name : {"errno", "strerror", "filename"}) {
            const PyRef value = checked(PyObject_GetAttrString(self, name));
            if (PyDict_SetItemString(state.get(), name, value.get()) < 0) throw_python_error();
        }
        return checked(PyTuple_Pack(3, type.get(), args.get(), state.get()));
    });
}

PyMethodDef file_error_methods[] = {
    {"__reduce__", file_error_reduce, METH_NOARGS, "Return the state for pickling."},
    {nullptr, nullptr, 0, nullptr},
};

// One of the classes: its qualified name, its OSError base, its doc and the
// operating-system error codes it stands for.
struct FileErrorKind {
    const char* name;  // kept by the class: it must outlive it
    PyObject* const* os_base;
    const char* doc;
    std::array<int, 2> codes;
    PyObject* type = nullptr;  // created once and kept for the process, as the module is
};

FileErrorKind kinds[] = {
    {"wavescan.FileNotFoundError", &PyExc_FileNotFoundError,
     "A VCD file does not exist. Both RuntimeError and FileNotFoundError.", {ENOENT, ENOENT}},
    {"wavescan.PermissionError", &PyExc_PermissionError,
     "A VCD file may not be read. Both RuntimeError and PermissionError.", {EACCES, EPERM}},
    {"wavescan.IsADirectoryError", &PyExc_IsADirectoryError,
     "A VCD path names a directory. Both RuntimeError and IsADirectoryError.", {EISDIR, EISDIR}},
    {"wavescan.NotADirectoryError", &PyExc_NotADirectoryError,
     "A VCD path goes through a file as if it were a directory. Both RuntimeError and NotADirectoryError.",
     {ENOTDIR, ENOTDIR}},
};

// The length of "wavescan.", which the class names start with.
constexpr std::size_t module_prefix = sizeof "wavescan." - 1;

// Returns the class created for kind.
PyRef create_type(FileErrorKind& kind) {
    PyType_Slot slots[] = {
        {Py_tp_str, reinterpret_cast<void*>(&file_error_str)},
        {Py_tp_methods, file_error_methods},
        {Py_tp_doc, const_cast<char*>(kind.doc)},
        {0, nullptr},
    };
    PyType_Spec type_shape = {kind.name, 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    const PyRef bases = checked(PyTuple_Pack(2, PyExc_RuntimeError, *kind.os_base));
    return checked(PyType_FromSpecWithBases(&type_shape, bases.get()));
}

}  // namespace

void add_file_error_types(const PyRef& module) {
    for (FileErrorKind& kind : kinds) {
        if (!kind.type) kind.type = create_type(kind).release();
        if (PyModule_AddObjectRef(module.get(), kind.name + module_prefix, kind.type) < 0) {
            throw_python_error();
        }
    }
}

PyObject* file_error_type(int os_code) noexcept {
    for (const FileErrorKind& kind : kinds) {
        if (os_code != 0 && (kind.codes[0] == os_code || kind.codes[1] == os_code)) return kind.type;
    }
    return nullptr;
}

}  // namespace wavescan::lib
