// Module definition, the two initialisation slots and the process-wide state of
// an extension: one interpreter per process, no re-initialisation, the version
// warning, the constants, and the import-time statements with their traceback line.
#include "frame.hpp"
#include "internal.hpp"

#include <cstdio>

#ifndef ZELQ_BUILD_PY_MAJOR
#define ZELQ_BUILD_PY_MAJOR PY_MAJOR_VERSION
#define ZELQ_BUILD_PY_MINOR PY_MINOR_VERSION
#endif

namespace frame {

struct InitAccess {
    static Init make() noexcept { return Init(); }
};

namespace detail {

namespace {
Names frame_names;
bool names_made = false;
}  // namespace

const Names& names() noexcept { return frame_names; }

bool make_names() noexcept {
    if (names_made) return true;
    const struct {
        PyObject** slot;
        const char* text;
    } table[] = {
        {&frame_names.name, "name"},
        {&frame_names.loader, "loader"},
        {&frame_names.origin, "origin"},
        {&frame_names.parent, "parent"},
        {&frame_names.submodule_search_locations, "submodule_search_locations"},
        {&frame_names.builtins, "builtins"},
        {&frame_names.dunder_builtins, "__builtins__"},
        {&frame_names.dunder_module, "__module__"},
        {&frame_names.dunder_qualname, "__qualname__"},
        {&frame_names.dunder_doc, "__doc__"},
        {&frame_names.dunder_orig_bases, "__orig_bases__"},
        {&frame_names.dunder_mro_entries, "__mro_entries__"},
        {&frame_names.dunder_prepare, "__prepare__"},
        {&frame_names.dunder_test, "__test__"},
        {&frame_names.replace, "replace"},
        {&frame_names.ret, "return"},
    };
    static_assert(sizeof table / sizeof table[0] == sizeof(Names) / sizeof(PyObject*),
                  "every frame name has a text");
    for (const auto& row : table) {
        if (*row.slot != nullptr) continue;
        *row.slot = PyUnicode_InternFromString(row.text);
        if (*row.slot == nullptr) return false;
    }
    names_made = true;
    return true;
}

namespace {

Constant*& constants_head() noexcept {
    static Constant* head = nullptr;
    return head;
}

// One set per extension, shared by every import in the process and never freed.
struct ModuleState {
    const ModuleDef* def = nullptr;
    int64_t interpreter = -1;
    PyObject* module = nullptr;  // owned while set
    bool constants_made = false;
    char reinit_message[160] = {};
};
ModuleState state;

PyObject* module_create(PyObject* spec, PyModuleDef*) noexcept;
int module_exec(PyObject* module) noexcept;

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef py_def = {
    PyModuleDef_HEAD_INIT,
    nullptr,  // name and doc are filled in by the registration
    nullptr,
    0,
    nullptr,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

// Copies one attribute of the spec into the namespace; a missing one is skipped.
bool copy_spec_attr(PyObject* spec, PyObject* from, PyObject* ns, const char* to,
                    bool skip_none) noexcept {
    PyObject* value = nullptr;
    if (_PyObject_LookupAttr(spec, from, &value) < 0) return false;
    Ref owned = Ref::steal(value);
    if (!owned) return true;
    if (skip_none && owned.get() == Py_None) return true;
    return PyDict_SetItemString(ns, to, owned.get()) == 0;
}

PyObject* module_create(PyObject* spec, PyModuleDef*) noexcept {
    PyInterpreterState* interp = PyInterpreterState_Get();
    int64_t id = PyInterpreterState_GetID(interp);
    if (id == -1 && PyErr_Occurred()) return nullptr;
    if (state.interpreter == -1) {
        state.interpreter = id;
    } else if (state.interpreter != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (state.module != nullptr) return Py_NewRef(state.module);
    if (!make_names()) return nullptr;
    const Names& n = names();

    Ref name = Ref::steal(PyObject_GetAttr(spec, n.name));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    PyObject* ns = PyModule_GetDict(module.get());
    if (!copy_spec_attr(spec, n.loader, ns, "__loader__", false) ||
        !copy_spec_attr(spec, n.origin, ns, "__file__", false) ||
        !copy_spec_attr(spec, n.parent, ns, "__package__", false) ||
        !copy_spec_attr(spec, n.submodule_search_locations, ns, "__path__", true))
        return nullptr;
    return module.release();
}

// Fails exec: the module returns to "not created", so a later import runs again.
int exec_failed() noexcept {
    Py_CLEAR(state.module);
    return -1;
}

int module_exec(PyObject* module) noexcept {
    const ModuleDef& def = *state.def;
    if (state.module != nullptr) {
        if (state.module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError, state.reinit_message);
        return -1;
    }
    state.module = Py_NewRef(module);
    PyObject* ns = PyModule_GetDict(module);

    if (!make_names()) return exec_failed();
    PyObject* builtins = PyImport_GetModule(names().builtins);
    if (builtins == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ImportError, "no builtins module");
        return exec_failed();
    }
    Ref builtins_owned = Ref::steal(builtins);
    if (PyDict_SetItem(ns, names().dunder_builtins, builtins) < 0) return exec_failed();

    const int run_major = static_cast<int>((Py_Version >> 24) & 0xff);
    const int run_minor = static_cast<int>((Py_Version >> 16) & 0xff);
    if (run_major != ZELQ_BUILD_PY_MAJOR || run_minor != ZELQ_BUILD_PY_MINOR) {
        if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                             "compile time Python version %d.%d of module '%.100s' %s runtime "
                             "version %d.%d",
                             ZELQ_BUILD_PY_MAJOR, ZELQ_BUILD_PY_MINOR, def.short_name,
                             "does not match", run_major, run_minor) < 0)
            return exec_failed();
    }

    if (!state.constants_made) {
        if (!Constant::make_all()) return exec_failed();
        state.constants_made = true;
    }
    Init init = InitAccess::make();
    if (def.prepare != nullptr &&
        !guarded<bool>(def.short_name, [&] { return def.prepare(init); }))
        return exec_failed();
    if (!guarded<bool>(def.short_name, [&] { return def.statements(init); })) {
        char where[64];
        std::snprintf(where, sizeof where, "init %s", def.short_name);
        _PyTraceback_Add(where, def.source_path, init.line());
        return exec_failed();
    }
    Ref test = Ref::steal(PyDict_New());
    if (!test || PyDict_SetItem(ns, names().dunder_test, test.get()) < 0) return exec_failed();
    return 0;
}

}  // namespace

Constant::Constant(Kind kind, const char* s, long i, double d) noexcept
    : kind_(kind), s_(s), i_(i), d_(d), next_(constants_head()) {
    constants_head() = this;
}

bool Constant::make_all() noexcept {
    for (Constant* c = constants_head(); c != nullptr; c = c->next_) {
        switch (c->kind_) {
            case Kind::name: c->obj_ = PyUnicode_InternFromString(c->s_); break;
            case Kind::text: c->obj_ = PyUnicode_FromString(c->s_); break;
            case Kind::integer: c->obj_ = PyLong_FromLong(c->i_); break;
            case Kind::real: c->obj_ = PyFloat_FromDouble(c->d_); break;
        }
        if (c->obj_ == nullptr) return false;
    }
    return true;
}

}  // namespace detail

ModuleRegistration::ModuleRegistration(const ModuleDef& def) noexcept {
    detail::state.def = &def;
    detail::py_def.m_name = def.short_name;
    detail::py_def.m_doc = def.doc;
    std::snprintf(detail::state.reinit_message, sizeof detail::state.reinit_message,
                  "Module '%s' has already been imported. Re-initialisation is not supported.",
                  def.short_name);
}

PyModuleDef* py_module_def() noexcept { return &detail::py_def; }
PyObject* globals() noexcept {
    return detail::state.module != nullptr ? PyModule_GetDict(detail::state.module) : nullptr;
}
const ModuleDef& module_def() noexcept { return *detail::state.def; }

// ---------------------------------------------------------------- statements

namespace {

Ref import_module(const char* dotted, PyObject* fromlist) noexcept {
    Ref name = Ref::steal(PyUnicode_FromString(dotted));
    if (!name) return Ref();
    return Ref::steal(
        PyImport_ImportModuleLevelObject(name.get(), globals(), nullptr, fromlist, 0));
}

// The wanted module from the registry when it already has every wanted name.
Ref registered_with_names(const char* dotted, std::initializer_list<const char*> names) noexcept {
    Ref key = Ref::steal(PyUnicode_FromString(dotted));
    if (!key) return Ref();
    PyObject* module = PyImport_GetModule(key.get());  // new reference or nullptr
    if (module == nullptr) return Ref();
    Ref owned = Ref::steal(module);
    for (const char* name : names) {
        PyObject* value = nullptr;
        Ref attr = Ref::steal(PyUnicode_FromString(name));
        if (!attr || _PyObject_LookupAttr(module, attr.get(), &value) <= 0) {
            PyErr_Clear();
            return Ref();
        }
        Py_DECREF(value);
    }
    return owned;
}

}  // namespace

bool Init::bind(const char* name, PyObject* value) noexcept {
    return PyDict_SetItemString(globals(), name, value) == 0;
}

bool Init::import(int line, const char* dotted) noexcept {
    line_ = line;
    Ref top = import_module(dotted, nullptr);
    if (!top) return false;
    Ref top_name = Ref::steal(PyUnicode_FromStringAndSize(dotted, [dotted] {
        Py_ssize_t n = 0;
        while (dotted[n] != '\0' && dotted[n] != '.') ++n;
        return n;
    }()));
    if (!top_name) return false;
    return PyDict_SetItem(globals(), top_name.get(), top.get()) == 0;
}

bool Init::import_from(int line, const char* dotted,
                       std::initializer_list<const char*> names) noexcept {
    line_ = line;
    Ref module = registered_with_names(dotted, names);
    if (!module) {
        if (PyErr_Occurred()) return false;
        Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
        if (!fromlist) return false;
        Py_ssize_t i = 0;
        for (const char* name : names) {
            PyObject* s = PyUnicode_InternFromString(name);
            if (s == nullptr) return false;
            PyTuple_SET_ITEM(fromlist.get(), i++, s);
        }
        module = import_module(dotted, fromlist.get());
        if (!module) return false;
    }
    for (const char* name : names) {
        Ref attr = Ref::steal(PyUnicode_InternFromString(name));
        if (!attr) return false;
        PyObject* value = nullptr;
        if (_PyObject_LookupAttr(module.get(), attr.get(), &value) < 0) return false;
        Ref found = Ref::steal(value);
        if (!found) {
            // A submodule that is registered but not (yet) an attribute of its package.
            Ref full = Ref::steal(PyUnicode_FromFormat("%s.%s", dotted, name));
            if (!full) return false;
            found = Ref::steal(PyImport_GetModule(full.get()));
            if (!found) {
                if (PyErr_Occurred()) return false;
                PyErr_Format(PyExc_ImportError, "cannot import name %S", attr.get());
                return false;
            }
        }
        if (PyDict_SetItem(globals(), attr.get(), found.get()) < 0) return false;
    }
    return true;
}

bool Init::assign(int line, const char* target, Ref value) noexcept {
    line_ = line;
    return value && bind(target, value.get());
}

bool Init::call_global(int line, const char* target, PyObject* callable_name,
                       PyObject* arg) noexcept {
    line_ = line;
    Ref callable = global(callable_name);
    if (!callable) return false;
    Ref result = call(callable.get(), {arg});
    return result && bind(target, result.get());
}

Ref global(PyObject* name) noexcept {
    PyObject* value = PyDict_GetItemWithError(globals(), name);
    if (value != nullptr) return Ref::new_ref(value);
    if (PyErr_Occurred()) return Ref();
    return builtin(name);
}

// The namespace of the module's own __builtins__ (a module or a mapping); borrowed.
static PyObject* builtins_namespace() noexcept {
    PyObject* ns = globals();
    PyObject* b = ns != nullptr ? PyDict_GetItemWithError(ns, detail::names().dunder_builtins) : nullptr;
    if (b == nullptr && PyErr_Occurred()) PyErr_Clear();
    if (b != nullptr && PyModule_Check(b)) return PyModule_GetDict(b);
    if (b != nullptr && PyDict_Check(b)) return b;
    return PyEval_GetBuiltins();
}

Ref builtin(PyObject* name) noexcept {
    PyObject* builtins = builtins_namespace();  // borrowed
    PyObject* value = builtins != nullptr ? PyDict_GetItemWithError(builtins, name) : nullptr;
    if (value != nullptr) return Ref::new_ref(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return Ref();
}

}  // namespace frame
