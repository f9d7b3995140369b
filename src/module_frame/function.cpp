// The function type of the frame's method objects: Python-function attributes
// (__name__, __defaults__, __annotations__, __code__ ...), binding through the
// descriptor protocol, and vectorcall into the binder.
#include "function_object.hpp"
#include "internal.hpp"

#include <cstdio>
#include <cstring>
#include <frameobject.h>
#include <structmember.h>

namespace frame {
namespace detail {
namespace {

FunctionObject* as_function(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }

int function_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    FunctionObject* f = as_function(self);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->globals);
    Py_VISIT(f->code);
    Py_VISIT(f->dict);
    for (auto& cached : f->type_errors) Py_VISIT(cached.type);
    return 0;
}

int function_clear(PyObject* self) noexcept {
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    for (Py_ssize_t i = 0; i < max_params; ++i) f->defaults_by_param[i] = nullptr;
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->code);
    Py_CLEAR(f->dict);
    for (Py_ssize_t i = 0; i < f->entry_count; ++i) Py_CLEAR(f->entry_codes[i].code);
    f->entry_count = 0;
    for (auto& cached : f->type_errors) {
        Py_CLEAR(cached.type);
        Py_CLEAR(cached.message);
    }
    return 0;
}

void function_dealloc(PyObject* self) noexcept {
    FunctionObject* f = as_function(self);
    PyObject_GC_UnTrack(self);
    function_clear(self);
    for (Py_ssize_t i = 0; i < max_params; ++i) Py_CLEAR(f->names[i]);
    PyMem_Free(f->entry_codes);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    PyObject_GC_Del(self);
}

PyObject* function_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Through an instance: a bound method; through the class: the function itself.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject* /*type*/) noexcept {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* get_or_none(PyObject* value) {
    return Py_NewRef(value != nullptr ? value : Py_None);
}

PyObject* get_name(PyObject* self, void*) noexcept { return Py_NewRef(as_function(self)->name); }
PyObject* get_qualname(PyObject* self, void*) noexcept { return Py_NewRef(as_function(self)->qualname); }
PyObject* get_module(PyObject* self, void*) noexcept { return Py_NewRef(as_function(self)->module); }
PyObject* get_doc(PyObject* self, void*) noexcept { return get_or_none(as_function(self)->doc); }
PyObject* get_defaults(PyObject* self, void*) noexcept { return get_or_none(as_function(self)->defaults); }
PyObject* get_kwdefaults(PyObject*, void*) noexcept { Py_RETURN_NONE; }
PyObject* get_annotations(PyObject* self, void*) noexcept { return Py_NewRef(as_function(self)->annotations); }
PyObject* get_globals(PyObject* self, void*) noexcept { return get_or_none(as_function(self)->globals); }
PyObject* get_code(PyObject* self, void*) noexcept { return get_or_none(as_function(self)->code); }

PyGetSetDef function_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject make_type() {
    PyTypeObject t;
    std::memset(&t, 0, sizeof t);
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
    t.tp_name = "zelq_function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = function_dealloc;
    t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    t.tp_repr = function_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                 Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_traverse = function_traverse;
    t.tp_clear = function_clear;
    t.tp_getset = function_getset;
    t.tp_descr_get = function_descr_get;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    return t;
}

PyTypeObject function_type_object = make_type();

// The default value of a parameter as a new reference.
Ref make_default(const Default& d) {
    switch (d.kind) {
        case Default::Kind::none: return Ref::new_ref(Py_None);
        case Default::Kind::boolean: return Ref::new_ref(d.i ? Py_True : Py_False);
        case Default::Kind::integer: return Ref::steal(PyLong_FromLong(d.i));
        case Default::Kind::real: return Ref::steal(PyFloat_FromDouble(d.d));
        case Default::Kind::text: return Ref::steal(PyUnicode_InternFromString(d.s));
        case Default::Kind::absent: break;
    }
    PyErr_SetString(PyExc_SystemError, "parameter has no default");
    return Ref();
}

// A code object carrying the source path, the name, the first line and the real
// parameters, so that signature introspection sees the method as written.
Ref make_code(const Method& m, PyObject* varnames, PyObject* qualname) {
    const ModuleDef& def = module_def();
    PyCodeObject* empty = PyCode_NewEmpty(def.source_path, m.name, m.line);
    if (empty == nullptr) return Ref();
    Ref code = Ref::steal(reinterpret_cast<PyObject*>(empty));
    Ref replace = getattr(code.get(), names().replace);
    if (!replace) return Ref();
    int flags = CO_OPTIMIZED | CO_NEWLOCALS | (m.kwargs_name != nullptr ? CO_VARKEYWORDS : 0);
    Ref kw = Ref::steal(Py_BuildValue("{s:n,s:O,s:n,s:i,s:O}", "co_argcount",
                                      static_cast<Py_ssize_t>(m.params.size()), "co_varnames",
                                      varnames, "co_nlocals", PyTuple_GET_SIZE(varnames),
                                      "co_flags", flags, "co_qualname", qualname));
    if (!kw) return Ref();
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!no_args) return Ref();
    return Ref::steal(PyObject_Call(replace.get(), no_args.get(), kw.get()));
}

}  // namespace

// The entry is a frame of an empty code object whose first line is the failing
// line; its code object is kept per line so that an error path allocates one frame.
void add_traceback(FunctionObject* f, int line) noexcept {
    PyObject* code = nullptr;
    for (Py_ssize_t i = 0; i < f->entry_count; ++i) {
        if (f->entry_codes[i].line == line) {
            code = f->entry_codes[i].code;
            break;
        }
    }
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Ref made;
    if (code == nullptr) {
        made = Ref::steal(reinterpret_cast<PyObject*>(
            PyCode_NewEmpty(module_def().source_path, f->traceback_name, line)));
        if (!made) {
            _PyErr_ChainExceptions(type, value, tb);
            return;
        }
        code = made.get();
        // The table grows with the lines seen, so every failing line of a method keeps its
        // code object; when it cannot grow, this entry is simply not kept.
        if (f->entry_count == f->entry_capacity) {
            Py_ssize_t capacity = f->entry_capacity == 0 ? 4 : 2 * f->entry_capacity;
            void* grown = PyMem_Realloc(f->entry_codes,
                                        static_cast<size_t>(capacity) * sizeof *f->entry_codes);
            if (grown != nullptr) {
                f->entry_codes = static_cast<decltype(f->entry_codes)>(grown);
                f->entry_capacity = capacity;
            }
        }
        if (f->entry_count < f->entry_capacity)
            f->entry_codes[f->entry_count++] = {line, Py_NewRef(code)};
    }
    PyFrameObject* frame = PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code),
                                       f->globals, nullptr);
    if (frame == nullptr) {
        _PyErr_ChainExceptions(type, value, tb);
        return;
    }
    PyErr_Restore(type, value, tb);
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

}  // namespace detail

Ref make_function(const Method& m, const Class& cls) noexcept {
    using detail::FunctionObject;
    const Py_ssize_t nparams = static_cast<Py_ssize_t>(m.params.size());
    if (nparams < 1 || nparams > detail::max_params) {
        PyErr_Format(PyExc_SystemError, "method %s has an unsupported parameter list", m.name);
        return Ref();
    }
    if (!(detail::function_type_object.tp_flags & Py_TPFLAGS_READY) &&
        PyType_Ready(&detail::function_type_object) < 0)
        return Ref();

    FunctionObject* f = PyObject_GC_New(FunctionObject, &detail::function_type_object);
    if (f == nullptr) return Ref();
    // Zero every field after the header so that dealloc is safe at any failure below.
    std::memset(reinterpret_cast<char*>(f) + sizeof(PyObject), 0,
                sizeof(FunctionObject) - sizeof(PyObject));
    Ref owner = Ref::steal(reinterpret_cast<PyObject*>(f));
    f->vectorcall = detail::function_vectorcall;
    f->method = &m;
    f->nparams = nparams;
    const char* module_name = module_def().class_module;
    if (module_name == nullptr) module_name = module_def().short_name;
    std::snprintf(f->traceback_name, sizeof f->traceback_name, "%s.%s.%s", module_name, cls.name,
                  m.name);

    if (!(f->name = PyUnicode_InternFromString(m.name))) return Ref();
    if (!(f->qualname = PyUnicode_FromFormat("%s.%s", cls.name, m.name))) return Ref();
    if (!(f->module = PyUnicode_InternFromString(module_name))) return Ref();
    if (m.doc != nullptr) {
        if (!(f->doc = PyUnicode_FromString(m.doc))) return Ref();
    }
    f->globals = Py_NewRef(globals());

    Ref varnames = Ref::steal(PyTuple_New(nparams + (m.kwargs_name != nullptr ? 1 : 0)));
    if (!varnames) return Ref();
    Py_ssize_t ndefaults = 0;
    f->required = nparams;
    for (Py_ssize_t i = 0; i < nparams; ++i) {
        const Param& p = m.params[i];
        if (!(f->names[i] = PyUnicode_InternFromString(p.name))) return Ref();
        PyTuple_SET_ITEM(varnames.get(), i, Py_NewRef(f->names[i]));
        if (p.dflt.kind != Default::Kind::absent) {
            if (ndefaults == 0) f->required = i;
            ++ndefaults;
        } else if (ndefaults != 0) {
            PyErr_Format(PyExc_SystemError, "method %s: parameter without default after defaults",
                         m.name);
            return Ref();
        }
    }
    if (m.kwargs_name != nullptr) {
        PyObject* kw = PyUnicode_InternFromString(m.kwargs_name);
        if (kw == nullptr) return Ref();
        PyTuple_SET_ITEM(varnames.get(), nparams, kw);
    }
    if (ndefaults != 0) {
        if (!(f->defaults = PyTuple_New(ndefaults))) return Ref();
        for (Py_ssize_t i = f->required; i < nparams; ++i) {
            Ref d = detail::make_default(m.params[i].dflt);
            if (!d) return Ref();
            f->defaults_by_param[i] = d.get();
            PyTuple_SET_ITEM(f->defaults, i - f->required, d.release());
        }
    }

    if (!(f->annotations = PyDict_New())) return Ref();
    for (Py_ssize_t i = 0; i < nparams; ++i) {
        if (m.params[i].annotation == nullptr) continue;
        Ref text = Ref::steal(PyUnicode_FromString(m.params[i].annotation));
        if (!text || PyDict_SetItem(f->annotations, f->names[i], text.get()) < 0) return Ref();
    }
    if (m.return_annotation != nullptr) {
        Ref text = Ref::steal(PyUnicode_FromString(m.return_annotation));
        if (!text || PyDict_SetItem(f->annotations, detail::names().ret, text.get()) < 0) return Ref();
    }

    Ref code = detail::make_code(m, varnames.get(), f->qualname);
    if (!code) return Ref();
    f->code = code.release();
    PyObject_GC_Track(owner.get());
    return owner;
}

}  // namespace frame
