// Helpers shared by the two guard modules at their boundary with the interpreter: the
// code units of a text, a scope without the interpreter lock, the C++ failure that must
// not cross into the C API, and reading the settings the constructors take.
#pragma once

#include "frame.hpp"
#include "guards_text.hpp"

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

// Texts from this many code points on are matched without the interpreter lock.
inline constexpr std::size_t kUnlockedFrom = 16 * 1024;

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

// Sets the Python error for a C++ exception caught at the boundary (only allocation can
// fail in the engines).
inline void set_cpp_failure() noexcept { PyErr_NoMemory(); }

// The texts of `iterable` as UTF-8 (None gives none). `what` names the setting in the
// errors: a text given for a list of texts, an item that is not a text.
bool utf8_list(PyObject* iterable, const char* what, std::vector<std::string>& out) noexcept;

// Whether `value` is exactly str, with the setting's TypeError when it is not.
bool require_text(PyObject* value, const char* what) noexcept;

}  // namespace zelq::guards
