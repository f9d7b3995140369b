// Layout of the frame's method objects, shared by the type (function.cpp) and the
// binder (binding.cpp). Internal to the frame.
#pragma once

#include "frame.hpp"

namespace frame::detail {

// The largest number of named parameters a method may have.
inline constexpr Py_ssize_t max_params = 8;

struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const Method* method;
    Py_ssize_t nparams;       // P: named parameters, `self` included
    Py_ssize_t required;      // R: leading parameters without a default
    PyObject* names[max_params];     // interned parameter names (owned)
    PyObject* defaults_by_param[max_params];  // borrowed from `defaults`; nullptr when none
    PyObject* name;           // owned
    PyObject* qualname;       // owned
    PyObject* module;         // owned: the module's short name
    PyObject* doc;            // owned: str or None
    PyObject* defaults;       // owned: tuple or nullptr
    PyObject* annotations;    // owned: dict
    PyObject* globals;        // owned: the module namespace
    PyObject* code;           // owned
    PyObject* dict;           // owned, may be nullptr
    char traceback_name[160];  // "<module>.<Class>.<method>"
    // The last argument-type message per parameter, with the type it was made for:
    // a caller that keeps passing a wrong type gets it without formatting.
    struct { PyObject* type; PyObject* message; } type_errors[max_params];
    // Code objects of the traceback entries, one per line seen, made on first use; the
    // table (PyMem) grows with the lines a method fails at.
    struct EntryCode { int line; PyObject* code; }* entry_codes;
    Py_ssize_t entry_count;
    Py_ssize_t entry_capacity;
};

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) noexcept;

// Adds the traceback entry of the method to the current exception.
void add_traceback(FunctionObject* f, int line) noexcept;

}  // namespace frame::detail
