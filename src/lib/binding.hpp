// Binding a call's positional and keyword arguments to a function's
// parameters, and converting each bound argument into a native value.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/pyref.hpp"

namespace wavescan::lib {

// One keyword-only parameter: its name and whether a call must give it.
struct KeywordParameter {
    const char* name;
    bool required;
};

// The parameter list of one module function.
struct FunctionSignature {
    const char* name;
    std::span<const char* const> positional;
    std::size_t positional_only;
    std::size_t required_positional;
    std::span<const KeywordParameter> keyword_only;
};

// The largest number of parameters a signature may have.
inline constexpr std::size_t max_parameters = 8;

// Returns whether sig is well formed and fits the binding's slots.
constexpr bool is_valid(const FunctionSignature& sig) {
    return sig.positional.size() + sig.keyword_only.size() <= max_parameters &&
           sig.required_positional <= sig.positional.size() &&
           sig.positional_only <= sig.positional.size();
}

// A path argument: the bytes handed to the operating system, and what
// os.fspath gave for it (a str or a bytes).
struct PathArgument {
    std::string native;
    PyRef fspath;
};

// The arguments of one call bound to parameter slots (positional parameters
// first, then keyword-only ones), with conversions that name the parameter
// in their errors. Every conversion throws PythonError on failure.
class BoundArguments {
public:
    BoundArguments(const FunctionSignature& sig, std::array<PyRef, max_parameters> slots)
        : sig_(&sig), slots_(std::move(slots)) {}

    // Returns the object in slot i, or null when the slot is empty.
    PyObject* get(std::size_t i) const noexcept { return slots_[i].get(); }
    // Returns the name of parameter i.
    const char* parameter_name(std::size_t i) const noexcept;

    // Returns slot i as text; the slot must be filled.
    std::string text(std::size_t i) const;
    // Returns slot i as a path, as open() takes it; the slot must be filled.
    PathArgument path(std::size_t i) const;
    // Returns slot i as text, or nothing when it is empty or None.
    std::optional<std::string> optional_text(std::size_t i) const;
    // Returns slot i as a list of texts; the slot must be filled.
    std::vector<std::string> text_list(std::size_t i) const;
    // Returns slot i as a list of texts, or nothing when it is empty or None.
    std::optional<std::vector<std::string>> optional_text_list(std::size_t i) const;
    // Returns slot i as an unsigned 64-bit integer, or fallback when it is empty.
    std::uint64_t unsigned_or(std::size_t i, std::uint64_t fallback) const;
    // Returns slot i as an unsigned 64-bit integer, or nothing when it is empty or None.
    std::optional<std::uint64_t> optional_unsigned(std::size_t i) const;
    // Returns slot i as a flag, or fallback when it is empty.
    bool flag_or(std::size_t i, bool fallback) const;

private:
    const FunctionSignature* sig_;
    std::array<PyRef, max_parameters> slots_;
};

// Binds the positional tuple args and the keyword dictionary kwargs (or null)
// to the parameters of sig; throws PythonError with a TypeError set when they
// do not fit.
BoundArguments bind_arguments(const FunctionSignature& sig, PyObject* args, PyObject* kwargs);

// Returns obj's text as UTF-8; throws PythonError when obj is not a str.
std::string to_text(PyObject* obj);
// Returns the path obj names, a str, bytes or os.PathLike, encoded as the
// file system takes it; throws PythonError for any other object and for a
// path holding a NUL byte.
PathArgument to_path(PyObject* obj);
// Returns the str form of a path: the str os.fspath gave, or its bytes
// decoded as os.fsdecode does.
PyRef path_text(const PathArgument& path);
// Returns the texts of the sequence obj; throws PythonError for a str, a
// non-sequence or an item that is not a str.
std::vector<std::string> to_text_list(PyObject* obj);
// Returns the unsigned 64-bit value of obj, an int or an object with __index__.
std::uint64_t to_unsigned(PyObject* obj);
// Returns the truth of obj, a bool or a numpy bool scalar.
bool to_flag(PyObject* obj);

}  // namespace wavescan::lib
