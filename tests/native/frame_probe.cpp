// frame_probe: a module on the frame whose methods throw C++ exceptions and fail at
// chosen lines, so the tests can check the frame's one failure boundary and its
// traceback entries. Built only for the tests (ZELQ_NATIVE_CHECKS).
#include "frame.hpp"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using frame::Call;
using frame::Ref;
using frame::Treat;

namespace {

constexpr int line_first = 1;        // FIRST = "first"
constexpr int line_second = 2;       // SECOND = <made by a step that may fail>
constexpr int line_class = 4;        // class Probe:
constexpr int line_throw = 5;        //     def throw(self, what)
constexpr int line_fail_at = 8;      //     def fail_at(self, line)

frame::Text t_first{"first"};

PyObject* throw_body(Call& c) {
    const char* what = PyUnicode_AsUTF8(c.arg(1));
    if (what == nullptr) return c.fail(line_throw);
    std::string kind = what;
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "runtime_error") throw std::runtime_error("secret text 4111111111111111");
    if (kind == "int") throw 42;
    if (kind == "vector") {
        // A real allocation failure from a container.
        std::vector<char> huge;
        huge.reserve(static_cast<std::size_t>(-1) / 2);
    }
    return Ref::new_ref(Py_None).release();
}

PyObject* fail_at_body(Call& c) {
    long line = PyLong_AsLong(c.arg(1));
    if (line == -1 && PyErr_Occurred()) return c.fail(line_fail_at);
    PyErr_Format(PyExc_ValueError, "failed at %ld", line);
    return c.fail(static_cast<int>(line));
}

const frame::Class probe_class{
    "Probe",
    nullptr,
    {
        {"throw", line_throw, {{"self"}, {"what", Treat::exact_str, "str"}}, nullptr, nullptr, throw_body},
        {"fail_at", line_fail_at, {{"self"}, {"line", Treat::to_int, "int"}}, nullptr, nullptr, fail_at_body},
    },
};

// SECOND: ZELQ_PROBE_IMPORT says how making it goes ("throw", "fail" or nothing).
Ref second() {
    const char* how = std::getenv("ZELQ_PROBE_IMPORT");
    std::string mode = how != nullptr ? how : "";
    if (mode == "throw") throw std::runtime_error("import-time failure");
    if (mode == "fail") {
        PyErr_SetString(PyExc_RuntimeError, "no second today");
        return Ref();
    }
    return Ref::steal(PyUnicode_FromString("second"));
}

bool statements(frame::Init& in) {
    return in.assign(line_first, "FIRST", Ref::new_ref(t_first)) &&
           in.assign(line_second, "SECOND", second) && in.make_class(line_class, probe_class);
}

const frame::ModuleDef module_def{
    "frame_probe", "tests/native/frame_probe", nullptr, nullptr, statements, "tests.frame_probe",
};
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(frame_probe)
