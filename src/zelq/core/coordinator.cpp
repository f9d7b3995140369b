// zelq.core.coordinator: GovernanceCoordinator, which runs the registered security
// modules on its worker pool under a time limit, fails open on timeouts and module
// errors, and records every decision as an audit event.
//
// Line numbers are those of the module's source path "zelq/core/coordinator": each
// failing statement reports its own line in the traceback.
#include "frame.hpp"

using frame::Call;
using frame::Caught;
using frame::Ref;
using frame::Treat;

namespace {

// ---------------------------------------------------------------- constants

frame::Str s_concurrent{"concurrent"};
frame::Str s_futures{"futures"};
frame::Str s_ThreadPoolExecutor{"ThreadPoolExecutor"};
frame::Str s_TimeoutError{"TimeoutError"};
frame::Str s_setup_logger{"setup_logger"};
frame::Str s_log_audit{"log_audit"};
frame::Str s_logger{"logger"};
frame::Str s_print{"print"};
frame::Str s_info{"info"};
frame::Str s_timeout_seconds{"timeout_seconds"};
frame::Str s_audit_mode{"audit_mode"};
frame::Str s_input_guard{"input_guard"};
frame::Str s_output_shield{"output_shield"};
frame::Str s_intent_sieve{"intent_sieve"};
frame::Str s_executor{"_executor"};
frame::Str s_run_fail_safe{"_run_fail_safe"};
frame::Str s_safe_scan{"_safe_scan"};
frame::Str s_refusal_message{"refusal_message"};
frame::Str s_submit{"submit"};
frame::Str s_result{"result"};
frame::Str s_timeout{"timeout"};
frame::Str s_scan{"scan"};
frame::Str s_max_workers{"max_workers"};
frame::Str s_thread_name_prefix{"thread_name_prefix"};
frame::Str s_module{"module"};
frame::Str s_outcome{"outcome"};
frame::Str s_size_bytes{"size_bytes"};
frame::Str s_limit_sec{"limit_sec"};
frame::Str s_action{"action"};
frame::Str s_error{"error"};
frame::Text t_logger_name{"zelq.coordinator"};
frame::Text t_worker_prefix{"ZELQ_Worker"};
// The stage labels travel as the context argument of _run_fail_safe and end up in the "module"
// field of the audit events and in the audit mode notice.
frame::Text t_input_heuristic{"InputHeuristic"};
frame::Text t_input_neural{"InputNeural"};
frame::Text t_output{"Output"};
frame::Text t_threat_detected{"THREAT_DETECTED"};
frame::Text t_timeout_event{"TIMEOUT"};
frame::Text t_internal_error{"INTERNAL_MODULE_ERROR"};
// Outcome of a threat event: AUDIT_ONLY when audit_mode is true as the event is built, otherwise
// BLOCKED.
frame::Text t_audit_only{"AUDIT_ONLY"};
frame::Text t_blocked{"BLOCKED"};
// The action recorded with both timeout and module error events, matching the unchanged content
// returned after them.
frame::Text t_fail_open{"FAIL_OPEN"};
frame::Text t_audit_notice{"Audit Mode: Passing input despite detection in "};
frame::Text t_critical{"ZELQ CRITICAL FAILURE: "};
frame::Text t_empty{""};
// Number of pool workers for each coordinator, shared by its input and output stages.
frame::Int i_four{4};
// A float divisor turns milliseconds into the seconds that future.result expects: 50 becomes 0.05.
frame::Float f_thousand{1000.0};

// Made once during exec.
PyObject* g_print = nullptr;           // the builtin print as it was at import
// Keyword name tuples for call_kw. Their order must match the order of the values at the call
// sites, because names and values are paired by position.
PyObject* g_kw_timeout = nullptr;      // ("timeout",)
PyObject* g_kw_executor = nullptr;     // ("max_workers", "thread_name_prefix")

// ---------------------------------------------------------------- lines

// Source lines of the statements of the module's source path, as its traceback entries
// report them.
constexpr int line_import_futures = 13;          // import concurrent.futures
constexpr int line_import_logging = 14;          // import logging
constexpr int line_import_typing = 15;           // from typing import Any, Optional, Dict
constexpr int line_import_interfaces = 16;       // from zelq.core.interfaces import SecurityModule
constexpr int line_import_logger = 17;           // from zelq.utils.logger import setup_logger, ...
constexpr int line_logger = 20;                  // logger = setup_logger("zelq.coordinator")
constexpr int line_class = 22;                   // class GovernanceCoordinator:
constexpr int line_init = 32;                    // def __init__(self, timeout_ms=50, ...):
constexpr int line_init_timeout = 42;            // self.timeout_seconds = timeout_ms / 1000.0
constexpr int line_init_audit_mode = 43;         // self.audit_mode = audit_mode
constexpr int line_init_input_guard = 45;        // self.input_guard = None
constexpr int line_init_output_shield = 46;      // self.output_shield = None
constexpr int line_init_intent_sieve = 47;       // self.intent_sieve = None
constexpr int line_init_executor = 50;           // self._executor = ThreadPoolExecutor(...)
constexpr int line_register_input_guard = 54;    // def register_input_guard(self, module):
constexpr int line_set_input_guard = 56;         // self.input_guard = module
constexpr int line_register_output_shield = 58;  // def register_output_shield(self, module):
constexpr int line_set_output_shield = 60;       // self.output_shield = module
constexpr int line_register_intent_sieve = 62;   // def register_intent_sieve(self, module):
constexpr int line_set_intent_sieve = 64;        // self.intent_sieve = module
constexpr int line_process_input = 66;           // def process_input(self, ...):
constexpr int line_heuristic_stage = 82;         // result = self._run_fail_safe(...)
// Covers reading the guard and its refusal message; the truth test and the comparison report the
// next line instead.
constexpr int line_refusal = 85;                 // the input guard's refusal_message
constexpr int line_refusal_test = 86;            // if refusal and result == refusal:
constexpr int line_refusal_return = 87;          // return result
constexpr int line_sieve_test = 90;              // if self.intent_sieve:
constexpr int line_sieve_stage = 91;             // return self._run_fail_safe(...)
constexpr int line_input_return = 95;            // return result
constexpr int line_process_output = 99;          // def process_output(self, ...):
constexpr int line_output_stage = 110;           // return self._run_fail_safe(...)
constexpr int line_run_fail_safe = 112;          // def _run_fail_safe(self, ...):
constexpr int line_module_test = 123;            // if not module or not content: return content
constexpr int line_submit = 126;                 // future = self._executor.submit(...)
constexpr int line_wait = 129;                   // result = future.result(timeout=...)
constexpr int line_changed_test = 132;           // if result != content:
constexpr int line_threat_event = 133;           // log_audit(logger, "THREAT_DETECTED", {...})
constexpr int line_audit_test = 138;             // if self.audit_mode:
constexpr int line_audit_notice = 139;           // logger.info(f"Audit Mode: ...")
constexpr int line_result_return = 142;          // return result
constexpr int line_except_timeout = 144;         // except concurrent.futures.TimeoutError:
constexpr int line_timeout_event = 145;          // log_audit(logger, "TIMEOUT", {...})
constexpr int line_error_event = 153;            // log_audit(..., "INTERNAL_MODULE_ERROR", ...)
// Used only when str(e) itself fails; other failures while sending that event report
// line_error_event.
constexpr int line_error_text = 155;             // "error": str(e)
constexpr int line_critical_print = 162;         // print(f"ZELQ CRITICAL FAILURE: {e}")
constexpr int line_critical_return = 163;        // return content
constexpr int line_safe_scan = 175;              // def _safe_scan(self, module, content, metadata):
// Reported when the scan raises something outside Exception; an ordinary exception reports
// line_scan_reraise instead.
constexpr int line_scan_call = 181;              // return module.scan(content, metadata)
constexpr int line_scan_reraise = 183;           // raise e

// ---------------------------------------------------------------- helpers

Ref concat(PyObject* a, PyObject* b) { return Ref::steal(PyUnicode_Concat(a, b)); }

// f"{prefix}{value}"
Ref formatted(PyObject* prefix, PyObject* value) {
    // Formatting runs the value's own __format__, which can raise, so an empty Ref must be checked
    // for by the caller.
    Ref text = Ref::steal(PyObject_Format(value, t_empty));
    return text ? concat(prefix, text.get()) : Ref();
}

// self._run_fail_safe(self.<module_attr>, content, metadata, label); the runner is
// looked up on the instance, so a subclass may replace it.
Ref run_stage(PyObject* self, PyObject* module_attr, PyObject* content, PyObject* metadata,
              PyObject* label) {
    // An attribute holding None is passed on as it is; run_guarded then returns the content
    // without scanning. Only a failed attribute lookup stops here.
    Ref module = frame::getattr(self, module_attr);
    if (!module) return Ref();
    return frame::call_method(self, s_run_fail_safe, {module.get(), content, metadata, label});
}

// Number of bytes of the UTF-8 encoding of `content`. A lone surrogate counts as the
// three bytes it takes with "surrogatepass": a text the strict encoder refuses must
// not turn a detection into a module error and slip through.
Ref utf8_size(PyObject* content) {
    // In ASCII text each character is one byte, so the length is the answer and no encoding is
    // needed. Otherwise the encoded bytes are counted: "aé" has two characters but gives 3. The
    // macros require a str, which the _run_fail_safe entry declares for content.
    if (PyUnicode_IS_ASCII(content)) return Ref::steal(PyLong_FromSsize_t(PyUnicode_GET_LENGTH(content)));
    Ref encoded = Ref::steal(PyUnicode_AsEncodedString(content, "utf-8", "surrogatepass"));
    if (!encoded) return Ref();
    return Ref::steal(PyLong_FromSsize_t(PyBytes_GET_SIZE(encoded.get())));
}

// log_audit(logger, event, {k0: v0, ...}); the names are read as module globals.
bool send_event(PyObject* event, std::initializer_list<PyObject*> keys,
                std::initializer_list<PyObject*> values) {
    // Looked up on each call, so replacing log_audit or logger in the module takes effect at the
    // next event. A missing name fails before the details are built.
    Ref sink = frame::global(s_log_audit);
    if (!sink) return false;
    Ref logger = frame::global(s_logger);
    if (!logger) return false;
    Ref details = Ref::steal(PyDict_New());
    if (!details) return false;
    // Keys and values are paired by position and v is not checked against the end, so each caller
    // must pass at least as many values as keys.
    auto v = values.begin();
    for (PyObject* k : keys)
        if (PyDict_SetItem(details.get(), k, *v++) < 0) return false;
    // The sink's return value is dropped; only an exception counts as failure. That failure goes
    // back to the caller, so an event that cannot be sent changes the path taken there.
    return bool(frame::call(sink.get(), {logger.get(), event, details.get()}));
}

// ---------------------------------------------------------------- methods

PyObject* init_body(Call& c) {
    // Argument 0 is self, so timeout_ms is argument 1 and audit_mode argument 2. Attributes are
    // set one by one, each failure reporting its own line, and the pool comes last, so no executor
    // is created if an earlier step fails.
    PyObject* self = c.self();
    Ref seconds = Ref::steal(PyNumber_TrueDivide(c.arg(1), f_thousand));
    if (!seconds || PyObject_SetAttr(self, s_timeout_seconds, seconds.get()) < 0)
        return c.fail(line_init_timeout);
    if (PyObject_SetAttr(self, s_audit_mode, c.arg(2)) < 0) return c.fail(line_init_audit_mode);
    // None marks a stage as not registered. It is false in the module test, so a coordinator with
    // no modules passes content through.
    if (PyObject_SetAttr(self, s_input_guard, Py_None) < 0) return c.fail(line_init_input_guard);
    if (PyObject_SetAttr(self, s_output_shield, Py_None) < 0)
        return c.fail(line_init_output_shield);
    if (PyObject_SetAttr(self, s_intent_sieve, Py_None) < 0) return c.fail(line_init_intent_sieve);
    // The import binds only the top package name, so the pool class is reached through concurrent,
    // then futures, at run time.
    Ref concurrent = frame::global(s_concurrent);
    if (!concurrent) return c.fail(line_init_executor);
    Ref futures = frame::getattr(concurrent.get(), s_futures);
    if (!futures) return c.fail(line_init_executor);
    Ref pool_type = frame::getattr(futures.get(), s_ThreadPoolExecutor);
    if (!pool_type) return c.fail(line_init_executor);
    // Values follow the order in g_kw_executor: four workers, then the thread name prefix. The
    // pool is kept on the instance and used for every stage, so its threads are reused between
    // calls.
    Ref pool = frame::call_kw(pool_type.get(), {}, g_kw_executor, {i_four, t_worker_prefix});
    if (!pool || PyObject_SetAttr(self, s_executor, pool.get()) < 0)
        return c.fail(line_init_executor);
    Py_RETURN_NONE;
}

// Registering replaces the previous guard, and passing None removes it. Each stage reads the
// attribute when it starts, so the change applies to later stages, while a scan already submitted
// keeps the module it was given.
PyObject* register_input_guard_body(Call& c) {
    if (PyObject_SetAttr(c.self(), s_input_guard, c.arg(1)) < 0)
        return c.fail(line_set_input_guard);
    Py_RETURN_NONE;
}

PyObject* register_output_shield_body(Call& c) {
    if (PyObject_SetAttr(c.self(), s_output_shield, c.arg(1)) < 0)
        return c.fail(line_set_output_shield);
    Py_RETURN_NONE;
}

PyObject* register_intent_sieve_body(Call& c) {
    // The sieve is optional: process_input tests it for truth and skips the second stage if it is
    // false.
    if (PyObject_SetAttr(c.self(), s_intent_sieve, c.arg(1)) < 0)
        return c.fail(line_set_intent_sieve);
    Py_RETURN_NONE;
}

PyObject* process_input_body(Call& c) {
    // Runs the heuristic stage, then the sieve on its result. Both go through _run_fail_safe, so a
    // timeout or module error in one stage hands that stage's input on to the next step instead of
    // ending the call.
    PyObject* self = c.self();
    PyObject* content = c.arg(1);
    PyObject* metadata = c.arg(2);

    // Heuristic stage.
    Ref result = run_stage(self, s_input_guard, content, metadata, t_input_heuristic);
    if (!result) return c.fail(line_heuristic_stage);

    // Refusal short-cut: only a missing attribute means "no refusal message".
    Ref guard = frame::getattr(self, s_input_guard);
    // The guard is read again after the stage has run, so the refusal message comes from whichever
    // guard is registered at this moment.
    if (!guard) return c.fail(line_refusal);
    PyObject* refusal_raw = nullptr;
    // With no guard registered this looks on None, finds nothing and falls back to None, which
    // switches the short-cut off. An error other than a missing attribute is passed to the caller.
    if (_PyObject_LookupAttr(guard.get(), s_refusal_message, &refusal_raw) < 0)
        return c.fail(line_refusal);
    Ref refusal = refusal_raw != nullptr ? Ref::steal(refusal_raw) : Ref::new_ref(Py_None);
    // An empty or None message must not count as a refusal, so its truth is tested before any
    // comparison.
    int refusal_true = PyObject_IsTrue(refusal.get());
    if (refusal_true < 0) return c.fail(line_refusal_test);
    if (refusal_true) {
        // A result equal to the refusal text means the guard has already refused, so the sieve has
        // nothing left to judge. In audit mode the stage returns the original content instead, so
        // the sieve normally still runs after a detection.
        Ref equal = Ref::steal(PyObject_RichCompare(result.get(), refusal.get(), Py_EQ));
        if (!equal) return c.fail(line_refusal_test);
        int is_equal = PyObject_IsTrue(equal.get());
        if (is_equal < 0) return c.fail(line_refusal_test);
        // The result is moved out here, which is fine only because the function returns; the code
        // below still needs it when the texts differ.
        if (is_equal) return c.return_str(std::move(result), line_refusal_return);
    }

    // Semantic stage, on the heuristic stage's result.
    Ref sieve = frame::getattr(self, s_intent_sieve);
    if (!sieve) return c.fail(line_sieve_test);
    int sieve_true = PyObject_IsTrue(sieve.get());
    if (sieve_true < 0) return c.fail(line_sieve_test);
    // The sieve receives the heuristic stage's result, not the original content. If the first
    // stage redacted the text, the second compares, measures and passes through that redacted
    // text.
    if (sieve_true)
        return c.return_str(run_stage(self, s_intent_sieve, result.get(), metadata, t_input_neural),
                            line_sieve_stage);
    return c.return_str(std::move(result), line_input_return);
}

// The single output stage. It shares the time limit, audit mode and worker pool with the input
// stages, but has no refusal short-cut because no stage follows it.
PyObject* process_output_body(Call& c) {
    return c.return_str(run_stage(c.self(), s_output_shield, c.arg(1), c.arg(2), t_output),
                        line_output_stage);
}

// The inner guarded region of _run_fail_safe: the wait and everything up to the
// return of the module's result. On failure `line` names the failing statement.
Ref await_result(PyObject* self, PyObject* future, PyObject* content, PyObject* context,
                 int& line) {
    // Each step sets line before it can fail, so the caller can report the right statement. Keep
    // every assignment ahead of the calls it covers.
    line = line_wait;
    Ref result_method = frame::getattr(future, s_result);
    if (!result_method) return Ref();
    // Read at each wait, so changing timeout_seconds on the instance affects the next scan.
    Ref limit = frame::getattr(self, s_timeout_seconds);
    if (!limit) return Ref();
    // Blocks until the scan ends or the limit passes. The clock starts here, so time spent
    // queueing for a free worker counts too. An exception raised in the worker is raised again by
    // this call and handled by the caller like any other failure.
    Ref result = frame::call_kw(result_method.get(), {}, g_kw_timeout, {limit.get()});
    if (!result) return Ref();

    line = line_changed_test;
    // Any difference from the input counts as a detection, whether a redaction or a refusal. A
    // module that hands back the same object is seen as unchanged by identity, without comparing
    // text.
    int differs = PyObject_RichCompareBool(result.get(), content, Py_NE);
    if (differs < 0) return Ref();
    if (differs) {
        line = line_threat_event;
        // Audit mode is read before the event goes out, because the event must state the outcome.
        Ref audit_mode = frame::getattr(self, s_audit_mode);
        if (!audit_mode) return Ref();
        int audit = PyObject_IsTrue(audit_mode.get());
        if (audit < 0) return Ref();
        // The size is that of the text given to the module, not of its replacement.
        Ref size = utf8_size(content);
        if (!size) return Ref();
        if (!send_event(t_threat_detected, {s_module, s_outcome, s_size_bytes},
                        {context, audit ? t_audit_only.get() : t_blocked.get(), size.get()}))
            return Ref();

        line = line_audit_test;
        // Read a second time after the event, as a separate statement with its own line. This
        // value, not the one used for the outcome field, decides what is returned.
        audit_mode = frame::getattr(self, s_audit_mode);
        if (!audit_mode) return Ref();
        audit = PyObject_IsTrue(audit_mode.get());
        if (audit < 0) return Ref();
        if (audit) {
            line = line_audit_notice;
            // The notice ends with the stage label, for example "Audit Mode: Passing input despite
            // detection in InputNeural".
            Ref logger = frame::global(s_logger);
            if (!logger) return Ref();
            Ref notice = formatted(t_audit_notice, context);
            if (!notice || !frame::call_method(logger.get(), s_info, {notice.get()})) return Ref();
            // Audit mode returns the stage's input and drops the module's result, so a detection
            // is recorded but nothing is changed.
            return Ref::new_ref(content);
        }
    }
    line = line_result_return;
    // Reached by unchanged results and by detections outside audit mode. A result that fails this
    // check takes the same path as a module error, so run_guarded returns the content instead.
    if (!frame::check_str_result(result.get())) return Ref();
    return result;
}

// The outer guarded region: the module test, the submission, the inner region and
// its two except clauses.
Ref run_guarded(PyObject* self, PyObject* module, PyObject* content, PyObject* metadata,
                PyObject* context, int& line) {
    // Errors from here to the submission are not caught in this function. They go straight to
    // run_fail_safe_body, which prints them and passes the content through without an audit event.
    line = line_module_test;
    int module_true = PyObject_IsTrue(module);
    if (module_true < 0) return Ref();
    // A missing module or empty content ends the stage before the executor is touched, so nothing
    // is queued and no event is sent. The module's truth is tested first, even when the content is
    // empty.
    if (!module_true || PyUnicode_GET_LENGTH(content) == 0) return Ref::new_ref(content);

    line = line_submit;
    Ref executor = frame::getattr(self, s_executor);
    if (!executor) return Ref();
    Ref submit = frame::getattr(executor.get(), s_submit);
    if (!submit) return Ref();
    // Looked up on the instance, so a subclass may replace the function that runs on the worker.
    Ref safe_scan = frame::getattr(self, s_safe_scan);
    if (!safe_scan) return Ref();
    // The worker receives the bound _safe_scan with module, content and metadata. The stage label
    // stays on this side, since it serves only the events and the notice.
    Ref future = frame::call(submit.get(), {safe_scan.get(), module, content, metadata});
    if (!future) return Ref();

    Ref result = await_result(self, future.get(), content, context, line);
    // An empty Ref means an exception is set, and the handlers below depend on that.
    if (result) return result;

    // Must come before any lookup in the handlers, since those calls need the error indicator
    // clear. If a handler fails in turn, its new error replaces this one and is dealt with by
    // run_fail_safe_body.
    Caught e;
    // Saved because line is overwritten next, while an exception that no clause handles must still
    // report the statement that raised it.
    const int raised_at = line;
    // except concurrent.futures.TimeoutError
    line = line_except_timeout;
    Ref concurrent = frame::global(s_concurrent);
    if (!concurrent) return Ref();
    Ref futures = frame::getattr(concurrent.get(), s_futures);
    if (!futures) return Ref();
    Ref timeout_class = frame::getattr(futures.get(), s_TimeoutError);
    if (!timeout_class) return Ref();
    // The class alone decides, so a timeout error raised inside the scan and passed on by the
    // future is also recorded as TIMEOUT.
    int is_timeout = e.matches(timeout_class.get());
    if (is_timeout < 0) return Ref();
    if (is_timeout) {
        line = line_timeout_event;
        // The event reports the limit in seconds as the attribute holds it now, 0.05 for the
        // default of 50 ms.
        Ref limit = frame::getattr(self, s_timeout_seconds);
        if (!limit) return Ref();
        if (!send_event(t_timeout_event, {s_module, s_limit_sec, s_action},
                        {context, limit.get(), t_fail_open}))
            return Ref();
        // Fails open: the caller gets the stage's input back, and the caught exception is dropped
        // with e.
        return Ref::new_ref(content);
    }
    // except Exception as e
    if (!e.is_ordinary()) {
        // Unhandled: it leaves from the statement that raised it.
        line = raised_at;
        // Puts the exception back as the pending error, so that run_fail_safe_body sees the same
        // object and lets it through.
        e.restore();
        return Ref();
    }
    line = line_error_event;
    // The exception's own __str__ runs here and may raise, which is why the result is checked
    // before the event is built.
    Ref text = Ref::steal(PyObject_Str(e.value()));
    if (!text) {
        line = line_error_text;
        return Ref();
    }
    if (!send_event(t_internal_error, {s_module, s_error, s_action},
                    {context, text.get(), t_fail_open}))
        return Ref();
    return Ref::new_ref(content);
}

// The outermost guard of a stage. run_guarded handles scan failures and records them; what arrives
// here is an error from the setup, from a handler or from the audit sink, or an exception outside
// Exception.
PyObject* run_fail_safe_body(Call& c) {
    PyObject* content = c.arg(2);
    int line = 0;
    Ref value = run_guarded(c.self(), c.arg(1), content, c.arg(3), c.arg(4), line);
    if (value) return value.release();

    // except Exception as e: the last resort, outside the logger and the audit sink.
    Caught e;
    // Exceptions outside Exception, such as KeyboardInterrupt, are not swallowed: they leave with
    // the line that run_guarded last recorded.
    if (!e.is_ordinary()) {
        e.restore();
        return c.fail(line);
    }
    Ref message = formatted(t_critical, e.value());
    // Uses the print captured by prepare, because the logger or the sink may be what failed. If
    // formatting or printing fails as well, that error leaves the method, as there is no further
    // fallback.
    if (!message || !frame::call(g_print, {message.get()})) return c.fail(line_critical_print);
    // Even on this path the caller receives the content it passed in, so the pipeline goes on to
    // the next stage.
    return c.return_str(Ref::new_ref(content), line_critical_return);
}

// Runs on a pool worker, called by the executor with the arguments given to submit. The result is
// returned without a type check, which await_result makes later on the calling thread. An
// exception ends up in the future and reappears at the wait.
PyObject* safe_scan_body(Call& c) {
    Ref result = frame::call_method(c.arg(1), s_scan, {c.arg(2), c.arg(3)});
    if (result) return result.release();
    // except Exception as e: raise e — the same object leaves again.
    if (PyErr_ExceptionMatches(PyExc_Exception)) return c.fail(line_scan_reraise);
    return c.fail(line_scan_call);
}

// ---------------------------------------------------------------- tables

const frame::Class coordinator_class{
    "GovernanceCoordinator",
    "\n"
    "    Coordinator orchestrates the security pipeline.\n"
    "    \n"
    "    Design Guarantees:\n"
    "    1. Fail-Safe: Internal errors in modules NEVER propagate to the host app.\n"
    "    2. Zero-Latency: Fallback to pass-through on timeout.\n"
    "    3. Observable: All security decisions are logged to JSON audit logs.\n"
    "    ",
    {
        {"__init__", line_init,
         {{"self"},
          {"timeout_ms", Treat::to_int, "int", frame::dflt::integer(50)},
          {"audit_mode", Treat::truth, "bool", frame::dflt::boolean(false)}},
         nullptr,
         "\n"
         "        Initialize the Governance Coordinator.\n"
         "\n"
         "        Args:\n"
         "            timeout_ms (int): Hard execution limit per module in milliseconds.\n"
         "                              Defaults to 50ms (aggressive real-time target).\n"
         "            audit_mode (bool): If True, detected threats are logged but NOT blocked.\n"
         "                               Useful for initial deployment and shadow testing.\n"
         "        ",
         init_body},
        {"register_input_guard", line_register_input_guard,
         {{"self"}, {"guard", Treat::none, "SecurityModule"}},
         "None",
         "Registers the primary heuristic input guard (Regex/Pattern).",
         register_input_guard_body},
        {"register_output_shield", line_register_output_shield,
         {{"self"}, {"shield", Treat::none, "SecurityModule"}},
         "None",
         "Registers the output protection shield (PII/Secret Redaction).",
         register_output_shield_body},
        {"register_intent_sieve", line_register_intent_sieve,
         {{"self"}, {"guard", Treat::none, "SecurityModule"}},
         "None",
         "Registers the semantic AI guard (ONNX/Deep Learning).",
         register_intent_sieve_body},
        {"process_input", line_process_input,
         {{"self"},
          {"content", Treat::exact_str, "str"},
          {"metadata", Treat::exact_dict_or_none, "Optional[Dict[str, Any]]", frame::dflt::none}},
         "str",
         "\n"
         "        Public Entry Point: Scans input prompt for injections and malicious intent.\n"
         "\n"
         "        Pipeline:\n"
         "            1. InputHeuristic (Regex/Fast)\n"
         "            2. InputNeural (AI/Semantic) - *If enabled and heuristic passed*\n"
         "\n"
         "        Args:\n"
         "            content (str): The user input prompt.\n"
         "            metadata (dict): Context (user_id, session_id) for audit logging.\n"
         "\n"
         "        Returns:\n"
         "            str: Original content (if safe), Sanitized content, or Refusal Message.\n"
         "        ",
         process_input_body},
        {"process_output", line_process_output,
         {{"self"},
          {"content", Treat::exact_str, "str"},
          {"metadata", Treat::exact_dict_or_none, "Optional[Dict[str, Any]]", frame::dflt::none}},
         "str",
         "\n"
         "        Public Entry Point: Scans model output for PII leakage or Toxic content.\n"
         "\n"
         "        Args:\n"
         "            content (str): The LLM response.\n"
         "            metadata (dict): Context.\n"
         "\n"
         "        Returns:\n"
         "            str: Redacted or Safe content.\n"
         "        ",
         process_output_body},
        {"_run_fail_safe", line_run_fail_safe,
         {{"self"},
          {"module", Treat::none, "Optional[SecurityModule]"},
          {"content", Treat::exact_str, "str"},
          {"metadata", Treat::exact_dict_or_none, "Optional[Dict[str, Any]]"},
          {"context", Treat::exact_str, "str"}},
         "str",
         "\n"
         "        Executes a security module within a Fail-Safe, Timed, and Audited context.\n"
         "\n"
         "        Critical Logic:\n"
         "            - Catches ALL exceptions.\n"
         "            - Enforces hard timeouts via ThreadPool.\n"
         "            - Logs strict Audit Events to JSON.\n"
         "            - Respects 'Audit Mode' (Pass-through if detection only).\n"
         "        ",
         run_fail_safe_body},
        {"_safe_scan", line_safe_scan,
         {{"self"},
          {"module", Treat::none, "SecurityModule"},
          {"content", Treat::none, "Any"},
          {"metadata", Treat::exact_dict_or_none, "Optional[Dict[str, Any]]"}},
         "Any",
         "\n"
         "        Helper wrapper to run the scan inside the thread. \n"
         "        Catches exceptions within the thread to avoid crashing the executor.\n"
         "        ",
         safe_scan_body},
    },
};

// The builtin print is captured once, so a later replacement is not seen.
bool prepare(frame::Init&) {
    // Looked up on every run of prepare, though only the first result is kept.
    Ref print = frame::builtin(s_print);
    if (!print) return false;
    // The reference moves into the global and is held from then on. If prepare runs again, the
    // first object stays and the new one is released when the Ref goes out of scope. The null
    // tests below do the same for the tuples and also let a failed attempt be retried.
    if (g_print == nullptr) g_print = print.release();
    if (g_kw_timeout == nullptr && !(g_kw_timeout = PyTuple_Pack(1, s_timeout.get()))) return false;
    if (g_kw_executor == nullptr &&
        !(g_kw_executor = PyTuple_Pack(2, s_max_workers.get(), s_thread_name_prefix.get())))
        return false;
    return true;
}

// The chain stops at the first statement that fails. Order matters: setup_logger must be imported
// before the call that creates logger, and the class is made last. Its methods look up concurrent,
// logger and log_audit by name when they run, so these must stay bound in the module.
bool statements(frame::Init& in) {
    return in.import(line_import_futures, "concurrent.futures") &&
           in.import(line_import_logging, "logging") &&
           in.import_from(line_import_typing, "typing", {"Any", "Optional", "Dict"}) &&
           in.import_from(line_import_interfaces, "zelq.core.interfaces", {"SecurityModule"}) &&
           in.import_from(line_import_logger, "zelq.utils.logger", {"setup_logger", "log_audit"}) &&
           in.call_global(line_logger, "logger", s_setup_logger, t_logger_name) &&
           in.make_class(line_class, coordinator_class);
}

// Ties the module's name, source path and docstring to its two hooks: prepare makes the shared
// objects that the methods use, and statements runs the module body.
const frame::ModuleDef module_def{
    "coordinator",
    "zelq/core/coordinator",
    "\n"
    "zelq.core.coordinator\n"
    "~~~~~~~~~~~~~~~~~~~~~\n"
    "\n"
    "The Central Nervous System of ZELQ.\n"
    "Manages the orchestration of security modules, enforces timeouts,\n"
    "and guarantees Fail-Safe execution (Zero-Crash Policy).\n",
    prepare,
    statements,
};
// Defined after module_def because objects in one source file are initialised in order of
// definition, so the constructor receives a complete description.
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(coordinator)
