// The one argument binder of every method: positional and keyword binding with the
// count and keyword messages, conversions, exact type checks, the collected keywords,
// then the body; every exception leaving a method gains its traceback entry, and a
// C++ exception leaving a body becomes a Python one here, and nowhere else.
// Positional-only calls build no tuple and no mapping.
#include "function_object.hpp"
#include "internal.hpp"

#include <new>

namespace frame {

struct CallAccess {
    static Call make(PyObject* const* args, PyObject* kwargs) noexcept { return Call(args, kwargs); }
    static int line(const Call& c) noexcept { return c.line_; }
};

namespace detail {

void set_error_from_cpp_exception(const char* where) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_Format(PyExc_SystemError, "%.200s: unexpected C++ exception", where);
    }
}

namespace {

constexpr const char* subclass_note =
    "This boundary refuses subclasses of built-in types, which is stricter than PEP 484.";

// Error builders are kept out of line: the hot path only decides that binding failed.
[[gnu::cold, gnu::noinline]] void count_error(const FunctionObject* f, const char* kind,
                                              Py_ssize_t count, Py_ssize_t given) noexcept {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 f->method->name, kind, count, count == 1 ? "" : "s", given);
}

[[gnu::cold, gnu::noinline]] void missing_error(const FunctionObject* f, Py_ssize_t given) noexcept {
    bool exact = f->required == f->nparams;
    count_error(f, exact ? "exactly" : "at least", f->required, given);
}

[[gnu::cold, gnu::noinline]] void multiple_values_error(const FunctionObject* f,
                                                        PyObject* key) noexcept {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                 f->method->name, key);
}

[[gnu::cold, gnu::noinline]] void unexpected_keyword_error(const FunctionObject* f,
                                                           PyObject* key) noexcept {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", f->method->name,
                 key);
}

// The argument-type message: "Argument '...' has incorrect type (...)", with the
// subclass note when the given type derives from the expected one.
[[gnu::cold, gnu::noinline]] Ref argument_type_message(const char* param, const char* expected,
                                                       PyObject* value,
                                                       PyTypeObject* expected_type) noexcept {
    bool subclass = expected_type != nullptr && PyType_IsSubtype(Py_TYPE(value), expected_type);
    return Ref::steal(PyUnicode_FromFormat(
        "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)%s%s", param, expected,
        Py_TYPE(value)->tp_name, subclass ? ". " : "", subclass ? subclass_note : ""));
}

void argument_type_error(const char* param, const char* expected, PyObject* value,
                         PyTypeObject* expected_type) noexcept {
    Ref message = argument_type_message(param, expected, value, expected_type);
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
}

// The argument-type error of parameter i; the message is kept per parameter with the
// type it was made for, so a caller that keeps passing a wrong type gets it unformatted.
[[gnu::cold, gnu::noinline]] void refuse_argument(FunctionObject* f, Py_ssize_t i,
                                                  const char* expected, PyObject* value,
                                                  PyTypeObject* expected_type) noexcept {
    auto& cached = f->type_errors[i];
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    if (cached.type != type) {
        Ref message = argument_type_message(f->method->params[i].name, expected, value, expected_type);
        if (!message) return;
        Py_XSETREF(cached.message, message.release());
        Py_XSETREF(cached.type, Py_NewRef(type));
    }
    PyErr_SetObject(PyExc_TypeError, cached.message);
}

// The parameter a keyword names, by identity first and then by equal text; -1 for none.
Py_ssize_t find_param(const FunctionObject* f, PyObject* key) noexcept {
    for (Py_ssize_t i = 0; i < f->nparams; ++i)
        if (f->names[i] == key) return i;
    for (Py_ssize_t i = 0; i < f->nparams; ++i)
        if (PyUnicode_Compare(f->names[i], key) == 0) return i;
    return -1;
}

// The number conversion of the integer treatment: new reference, or nullptr.
PyObject* convert_int(const Param& p, PyObject* value) noexcept {
    if (PyLong_CheckExact(value)) return Py_NewRef(value);
    if (!PyNumber_Check(value)) {
        argument_type_error(p.name, "int", value, nullptr);
        return nullptr;
    }
    return PyNumber_Long(value);
}

PyObject* convert_float(PyObject* value) noexcept {
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(d);
}

PyObject* convert_truth(PyObject* value) noexcept {
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return nullptr;
    return Py_NewRef(truth ? Py_True : Py_False);
}

// Steps after the positional and keyword binding: conversions in parameter order,
// then the exact checks in parameter order.
bool convert_and_check(FunctionObject* f, PyObject** vals, Ref* owned) noexcept {
    const std::vector<Param>& params = f->method->params;
    for (Py_ssize_t i = 0; i < f->nparams; ++i) {
        PyObject* converted;
        switch (params[i].treat) {
            case Treat::to_int: converted = convert_int(params[i], vals[i]); break;
            case Treat::to_float: converted = convert_float(vals[i]); break;
            case Treat::truth: converted = convert_truth(vals[i]); break;
            default: continue;
        }
        if (converted == nullptr) return false;
        owned[i] = Ref::steal(converted);
        vals[i] = converted;
    }
    for (Py_ssize_t i = 0; i < f->nparams; ++i) {
        PyObject* v = vals[i];
        switch (params[i].treat) {
            case Treat::exact_str:
                if (!PyUnicode_CheckExact(v)) {
                    refuse_argument(f, i, "str", v, &PyUnicode_Type);
                    return false;
                }
                break;
            case Treat::exact_dict_or_none:
                if (v != Py_None && !PyDict_CheckExact(v)) {
                    refuse_argument(f, i, "dict", v, &PyDict_Type);
                    return false;
                }
                break;
            default: break;
        }
    }
    return true;
}

}  // namespace

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) noexcept {
    FunctionObject* f = reinterpret_cast<FunctionObject*>(callable);
    const Method& m = *f->method;
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    PyObject* vals[max_params] = {};
    Ref owned[max_params];
    Ref kwargs;

    if (n > f->nparams) {
        bool exact = f->required == f->nparams;
        count_error(f, exact ? "exactly" : "at most", f->nparams, n);
        goto binding_failed;
    }
    for (Py_ssize_t i = 0; i < n; ++i) vals[i] = args[i];
    if (m.kwargs_name != nullptr) {
        kwargs = Ref::steal(PyDict_New());
        if (!kwargs) goto binding_failed;
    }
    if (nkw == 0) {
        if (n < f->required) {
            missing_error(f, n);
            goto binding_failed;
        }
    } else {
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            PyObject* value = args[n + k];
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", m.name);
                goto binding_failed;
            }
            Py_ssize_t i = find_param(f, key);
            if (i >= 0) {
                // A keyword naming a positional argument, or given twice.
                if (vals[i] != nullptr) {
                    multiple_values_error(f, key);
                    goto binding_failed;
                }
                vals[i] = value;
            } else if (kwargs) {
                int present = PyDict_Contains(kwargs.get(), key);
                if (present < 0) goto binding_failed;
                if (present) {
                    multiple_values_error(f, key);
                    goto binding_failed;
                }
                if (PyDict_SetItem(kwargs.get(), key, value) < 0) goto binding_failed;
            } else {
                unexpected_keyword_error(f, key);
                goto binding_failed;
            }
        }
    }
    for (Py_ssize_t i = 0; i < f->nparams; ++i) {
        if (vals[i] != nullptr) continue;
        if (f->defaults_by_param[i] == nullptr) {
            missing_error(f, i);
            goto binding_failed;
        }
        vals[i] = f->defaults_by_param[i];
    }
    if (!convert_and_check(f, vals, owned)) goto binding_failed;

    // A loop through method objects only would never meet the host's own check.
    if (Py_EnterRecursiveCall(" while calling a Python object")) goto binding_failed;
    {
        Call call = CallAccess::make(vals, kwargs.get());
        PyObject* result = guarded<PyObject*>(f->traceback_name, [&] { return m.body(call); });
        Py_LeaveRecursiveCall();
        if (result == nullptr) {
            int line = CallAccess::line(call);
            add_traceback(f, line != 0 ? line : m.line);
        }
        return result;
    }

binding_failed:
    add_traceback(f, m.line);
    return nullptr;
}

}  // namespace detail

bool check_str_result(PyObject* value) noexcept {
    if (value == Py_None || PyUnicode_CheckExact(value)) return true;
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "str", Py_TYPE(value)->tp_name);
    return false;
}

PyObject* Call::return_str(Ref value, int line) noexcept {
    if (!value) return fail(line);
    if (!check_str_result(value.get())) return fail(line);
    return value.release();
}

}  // namespace frame
