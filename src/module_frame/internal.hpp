// Internal to the frame: its own interned names (dunder attributes, spec fields, method
// names it calls), made once when the extension's module is created, and the one place
// where a C++ exception becomes a Python one.
#pragma once

#include "frame.hpp"

namespace frame::detail {

struct Names {
    PyObject* name;                        // spec.name
    PyObject* loader;                      // spec.loader
    PyObject* origin;                      // spec.origin
    PyObject* parent;                      // spec.parent
    PyObject* submodule_search_locations;  // spec.submodule_search_locations
    PyObject* builtins;                    // "builtins"
    PyObject* dunder_builtins;             // "__builtins__"
    PyObject* dunder_module;               // "__module__"
    PyObject* dunder_qualname;             // "__qualname__"
    PyObject* dunder_doc;                  // "__doc__"
    PyObject* dunder_orig_bases;           // "__orig_bases__"
    PyObject* dunder_mro_entries;          // "__mro_entries__"
    PyObject* dunder_prepare;              // "__prepare__"
    PyObject* dunder_test;                 // "__test__"
    PyObject* replace;                     // code.replace
    PyObject* ret;                         // "return" (annotations)
};

// Borrowed; every field is set once make_names() has succeeded.
const Names& names() noexcept;
// Makes the names (once per process); false with an exception set when one fails.
bool make_names() noexcept;

// Sets the Python error for the C++ exception being handled: MemoryError for
// std::bad_alloc, SystemError naming `where` for anything else (the exception's own
// text is not shown: it may quote the data being worked on). Call only inside a
// catch handler.
void set_error_from_cpp_exception(const char* where) noexcept;

// Runs `body` (returning a pointer, an int or a bool in the C API's convention) and
// converts a C++ exception leaving it into the Python error and the failure value.
template <class Result, class Body>
Result guarded(const char* where, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_cpp_exception(where);
        return Result{};
    }
}

}  // namespace frame::detail
