// The module frame shared by every zelq extension module: module definition and
// process-wide state, import-time statements, class creation, method objects with
// their signatures, one argument binder, result checks and traceback entries.
//
// A deliverable declares its methods in tables (frame::Method), its classes
// (frame::Class), its constants (frame::Str / Text / Int / Float at namespace scope)
// and a frame::ModuleDef whose statements function runs the import-time statements
// through frame::Init. ZELQ_MODULE(name) exports PyInit_<name>.
//
// Every function here follows the C API convention: failure is a set Python
// exception plus nullptr / false / -1. Returned Refs are new references; PyObject*
// parameters and returns are borrowed unless said otherwise. C++ exceptions become
// Python ones in one place: the binder around each method body, and exec around the
// import-time steps; no function that CPython calls lets one through.
#pragma once

#include "ref.hpp"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace frame {

// ---------------------------------------------------------------- constants

namespace detail {
class Constant {
public:
    enum class Kind : unsigned char { name, text, integer, real };
    Constant(Kind kind, const char* s, long i, double d) noexcept;
    Constant(const Constant&) = delete;
    Constant& operator=(const Constant&) = delete;
    // Borrowed; valid once the module's exec has made the constants.
    PyObject* get() const noexcept { return obj_; }
    operator PyObject*() const noexcept { return obj_; }

    static bool make_all() noexcept;

private:
    Kind kind_;
    const char* s_;
    long i_;
    double d_;
    PyObject* obj_ = nullptr;
    Constant* next_;
};
}  // namespace detail

// An interned name (attribute, keyword, global), made once during exec.
struct Str : detail::Constant {
    explicit Str(const char* s) noexcept : Constant(Kind::name, s, 0, 0.0) {}
};
// A literal text (message, label), made once during exec.
struct Text : detail::Constant {
    explicit Text(const char* s) noexcept : Constant(Kind::text, s, 0, 0.0) {}
};
struct Int : detail::Constant {
    explicit Int(long i) noexcept : Constant(Kind::integer, nullptr, i, 0.0) {}
};
struct Float : detail::Constant {
    explicit Float(double d) noexcept : Constant(Kind::real, nullptr, 0, d) {}
};

// ---------------------------------------------------------------- method tables

// What the boundary does with an argument before the body sees it.
enum class Treat : unsigned char {
    none,                // any object, passed unchanged
    exact_str,           // exactly str
    exact_dict_or_none,  // None or exactly dict
    to_int,              // exact int kept; other numbers through int conversion
    to_float,            // float conversion, body gets a new float
    truth,               // the truth value, as True / False
};

struct Default {
    enum class Kind : unsigned char { absent, none, boolean, integer, real, text };
    Kind kind = Kind::absent;
    long i = 0;
    double d = 0.0;
    const char* s = nullptr;
};
namespace dflt {
inline constexpr Default none{Default::Kind::none};
inline constexpr Default boolean(bool b) { return {Default::Kind::boolean, b ? 1 : 0}; }
inline constexpr Default integer(long i) { return {Default::Kind::integer, i}; }
inline constexpr Default real(double d) { return {Default::Kind::real, 0, d}; }
inline constexpr Default text(const char* s) { return {Default::Kind::text, 0, 0.0, s}; }
}  // namespace dflt

struct Param {
    const char* name;
    Treat treat = Treat::none;
    const char* annotation = nullptr;  // stored as text; nullptr for none
    Default dflt = {};
};

class Call;
// A method body: returns a new reference, or nullptr via Call::fail(line). A body may
// use C++ that throws (containers, strings): the binder turns a C++ exception leaving
// it into MemoryError (std::bad_alloc) or SystemError, with the method's traceback
// entry, so bodies carry no catch of their own. The interpreter lock must be held
// again by then (scope guards that release it restore it on unwinding).
using Body = PyObject* (*)(Call&);

struct Method {
    const char* name;
    int line;                              // the signature's line in the source path
    std::vector<Param> params;             // `self` first
    const char* return_annotation;         // nullptr for none
    const char* doc;                       // nullptr for none
    Body body;
    const char* kwargs_name = nullptr;     // collects extra keywords when set
};

struct Class {
    const char* name;
    const char* doc;
    std::vector<Method> methods;
};

// What a body sees of its call.
class Call {
public:
    // The bound (and converted) value of parameter i; borrowed.
    PyObject* arg(size_t i) const noexcept { return args_[i]; }
    PyObject* self() const noexcept { return args_[0]; }
    // The collected-keywords mapping (only for a method with kwargs_name); borrowed.
    PyObject* kwargs() const noexcept { return kwargs_; }

    // Marks the statement at `line` as the failing one; the exception must be set.
    PyObject* fail(int line) noexcept {
        line_ = line;
        return nullptr;
    }
    // The return statement at `line` of a method whose result must be str or None.
    PyObject* return_str(Ref value, int line) noexcept;

private:
    friend struct CallAccess;
    Call(PyObject* const* args, PyObject* kwargs) noexcept : args_(args), kwargs_(kwargs) {}
    PyObject* const* args_;
    PyObject* kwargs_;
    int line_ = 0;
};

// The result check: true when `value` is None or exactly str; otherwise sets
// TypeError "Expected str, got <type>" and returns false.
bool check_str_result(PyObject* value) noexcept;

// ---------------------------------------------------------------- modules

class Init;

struct ModuleDef {
    const char* short_name;   // "coordinator"
    const char* source_path;  // "zelq/core/coordinator"
    const char* doc;          // nullptr for none
    // Runs after the constants are made and before the statements (optional).
    bool (*prepare)(Init&);
    // The import-time statements, in order. Like method bodies, they may throw C++
    // exceptions: exec turns them into Python ones with the failing step's line.
    bool (*statements)(Init&);
    // The __module__ of the module's classes and methods when it differs from
    // short_name: the dotted name under which pickle finds them ("zelq.modules.shield").
    const char* class_module = nullptr;
};

// Registers the module's definition; one per extension, at namespace scope.
struct ModuleRegistration {
    explicit ModuleRegistration(const ModuleDef& def) noexcept;
};
PyModuleDef* py_module_def() noexcept;

// PyMODINIT_FUNC already gives the function C linkage and default visibility.
#define ZELQ_MODULE(name)                                        \
    PyMODINIT_FUNC PyInit_##name(void) {                         \
        return PyModuleDef_Init(::frame::py_module_def());       \
    }

// The namespace of the module being (or having been) executed; borrowed. nullptr before exec.
PyObject* globals() noexcept;
const ModuleDef& module_def() noexcept;

// A module-level name as code of the module sees it: the namespace, then the
// builtins; NameError "name '...' is not defined" when neither has it.
Ref global(PyObject* name) noexcept;
// A name of the builtins module, looked up now (NameError when missing).
Ref builtin(PyObject* name) noexcept;

// The import-time statements. Each step takes its source line, which becomes the
// line of the "init <module>" traceback entry when the step fails.
class Init {
public:
    // import a.b.c — binds the top-level package `a`.
    bool import(int line, const char* dotted) noexcept;
    // from module import names... — binds each name.
    bool import_from(int line, const char* dotted, std::initializer_list<const char*> names) noexcept;
    // target = <global callable>(text)
    bool call_global(int line, const char* target, PyObject* callable_name, PyObject* arg) noexcept;
    // class <cls.name>(bases...): methods — binds the class. bases: names of globals.
    bool make_class(int line, const Class& cls, std::initializer_list<const char*> bases = {}) noexcept;
    // target = value, where `value` is a new reference made by the statement at `line`
    // (nullptr when making it failed, with the exception set).
    bool assign(int line, const char* target, Ref value) noexcept;
    // target = make(), where `make` returns a Ref as above; the step's line is set before
    // `make` runs, so that a C++ exception leaving it is reported at this step too.
    template <class Make>
    bool assign(int line, const char* target, Make&& make) {
        line_ = line;
        return assign(line, target, Ref(make()));
    }

    int line() const noexcept { return line_; }

private:
    friend struct InitAccess;
    Init() noexcept = default;
    bool bind(const char* name, PyObject* value) noexcept;
    int line_ = 0;
};

// Work on an immutable buffer (a str's storage) of at least this many bytes is done
// without the interpreter lock; below it, giving the lock up costs more than it frees.
inline constexpr Py_ssize_t unlocked_from_bytes = 32 * 1024;

// ---------------------------------------------------------------- calls

// callable(*args); new reference.
Ref call(PyObject* callable, std::initializer_list<PyObject*> args) noexcept;
// callable(*args, **{kwnames[i]: kwvalues[i]}); new reference.
Ref call_kw(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwnames,
            std::initializer_list<PyObject*> kwvalues) noexcept;
// obj.name(*args); new reference.
Ref call_method(PyObject* obj, PyObject* name, std::initializer_list<PyObject*> args) noexcept;
inline Ref getattr(PyObject* obj, PyObject* name) noexcept {
    return Ref::steal(PyObject_GetAttr(obj, name));
}

// The exception handled by an except clause: taken from the error indicator when
// made, visible as the exception being handled (so that a new error raised inside
// the clause chains to it), and given up when destroyed unless restore() re-raises it.
class Caught {
public:
    Caught() noexcept;  // requires a set exception
    ~Caught();
    Caught(const Caught&) = delete;
    Caught& operator=(const Caught&) = delete;
    PyObject* value() const noexcept { return value_.get(); }  // borrowed
    // 1 when the exception is an instance of `cls` (an exception class or a tuple of
    // them), 0 when not, -1 with TypeError set when `cls` cannot be caught.
    int matches(PyObject* cls) const noexcept;
    bool is_ordinary() const noexcept { return PyErr_GivenExceptionMatches(value_.get(), PyExc_Exception); }
    // Puts the exception back as the current error.
    void restore() noexcept;

private:
    Ref type_;
    Ref value_;
    Ref traceback_;
    Ref previous_;  // the exception that was being handled before, put back at the end
};

// A method object made from a table row (used by class creation); new reference.
Ref make_function(const Method& m, const Class& cls) noexcept;

}  // namespace frame
