// Reading the guards' constructor settings.
#include "guards_binding.hpp"

namespace zelq::guards {

bool require_text(PyObject* value, const char* what) noexcept {
    if (PyUnicode_CheckExact(value)) return true;
    PyErr_Format(PyExc_TypeError, "%s must be a text, not %.200s", what, Py_TYPE(value)->tp_name);
    return false;
}

bool utf8_list(PyObject* iterable, const char* what, std::vector<std::string>& out) noexcept {
    out.clear();
    if (iterable == Py_None) return true;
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
    try {
        for (Py_ssize_t i = 0;; ++i) {
            frame::Ref item = frame::Ref::steal(PyIter_Next(it.get()));
            if (!item) return !PyErr_Occurred();
            if (!PyUnicode_Check(item.get())) {
                PyErr_Format(PyExc_TypeError, "%s[%zd] must be a text, not %.200s", what, i,
                             Py_TYPE(item.get())->tp_name);
                return false;
            }
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(item.get(), &size);
            if (utf8 == nullptr) return false;
            out.emplace_back(utf8, static_cast<std::size_t>(size));
        }
    } catch (...) {
        set_cpp_failure();
        return false;
    }
}

}  // namespace zelq::guards
