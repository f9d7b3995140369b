// Helpers shared by the two guard modules at their boundary with the interpreter: the
// code units of a text, a scope without the interpreter lock, reading the settings the
// constructors take, and re-creating a guard from them (pickling). C++ exceptions (only
// allocation can fail in the engines) are left to the frame's method boundary.
#pragma once

#include "frame.hpp"
#include "guards_text.hpp"

#include <memory>
#include <string>
#include <vector>

namespace zelq::guards {

// The code units of `text` (exactly or derived from str); borrowed for as long as the
// text lives. Texts are immutable, so the view may be read without the lock.
inline CodeUnits code_units(PyObject* text) noexcept {
    CodeUnits units;
    units.data = PyUnicode_DATA(text);
    units.length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    units.width = PyUnicode_KIND(text);
    units.ascii = PyUnicode_IS_ASCII(text);
    return units;
}

// Whether matching `units` is long enough to be done without the interpreter lock.
inline bool release_lock_for(const CodeUnits& units) noexcept {
    return units.length * static_cast<std::size_t>(units.width) >=
           static_cast<std::size_t>(frame::unlocked_from_bytes);
}

// Gives up the interpreter lock for its scope when `release` is set; takes it back when
// the scope ends, also when a C++ exception leaves it.
class Unlocked {
public:
    explicit Unlocked(bool release) noexcept : state_(release ? PyEval_SaveThread() : nullptr) {}
    ~Unlocked() {
        if (state_ != nullptr) PyEval_RestoreThread(state_);
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* state_;
};

// The texts of `iterable` as UTF-8 (None gives none). `what` names the setting in the
// errors: a text given for a list of texts, an item that is not a text.
bool utf8_list(PyObject* iterable, const char* what, std::vector<std::string>& out);

// None when `given` is None, else a tuple of the texts read from it; new reference.
frame::Ref text_tuple(PyObject* given, const std::vector<std::string>& texts);

// __reduce__ of a guard: (type(self), self.<settings>, state), where state is the
// instance's attributes but the compiled rules and the settings; new reference.
// TypeError naming `type_name` when the instance was never initialised.
frame::Ref reduce_guard(PyObject* self, PyObject* settings, PyObject* rules, const char* type_name) noexcept;

// Whether `value` is exactly str, with the setting's TypeError when it is not.
bool require_text(PyObject* value, const char* what) noexcept;

// A guard's compiled rules live in a capsule attribute of the instance. The capsule
// owns the engine from here on; `engine` is empty afterwards unless this failed.
template <class Engine>
frame::Ref wrap_engine(std::unique_ptr<Engine>& engine, const char* capsule_name) noexcept {
    frame::Ref capsule = frame::Ref::steal(PyCapsule_New(engine.get(), capsule_name, [](PyObject* c) {
        delete static_cast<Engine*>(PyCapsule_GetPointer(c, PyCapsule_GetName(c)));
    }));
    if (capsule) engine.release();
    return capsule;
}

// The engine of `self` (attribute `attr`); `holder` keeps it alive while it is used
// without the lock. TypeError `missing` when the instance has none.
template <class Engine>
const Engine* engine_of(PyObject* self, PyObject* attr, const char* capsule_name,
                        const char* missing, frame::Ref& holder) noexcept {
    PyObject* found = nullptr;
    if (_PyObject_LookupAttr(self, attr, &found) < 0) return nullptr;
    holder = frame::Ref::steal(found);
    if (!holder || !PyCapsule_IsValid(holder.get(), capsule_name)) {
        PyErr_SetString(PyExc_TypeError, missing);
        return nullptr;
    }
    return static_cast<const Engine*>(PyCapsule_GetPointer(holder.get(), capsule_name));
}

}  // namespace zelq::guards
