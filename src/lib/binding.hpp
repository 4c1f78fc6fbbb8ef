// The declaration of a module function (its name, parameters and
// docstring), from which come its method record and the binding of each
// call's arguments to its parameters, read by name.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors.hpp"
#include "lib/pyref.hpp"

namespace wavescan::lib {

// One parameter: its name, its default as the text signature shows it
// (null when every call must give it), and whether it is keyword-only.
struct Parameter {
    const char* name;
    const char* default_text = nullptr;
    bool keyword_only = false;
};

// Returns a parameter given by position or keyword.
constexpr Parameter positional(const char* name, const char* default_text = nullptr) {
    return {name, default_text, false};
}
// Returns a parameter given by keyword only.
constexpr Parameter keyword_only(const char* name, const char* default_text) {
    return {name, default_text, true};
}

// A module function: its name, its parameters (the keyword-only ones last),
// its docstring after the signature line, and whether it is a method, whose
// text signature starts with "$self, /".
struct FunctionDecl {
    const char* name;
    std::span<const Parameter> parameters;
    const char* doc;
    bool method;
    std::size_t positional;           // the parameters before the keyword-only ones
    std::size_t required_positional;  // the positional ones without a default
};

// Returns the declaration of the function name. A positional parameter after
// a keyword-only one, or a required one after one with a default, does not
// compile.
consteval FunctionDecl declare(const char* name, std::span<const Parameter> parameters, const char* doc,
                               bool method = false) {
    FunctionDecl decl{name, parameters, doc, method, 0, 0};
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i].keyword_only) continue;
        if (decl.positional++ != i) throw "a positional parameter after a keyword-only one";
        if (!parameters[i].default_text && decl.required_positional++ != i) {
            throw "a required parameter after one with a default";
        }
    }
    return decl;
}

// Binds the positional tuple args and the keyword dictionary kwargs (or null)
// to the parameters of decl, one place each; throws PythonError with a
// TypeError set when they do not fit.
void bind_arguments(const FunctionDecl& decl, PyObject* args, PyObject* kwargs, std::span<PyRef> bound);

// A path argument: the bytes handed to the operating system, and what
// os.fspath gave for it (a str or a bytes).
struct PathArgument {
    std::string native;
    PyRef fspath;
};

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

// Replaces a pending TypeError by one whose message names the parameter,
// with the first error as its cause; leaves any other exception as it is.
void prefix_type_error(const char* name);

// Writes decl's docstring, its text signature ("name(a, b=None, *, c=False)"),
// "\n--\n\n" and its text, into out unless out is null; returns its length.
constexpr std::size_t write_docstring(const FunctionDecl& decl, char* out) {
    std::size_t size = 0;
    auto put = [&](const char* text) {
        for (; *text != '\0'; ++text, ++size) {
            if (out) out[size] = *text;
        }
    };
    put(decl.name);
    put(decl.method ? "($self, /" : "(");
    bool keywords = false;
    for (std::size_t i = 0; i < decl.parameters.size(); ++i) {
        if (i > 0 || decl.method) put(", ");
        if (decl.parameters[i].keyword_only && !keywords) put("*, ");
        keywords = decl.parameters[i].keyword_only;
        put(decl.parameters[i].name);
        if (decl.parameters[i].default_text) {
            put("=");
            put(decl.parameters[i].default_text);
        }
    }
    put(")\n--\n\n");
    put(decl.doc);
    return size;
}

// The docstring of Decl, as the interpreter reads a text signature from it.
template <const FunctionDecl& Decl>
inline constexpr auto docstring = [] {
    std::array<char, write_docstring(Decl, nullptr) + 1> text{};
    write_docstring(Decl, text.data());
    return text;
}();

// Returns the method record of Decl, implemented by function.
template <const FunctionDecl& Decl>
PyMethodDef method_record(PyCFunctionWithKeywords function) {
    return {Decl.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function)),
            METH_VARARGS | METH_KEYWORDS, docstring<Decl>.data()};
}

// What a wrapper reads a parameter as, checked against its default.
enum class Use {
    required,   // a parameter without a default
    defaulted,  // a parameter with a default, read as nothing when not given or None
    flag,       // a parameter whose default is True or False
    number,     // a parameter whose default is a decimal number
};

// A parameter of Decl named by a string literal. The name, and that the
// parameter's default fits use, are checked as the program compiles: a
// misspelt name does not compile.
template <const FunctionDecl& Decl, Use use>
struct Param {
    std::size_t index = 0;
    std::uint64_t fallback = 0;  // the default of a flag or a number

    consteval Param(const char* wanted) {
        while (index < Decl.parameters.size() && std::string_view(Decl.parameters[index].name) != wanted) {
            ++index;
        }
        if (index == Decl.parameters.size()) throw "no parameter of this name";
        const char* given = Decl.parameters[index].default_text;
        if (use == Use::required && given) throw "the parameter has a default";
        if (use != Use::required && !given) throw "the parameter has no default";
        const std::string_view text = given ? given : "";
        if (use == Use::flag && text != "True" && text != "False") throw "the default is not True or False";
        fallback = text == "True";
        for (std::size_t i = 0; use == Use::number && i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') throw "the default is not a decimal number";
            fallback = fallback * 10 + static_cast<std::uint64_t>(text[i] - '0');
        }
    }
};

// The arguments of one call of Decl bound to its parameters, read by name.
// Every conversion names the parameter in its TypeError and throws
// PythonError on failure.
template <const FunctionDecl& Decl>
class BoundArguments {
public:
    // Binds args and kwargs; throws PythonError when they do not fit.
    BoundArguments(PyObject* args, PyObject* kwargs) { bind_arguments(Decl, args, kwargs, arguments_); }

    // Returns the object given for p, or null when none was.
    PyObject* get(Param<Decl, Use::required> p) const noexcept { return arguments_[p.index].get(); }

    // Return p, which every call gives, as text, a path or a list of texts.
    std::string text(Param<Decl, Use::required> p) const { return converted(p.index, to_text); }
    PathArgument path(Param<Decl, Use::required> p) const { return converted(p.index, to_path); }
    std::vector<std::string> text_list(Param<Decl, Use::required> p) const { return converted(p.index, to_text_list); }

    // Return p as text, a list of texts or an unsigned 64-bit integer, or
    // nothing when it is not given or None.
    std::optional<std::string> optional_text(Param<Decl, Use::defaulted> p) const {
        return optional(p.index, to_text);
    }
    std::optional<std::vector<std::string>> optional_text_list(Param<Decl, Use::defaulted> p) const {
        return optional(p.index, to_text_list);
    }
    std::optional<std::uint64_t> optional_unsigned(Param<Decl, Use::defaulted> p) const {
        return optional(p.index, to_unsigned);
    }

    // Returns p as an unsigned 64-bit integer, or its default when not given.
    std::uint64_t number(Param<Decl, Use::number> p) const {
        return arguments_[p.index] ? converted(p.index, to_unsigned) : p.fallback;
    }
    // Returns p as a flag, or its default when not given.
    bool flag(Param<Decl, Use::flag> p) const { return arguments_[p.index] ? converted(p.index, to_flag) : p.fallback != 0; }

private:
    // Returns convert of the object of argument i, naming the parameter in the
    // TypeError it may raise.
    template <class Convert>
    auto converted(std::size_t i, Convert convert) const {
        try {
            return convert(arguments_[i].get());
        } catch (const PythonError&) {
            prefix_type_error(Decl.parameters[i].name);
            throw;
        }
    }

    // Returns nothing for an argument i not given or None, else its conversion.
    template <class Convert>
    auto optional(std::size_t i, Convert convert) const -> std::optional<decltype(convert(nullptr))> {
        if (!arguments_[i] || arguments_[i].get() == Py_None) return std::nullopt;
        return converted(i, convert);
    }

    std::array<PyRef, Decl.parameters.size()> arguments_;
};

}  // namespace wavescan::lib
