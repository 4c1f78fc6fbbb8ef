// An owning handle for one strong reference to a Python object.
#pragma once

#include <Python.h>

#include <utility>

namespace wavescan::lib {

// Owns one strong reference to a Python object, or nothing; move-only.
class PyRef {
public:
    PyRef() noexcept = default;
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    ~PyRef() { reset(); }

    // Returns a handle taking over the new reference p (which may be null).
    static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
    // Returns a handle holding a new reference to the borrowed object p.
    static PyRef borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return PyRef(p);
    }

    // Returns the object without giving up the reference.
    PyObject* get() const noexcept { return p_; }
    // Gives up ownership and returns the object; the caller now owns the reference.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    // Returns a new reference to the same object.
    PyRef new_ref() const noexcept { return borrow(p_); }
    // Drops the reference held, if any.
    void reset() noexcept {
        if (PyObject* p = std::exchange(p_, nullptr)) Py_DECREF(p);
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit PyRef(PyObject* p) noexcept : p_(p) {}

    PyObject* p_ = nullptr;
};

}  // namespace wavescan::lib
