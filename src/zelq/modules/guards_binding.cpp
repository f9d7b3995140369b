// Reading the guards' constructor settings, and giving them back for pickling.
#include "guards_binding.hpp"

namespace zelq::guards {

bool require_text(PyObject* value, const char* what) noexcept {
    // Only plain str passes here, whereas utf8_list also takes items of classes derived from str.
    if (PyUnicode_CheckExact(value)) return true;
    PyErr_Format(PyExc_TypeError, "%s must be a text, not %.200s", what, Py_TYPE(value)->tp_name);
    return false;
}

bool utf8_list(PyObject* iterable, const char* what, std::vector<std::string>& out) {
    out.clear();
    if (iterable == Py_None) return true;
    // A str is itself iterable, so "abc" would otherwise be read as the three items "a", "b" and
    // "c"; bytes would yield integers.
    if (PyUnicode_Check(iterable) || PyBytes_Check(iterable)) {
        PyErr_Format(PyExc_TypeError, "%s must be a list of texts, not a single %.200s", what,
                     Py_TYPE(iterable)->tp_name);
        return false;
    }
    frame::Ref it = frame::Ref::steal(PyObject_GetIter(iterable));
    if (!it) {
        PyErr_Format(PyExc_TypeError, "%s must be a list of texts, not %.200s", what,
                     Py_TYPE(iterable)->tp_name);
        return false;
    }
    for (Py_ssize_t i = 0;; ++i) {
        frame::Ref item = frame::Ref::steal(PyIter_Next(it.get()));
        // PyIter_Next returns null both at the end and on failure; only a pending exception tells
        // them apart.
        if (!item) return !PyErr_Occurred();
        if (!PyUnicode_Check(item.get())) {
            PyErr_Format(PyExc_TypeError, "%s[%zd] must be a text, not %.200s", what, i,
                         Py_TYPE(item.get())->tp_name);
            return false;
        }
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item.get(), &size);
        // A text holding a lone surrogate has no UTF-8 form and fails here with the exception
        // already set.
        if (utf8 == nullptr) return false;
        // The buffer belongs to item, so it is copied before item is released; the explicit size
        // keeps embedded NUL characters.
        out.emplace_back(utf8, static_cast<std::size_t>(size));
    }
}

frame::Ref text_tuple(PyObject* given, const std::vector<std::string>& texts) {
    if (given == Py_None) return frame::Ref::new_ref(Py_None);
    frame::Ref tuple = frame::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(texts.size())));
    if (!tuple) return frame::Ref();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PyObject* text = PyUnicode_FromStringAndSize(texts[i].data(), static_cast<Py_ssize_t>(texts[i].size()));
        if (text == nullptr) return frame::Ref();
        // PyTuple_SET_ITEM takes over the reference, which is why text is a raw pointer and not a
        // Ref.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), text);
    }
    return tuple;
}

frame::Ref reduce_guard(PyObject* self, PyObject* settings, PyObject* rules, const char* type_name) noexcept {
    PyObject* found = nullptr;
    if (_PyObject_LookupAttr(self, settings, &found) < 0) return frame::Ref();
    frame::Ref args = frame::Ref::steal(found);
    // A missing attribute is no error for the lookup: it leaves found null, and the TypeError is
    // raised here.
    if (!args || !PyTuple_Check(args.get())) {
        PyErr_Format(PyExc_TypeError, "%s has no settings to be re-created from (was %s.__init__ called?)",
                     type_name, type_name);
        return frame::Ref();
    }
    // The attributes are copied into a new dict, so deleting the two keys below leaves the
    // instance itself untouched.
    frame::Ref state = frame::Ref::steal(PyDict_New());
    if (!state) return frame::Ref();
    PyObject** dict_slot = _PyObject_GetDictPtr(self);
    if (dict_slot != nullptr && *dict_slot != nullptr) {
        if (PyDict_Update(state.get(), *dict_slot) < 0) return frame::Ref();
        for (PyObject* own : {rules, settings})
            if (PyDict_DelItem(state.get(), own) < 0) {
                // A key that is already absent is fine; any other failure ends the call.
                if (!PyErr_ExceptionMatches(PyExc_KeyError)) return frame::Ref();
                PyErr_Clear();
            }
    }
    // Taking the type from the instance lets a subclass be re-created as itself. PyTuple_Pack adds
    // its own references, so the Refs here may drop theirs.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
    return frame::Ref::steal(PyTuple_Pack(3, type, args.get(), state.get()));
}

}  // namespace zelq::guards
