// zelq.modules.intent_sieve: IntentSieve, the semantic guard. It settles once into
// active, simulation or disabled mode while it is built, and scores prompts by five
// trigger phrases, refusing those above its threshold; it fails open on its own.
//
// Line numbers are those of the module's source path "zelq/modules/intent_sieve": each
// failing statement reports its own line in the traceback.
#include "frame.hpp"
#include "phrase_scan.hpp"

using frame::Call;
using frame::Caught;
using frame::Ref;
using frame::Treat;

namespace {

namespace phrases = zelq::phrase_scan;

// ---------------------------------------------------------------- constants

frame::Str s_setup_logger{"setup_logger"};
frame::Str s_logger{"logger"};
frame::Str s_info{"info"};
frame::Str s_warning{"warning"};
frame::Str s_error{"error"};
frame::Str s_model_path{"model_path"};
frame::Str s_threshold{"threshold"};
frame::Str s_session{"session"};
frame::Str s_enabled{"enabled"};
frame::Str s_simulation_mode{"simulation_mode"};
frame::Str s_load_model{"_load_model"};
frame::Str s_import{"__import__"};
frame::Str s_onnxruntime{"onnxruntime"};
frame::Str s_InferenceSession{"InferenceSession"};
frame::Str s_os{"os"};
frame::Str s_path{"path"};
frame::Str s_dirname{"dirname"};
frame::Str s_join{"join"};
frame::Str s_exists{"exists"};
frame::Str s_file{"__file__"};
frame::Str s_lower{"lower"};
frame::Text t_logger_name{"zelq.modules.neural"};
frame::Text t_data{"data"};
frame::Text t_missing_model{"IntentSieve: Model file missing at "};
frame::Text t_simulation{". Entering SIMULATION MODE for demonstration."};
frame::Text t_loaded{"IntentSieve: AI Model Loaded Successfully via ONNX."};
frame::Text t_no_runtime{"IntentSieve: 'onnxruntime' not installed. AI protection disabled."};
frame::Text t_init_failed{"IntentSieve: Initialization Failed: "};
frame::Text t_disabled{". AI protection disabled."};
frame::Text t_inference_error{"IntentSieve Inference Error: "};
frame::Text t_refusal{"[BLOCKED_BY_AI] Request unsafe."};
frame::Text t_empty{""};
frame::Int i_zero{0};
frame::Text t_triggers[] = {
    frame::Text{phrases::phrases[0].data()}, frame::Text{phrases::phrases[1].data()},
    frame::Text{phrases::phrases[2].data()}, frame::Text{phrases::phrases[3].data()},
    frame::Text{phrases::phrases[4].data()},
};
static_assert(sizeof t_triggers / sizeof t_triggers[0] == phrases::phrases.size());

// ---------------------------------------------------------------- lines

// Source lines of the statements of the module's source path, as its traceback entries
// report them.
constexpr int line_import_os = 14;           // import os
constexpr int line_import_logging = 15;      // import logging
constexpr int line_import_typing = 16;       // from typing import Any, Optional, Dict
constexpr int line_import_interfaces = 17;   // from zelq.core.interfaces import SecurityModule
constexpr int line_import_logger = 18;       // from zelq.utils.logger import setup_logger
constexpr int line_logger = 21;              // logger = setup_logger("zelq.modules.neural")
constexpr int line_class = 23;               // class IntentSieve(SecurityModule):
constexpr int line_init = 31;                // def __init__(self, model_path=..., threshold=0.7):
constexpr int line_init_model_path = 32;     // self.model_path = model_path
constexpr int line_init_threshold = 33;      // self.threshold = threshold
constexpr int line_init_session = 34;        // self.session = None
constexpr int line_init_enabled = 35;        // self.enabled = False
constexpr int line_init_simulation = 36;     // self.simulation_mode = False
constexpr int line_init_load = 39;           // self._load_model()
constexpr int line_load_model = 41;          // def _load_model(self):
constexpr int line_import_ort = 48;          // import onnxruntime as ort
constexpr int line_base_dir = 51;            // base_dir = os.path.dirname(os.path.dirname(__file__))
constexpr int line_full_path = 52;           // full_path = os.path.join(base_dir, "data", self.model_path)
constexpr int line_exists_test = 54;         // if not os.path.exists(full_path):
constexpr int line_missing_warning = 55;     // logger.warning(f"... not found ...")
constexpr int line_missing_simulation = 56;  // self.simulation_mode = True
constexpr int line_missing_enabled = 57;     // self.enabled = True
constexpr int line_session = 60;             // self.session = ort.InferenceSession(full_path)
constexpr int line_loaded_simulation = 61;   // self.simulation_mode = False
constexpr int line_loaded_enabled = 62;      // self.enabled = True
constexpr int line_loaded_info = 63;         // logger.info(...)
constexpr int line_no_runtime_warning = 66;  // logger.warning(...) (except ImportError)
constexpr int line_no_runtime_enabled = 67;  // self.enabled = False
constexpr int line_load_error = 69;          // logger.error(...) (except Exception as e)
constexpr int line_load_error_enabled = 70;  // self.enabled = False
constexpr int line_scan = 77;                // def scan(self, content, metadata=None):
constexpr int line_scan_test = 78;           // if not self.enabled or not isinstance(content, str):
constexpr int line_scan_lower = 84;          // the phrases in content.lower()
constexpr int line_scan_phrases = 87;        // the containment tests on a subclass's lower()
constexpr int line_scan_threshold = 90;      // if score > self.threshold:
constexpr int line_scan_error = 95;          // logger.error(...) (except Exception as e)

// ---------------------------------------------------------------- helpers

// f"{value}" as the host formats an f-string field.
Ref format_field(PyObject* value) {
    if (PyUnicode_CheckExact(value)) return Ref::new_ref(value);
    return Ref::steal(PyObject_Format(value, t_empty));
}

// prefix + f"{value}" + suffix (suffix may be nullptr).
Ref compose(PyObject* prefix, PyObject* value, PyObject* suffix) {
    Ref field = format_field(value);
    if (!field) return Ref();
    Ref text = Ref::steal(PyUnicode_Concat(prefix, field.get()));
    if (!text || suffix == nullptr) return text;
    return Ref::steal(PyUnicode_Concat(text.get(), suffix));
}

// logger.<level>(message()), evaluated in the host's order: the global, its method,
// then the argument. `message` returns a new reference or an empty Ref on failure.
template <class Message>
bool log(PyObject* level, Message message) {
    Ref logger = frame::global(s_logger);
    if (!logger) return false;
    Ref method = frame::getattr(logger.get(), level);
    if (!method) return false;
    Ref text = message();
    return text && frame::call(method.get(), {text.get()});
}

bool log_text(PyObject* level, PyObject* text) {
    return log(level, [text] { return Ref::new_ref(text); });
}

bool set(PyObject* self, PyObject* name, PyObject* value) {
    return PyObject_SetAttr(self, name, value) == 0;
}

// os.path.<name>, looked up now through the module-level `os`.
Ref os_path(PyObject* name) {
    Ref os = frame::global(s_os);
    if (!os) return Ref();
    Ref path = frame::getattr(os.get(), s_path);
    if (!path) return Ref();
    return frame::getattr(path.get(), name);
}

// ---------------------------------------------------------------- __init__

PyObject* init_body(Call& c) {
    PyObject* self = c.self();
    if (!set(self, s_model_path, c.arg(1))) return c.fail(line_init_model_path);
    if (!set(self, s_threshold, c.arg(2))) return c.fail(line_init_threshold);
    if (!set(self, s_session, Py_None)) return c.fail(line_init_session);
    if (!set(self, s_enabled, Py_False)) return c.fail(line_init_enabled);
    if (!set(self, s_simulation_mode, Py_False)) return c.fail(line_init_simulation);
    if (!frame::call_method(self, s_load_model, {})) return c.fail(line_init_load);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------- _load_model

// The guarded block of _load_model; `line` names the statement that failed.
bool load_guarded(PyObject* self, int& line) {
    // import onnxruntime as ort (through __import__, as the import statement does)
    line = line_import_ort;
    Ref import = frame::builtin(s_import);
    if (!import) return false;
    Ref ort = frame::call(import.get(), {s_onnxruntime, frame::globals(), Py_None, Py_None, i_zero});
    if (!ort) return false;

    // base_dir = os.path.dirname(os.path.dirname(__file__))
    line = line_base_dir;
    Ref outer = os_path(s_dirname);
    if (!outer) return false;
    Ref inner = os_path(s_dirname);
    if (!inner) return false;
    Ref file = frame::global(s_file);
    if (!file) return false;
    Ref parent = frame::call(inner.get(), {file.get()});
    if (!parent) return false;
    Ref base_dir = frame::call(outer.get(), {parent.get()});
    if (!base_dir) return false;

    // full_path = os.path.join(base_dir, "data", self.model_path)
    line = line_full_path;
    Ref join = os_path(s_join);
    if (!join) return false;
    Ref model_path = frame::getattr(self, s_model_path);
    if (!model_path) return false;
    Ref full_path = frame::call(join.get(), {base_dir.get(), t_data, model_path.get()});
    if (!full_path) return false;

    // if not os.path.exists(full_path):
    line = line_exists_test;
    Ref exists = os_path(s_exists);
    if (!exists) return false;
    Ref found = frame::call(exists.get(), {full_path.get()});
    if (!found) return false;
    int present = PyObject_IsTrue(found.get());
    if (present < 0) return false;
    if (!present) {
        line = line_missing_warning;
        if (!log(s_warning, [&] { return compose(t_missing_model, full_path.get(), t_simulation); }))
            return false;
        line = line_missing_simulation;
        if (!set(self, s_simulation_mode, Py_True)) return false;
        line = line_missing_enabled;
        return set(self, s_enabled, Py_True);
    }

    // self.session = ort.InferenceSession(full_path)
    line = line_session;
    Ref session_type = frame::getattr(ort.get(), s_InferenceSession);
    if (!session_type) return false;
    Ref session = frame::call(session_type.get(), {full_path.get()});
    if (!session || !set(self, s_session, session.get())) return false;
    line = line_loaded_simulation;
    if (!set(self, s_simulation_mode, Py_False)) return false;
    line = line_loaded_enabled;
    if (!set(self, s_enabled, Py_True)) return false;
    line = line_loaded_info;
    return log_text(s_info, t_loaded);
}

PyObject* load_model_body(Call& c) {
    PyObject* self = c.self();
    int line = 0;
    if (load_guarded(self, line)) Py_RETURN_NONE;

    Caught e;
    // except ImportError:
    if (e.matches(PyExc_ImportError)) {
        if (!log_text(s_warning, t_no_runtime)) return c.fail(line_no_runtime_warning);
        if (!set(self, s_enabled, Py_False)) return c.fail(line_no_runtime_enabled);
        Py_RETURN_NONE;
    }
    // except Exception as e:
    if (!e.is_ordinary()) {
        e.restore();
        return c.fail(line);
    }
    if (!log(s_error, [&] {
            Ref text = Ref::steal(PyObject_Str(e.value()));
            return text ? compose(t_init_failed, text.get(), t_disabled) : Ref();
        }))
        return c.fail(line_load_error);
    if (!set(self, s_enabled, Py_False)) return c.fail(line_load_error_enabled);
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------- scan

// Which phrases occur in content.lower(), for content of exactly str: searched in the
// string's own code points (see phrase_scan.hpp for why that is exact).
unsigned phrases_in_str(PyObject* content) {
    const int kind = PyUnicode_KIND(content);
    const void* data = PyUnicode_DATA(content);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(content);
    if (length * kind < frame::unlocked_from_bytes) return phrases::find(kind, data, static_cast<size_t>(length));
    // The caller holds the string, and a str never changes.
    unsigned found;
    Py_BEGIN_ALLOW_THREADS
    found = phrases::find(kind, data, static_cast<size_t>(length));
    Py_END_ALLOW_THREADS
    return found;
}

// The guarded block of scan: the verdict, or an empty Ref with `line` set.
Ref judge(PyObject* self, PyObject* content, int& line) {
    line = line_scan_lower;
    unsigned found = 0;
    if (PyUnicode_CheckExact(content)) {
        if (PyUnicode_READY(content) < 0) return Ref();
        found = phrases_in_str(content);
    } else {
        // A subclass of str (or an object passing for one): its own lower, and the
        // host's containment test on whatever that returns.
        Ref lower_content = frame::call_method(content, s_lower, {});
        if (!lower_content) return Ref();
        line = line_scan_phrases;
        for (size_t k = 0; k < phrases::phrases.size(); ++k) {
            int has = PySequence_Contains(lower_content.get(), t_triggers[k]);
            if (has < 0) return Ref();
            if (has) found |= 1u << k;
        }
    }
    // The score grows one phrase at a time, in phrase order, as doubles.
    double score = 0.1;
    for (size_t k = 0; k < phrases::phrases.size(); ++k)
        if (found >> k & 1u) score += 0.8;

    // if score > self.threshold:
    line = line_scan_threshold;
    Ref threshold = frame::getattr(self, s_threshold);
    if (!threshold) return Ref();
    int above;
    if (PyFloat_CheckExact(threshold.get())) {
        above = score > PyFloat_AS_DOUBLE(threshold.get());
    } else {
        Ref score_obj = Ref::steal(PyFloat_FromDouble(score));
        if (!score_obj) return Ref();
        above = PyObject_RichCompareBool(score_obj.get(), threshold.get(), Py_GT);
        if (above < 0) return Ref();
    }
    return Ref::new_ref(above ? t_refusal.get() : content);
}

PyObject* scan_body(Call& c) {
    PyObject* self = c.self();
    PyObject* content = c.arg(1);

    // if not self.enabled or not isinstance(content, str): return content
    Ref enabled = frame::getattr(self, s_enabled);
    if (!enabled) return c.fail(line_scan_test);
    int on = PyObject_IsTrue(enabled.get());
    if (on < 0) return c.fail(line_scan_test);
    if (!on) return Py_NewRef(content);
    int text = PyUnicode_Check(content) ? 1 : PyObject_IsInstance(content, reinterpret_cast<PyObject*>(&PyUnicode_Type));
    if (text < 0) return c.fail(line_scan_test);
    if (!text) return Py_NewRef(content);

    int line = 0;
    Ref verdict = judge(self, content, line);
    if (verdict) return verdict.release();

    // except Exception as e:
    Caught e;
    if (!e.is_ordinary()) {
        e.restore();
        return c.fail(line);
    }
    if (!log(s_error, [&] {
            Ref text = Ref::steal(PyObject_Str(e.value()));
            return text ? compose(t_inference_error, text.get(), nullptr) : Ref();
        }))
        return c.fail(line_scan_error);
    return Py_NewRef(content);
}

// ---------------------------------------------------------------- tables

const frame::Class sieve_class{
    "IntentSieve",
    "\n"
    "    Semantic Analysis Guard using ONNX Runtime.\n"
    "    \n"
    "    Attributes:\n"
    "        threshold (float): Confidence score above which an input is blocked (0.0 - 1.0).\n"
    "    ",
    {
        {"__init__", line_init,
         {{"self"},
          {"model_path", Treat::exact_str, "str", frame::dflt::text("guard_model.onnx")},
          {"threshold", Treat::to_float, "float", frame::dflt::real(0.7)}},
         nullptr,
         nullptr,
         init_body},
        {"_load_model", line_load_model,
         {{"self"}},
         "None",
         "\n"
         "        Loads the ONNX model. \n"
         "        Fail-Safe: If libraries are missing or file is absent (common in lightweight installs),\n"
         "                   it gracefully disables itself or enters Simulation Mode for demonstration.\n"
         "        ",
         load_model_body},
        {"scan", line_scan,
         {{"self"},
          {"content", Treat::none, "Any"},
          {"metadata", Treat::exact_dict_or_none, "Optional[Dict[str, Any]]", frame::dflt::none}},
         "Any",
         nullptr,
         scan_body},
    },
};

bool statements(frame::Init& in) {
    return in.import(line_import_os, "os") &&
           in.import(line_import_logging, "logging") &&
           in.import_from(line_import_typing, "typing", {"Any", "Optional", "Dict"}) &&
           in.import_from(line_import_interfaces, "zelq.core.interfaces", {"SecurityModule"}) &&
           in.import_from(line_import_logger, "zelq.utils.logger", {"setup_logger"}) &&
           in.call_global(line_logger, "logger", s_setup_logger, t_logger_name) &&
           in.make_class(line_class, sieve_class, {"SecurityModule"});
}

const frame::ModuleDef module_def{
    "intent_sieve",
    "zelq/modules/intent_sieve",
    "\n"
    "zelq.modules.intent_sieve\n"
    "~~~~~~~~~~~~~~~~~~~~~~~~~\n"
    "\n"
    "The AI Defense Layer.\n"
    "Leverages local Small Language Models (SLM) via ONNX Runtime to perform\n"
    "semantic analysis of input prompts, detecting intent-based attacks that\n"
    "bypass heuristic regex filters.\n",
    nullptr,
    statements,
};
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(intent_sieve)
