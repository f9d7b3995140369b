// Class creation as the host does it for a class statement (bases resolved through
// __mro_entries__, the metaclass chosen, the namespace prepared), and small call helpers.
#include "frame.hpp"
#include "internal.hpp"

namespace frame {

namespace {

// Bases after __mro_entries__; `changed` tells whether any base was replaced.
Ref resolve_bases(PyObject* bases, bool& changed) noexcept {
    changed = false;
    PyObject* mro_entries = detail::names().dunder_mro_entries;
    // A list is used because one base can yield any number of entries: (A, x), where x's hook
    // returns (B, C), becomes A, B, C, and an empty tuple drops x altogether.
    Ref resolved = Ref::steal(PyList_New(0));
    if (!resolved) return Ref();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyObject* base = PyTuple_GET_ITEM(bases, i);
        PyObject* meth = nullptr;
        if (!PyType_Check(base)) {
            // A missing attribute gives 0 with meth still null, so only a real lookup error stops
            // the class. Classes skip the lookup because a hook found on them is meant for their
            // instances.
            if (_PyObject_LookupAttr(base, mro_entries, &meth) < 0) return Ref();
        }
        if (meth == nullptr) {
            if (PyList_Append(resolved.get(), base) < 0) return Ref();
            continue;
        }
        Ref owned_meth = Ref::steal(meth);
        // The hook receives the whole original tuple, not the partly resolved list.
        Ref entries = call(meth, {bases});
        if (!entries) return Ref();
        if (!PyTuple_Check(entries.get())) {
            PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
            return Ref();
        }
        // Set once a hook has run, even if it returned its own base, because make_class uses this
        // flag to decide whether to store __orig_bases__.
        changed = true;
        for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(entries.get()); ++j)
            if (PyList_Append(resolved.get(), PyTuple_GET_ITEM(entries.get(), j)) < 0) return Ref();
    }
    return Ref::steal(PyList_AsTuple(resolved.get()));
}

// The most derived metaclass of the bases' types; borrowed.
PyObject* choose_metaclass(PyObject* bases) noexcept {
    // Starting from type, the winner only moves to a subclass of itself. With metaclasses type, M,
    // type, where M derives from type, it goes type, M, M. Two unrelated metaclasses have no
    // winner and raise TypeError.
    PyTypeObject* winner = &PyType_Type;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyTypeObject* t = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, t)) continue;
        if (PyType_IsSubtype(t, winner)) {
            winner = t;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a "
                        "(non-strict) subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(winner);
}

}  // namespace

// Follows the order of a class statement: look up the bases as globals, resolve them, choose the
// metaclass, prepare the namespace, fill it, call the metaclass and bind the name. Base names must
// therefore be bound before this call. line_ tracks the statement being run so that a failure is
// reported at the right place.
bool Init::make_class(int line, const Class& cls, std::initializer_list<const char*> base_names) noexcept {
    line_ = line;
    const detail::Names& n = detail::names();
    const char* class_module = module_def().class_module;
    Ref name = Ref::steal(PyUnicode_InternFromString(cls.name));
    Ref module_name = Ref::steal(
        PyUnicode_InternFromString(class_module != nullptr ? class_module : module_def().short_name));
    Ref doc = Ref::steal(cls.doc != nullptr ? PyUnicode_FromString(cls.doc) : Py_NewRef(Py_None));
    if (!name || !module_name || !doc) return false;

    Ref orig_bases = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(base_names.size())));
    if (!orig_bases) return false;
    Py_ssize_t i = 0;
    for (const char* base_name : base_names) {
        Ref key = Ref::steal(PyUnicode_InternFromString(base_name));
        if (!key) return false;
        Ref base = global(key.get());
        if (!base) return false;
        // PyTuple_SET_ITEM takes over the reference, hence release(). If a later lookup fails, the
        // tuple still frees the slots filled so far.
        PyTuple_SET_ITEM(orig_bases.get(), i++, base.release());
    }

    Ref bases;
    PyObject* meta = reinterpret_cast<PyObject*>(&PyType_Type);
    Ref ns;
    bool changed = false;
    if (base_names.size() == 0) {
        bases = Ref::new_ref(orig_bases.get());
        ns = Ref::steal(PyDict_New());
    } else {
        bases = resolve_bases(orig_bases.get(), changed);
        if (!bases) return false;
        meta = choose_metaclass(bases.get());
        if (meta == nullptr) return false;
        PyObject* prepare = nullptr;
        if (_PyObject_LookupAttr(meta, n.dunder_prepare, &prepare) < 0) return false;
        Ref owned_prepare = Ref::steal(prepare);
        // A metaclass without __prepare__ gets a plain dict.
        ns = owned_prepare ? call(prepare, {name.get(), bases.get()}) : Ref::steal(PyDict_New());
    }
    if (!ns) return false;
    // __prepare__ may return any mapping, so entries go in through PyObject_SetItem rather than
    // the dict-only call. Methods come later and would replace an entry of the same name.
    if (PyObject_SetItem(ns.get(), n.dunder_module, module_name.get()) < 0 ||
        PyObject_SetItem(ns.get(), n.dunder_qualname, name.get()) < 0 ||
        PyObject_SetItem(ns.get(), n.dunder_doc, doc.get()) < 0)
        return false;
    if (changed && PyObject_SetItem(ns.get(), n.dunder_orig_bases, orig_bases.get()) < 0)
        return false;
    for (const Method& m : cls.methods) {
        // A failure while making a method reports the method's own line.
        line_ = m.line;
        Ref fn = make_function(m, cls);
        if (!fn) return false;
        Ref key = Ref::steal(PyUnicode_InternFromString(m.name));
        if (!key || PyObject_SetItem(ns.get(), key.get(), fn.get()) < 0) return false;
    }
    line_ = line;
    Ref type = call(meta, {name.get(), bases.get(), ns.get()});
    return type && bind(cls.name, type.get());
}

Ref call(PyObject* callable, std::initializer_list<PyObject*> args) noexcept {
    return Ref::steal(PyObject_Vectorcall(callable, args.begin(), args.size(), nullptr));
}

// Keyword values follow the positional ones on the stack, and kwnames names them in the same
// order. Only args.size() is passed as the count, since vectorcall takes the number of keywords
// from kwnames.
Ref call_kw(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwnames,
            std::initializer_list<PyObject*> kwvalues) noexcept {
    PyObject* stack[16];
    size_t n = 0;
    if (args.size() + kwvalues.size() > 16) {
        PyErr_SetString(PyExc_SystemError, "too many arguments");
        return Ref();
    }
    for (PyObject* a : args) stack[n++] = a;
    for (PyObject* a : kwvalues) stack[n++] = a;
    return Ref::steal(PyObject_Vectorcall(callable, stack, args.size(), kwnames));
}

Ref call_method(PyObject* obj, PyObject* name, std::initializer_list<PyObject*> args) noexcept {
    // Slot 0 stays free so that the callee may prepend a bound instance in place.
    PyObject* stack[17];
    // The limit counts obj, so 15 arguments are the most accepted; the last then lands in
    // stack[16].
    if (args.size() + 1 > 16) {
        PyErr_SetString(PyExc_SystemError, "too many arguments");
        return Ref();
    }
    stack[1] = obj;
    size_t n = 1;
    for (PyObject* a : args) stack[1 + n++] = a;
    return Ref::steal(
        PyObject_VectorcallMethod(name, stack + 1, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Fetching clears the error indicator, so the handler can call the API without a pending error.
// Making the exception the handled one lets an error raised in the handler link to it as
// __context__.
Caught::Caught() noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    type_ = Ref::steal(type);
    value_ = Ref::steal(value);
    traceback_ = Ref::steal(traceback);
    if (traceback_) PyException_SetTraceback(value_.get(), traceback_.get());
    previous_ = Ref::steal(PyErr_GetHandledException());
    PyErr_SetHandledException(value_.get());
}

// Puts back the exception that was being handled before, so handlers nest; a pending error is left
// untouched.
Caught::~Caught() { PyErr_SetHandledException(previous_.get()); }

// Empties the three Refs, so matches must not be called afterwards. The destructor still resets
// the handled exception.
void Caught::restore() noexcept {
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

// Returns 1 or 0, or -1 with TypeError set, so callers must test for a negative value before using
// the answer as a truth value.
int Caught::matches(PyObject* cls) const noexcept {
    if (!PyExceptionClass_Check(cls) && !PyTuple_Check(cls)) {
        PyErr_SetString(PyExc_TypeError,
                        "catching classes that do not inherit from BaseException is not allowed");
        return -1;
    }
    return PyErr_GivenExceptionMatches(value_.get(), cls) ? 1 : 0;
}

}  // namespace frame
