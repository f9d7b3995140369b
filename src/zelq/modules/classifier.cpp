// zelq.modules.classifier: InjectionClassifier, the neural input stage. A sentence
// embedding model (ONNX, run by onnxruntime) embeds a bounded part of the prompt and a
// small head (one hidden layer) fitted on zelq's own exemplars scores it; the classifier refuses, or in
// shadow mode only records the score.
//
// Traceback lines are the named line_* constants below.
#include "classifier_head.hpp"
#include "frame.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif
#include <pthread.h>

using frame::Call;
using frame::Ref;
using frame::Treat;
using zelq::classifier::Head;

namespace {

frame::Str s_model{"_model"};
frame::Str s_session{"_session"};
frame::Str s_encode{"_encode"};
frame::Str s_outputs{"_outputs"};
frame::Str s_frombuffer{"_frombuffer"};
frame::Str s_load{"_load"};
frame::Str s_threshold{"threshold"};
frame::Str s_mode{"mode"};
frame::Str s_refusal_message{"refusal_message"};
frame::Str s_model_name{"model_name"};
frame::Str s_intra_op_threads{"intra_op_threads"};
frame::Str s_allow_spinning{"allow_spinning"};
frame::Str s_concurrent_windows{"concurrent_windows"};
frame::Str s_window_tokens{"window_tokens"};
frame::Str s_ids{"ids"};
frame::Str s_run{"run"};
frame::Str s_terminate{"terminate"};
frame::Str s_RunOptions{"RunOptions"};
frame::Str s_register{"register"};
frame::Str s_reshape{"reshape"};
frame::Str s_add_special_tokens{"add_special_tokens"};
frame::Str s_log_audit{"log_audit"};
frame::Str s_setup_logger{"setup_logger"};
frame::Str s_logger{"logger"};
frame::Str s_unavailable{"ModelUnavailable"};
frame::Str s_module{"module"};
frame::Str s_score{"score"};
frame::Str s_would_refuse{"would_refuse"};
frame::Str s_nearest_family{"nearest_family"};
frame::Str s_windows{"windows"};
frame::Str s_chars{"chars"};
frame::Text t_refuse{"refuse"};
frame::Text t_shadow{"shadow"};
frame::Text t_int64{"int64"};
frame::Text t_logger_name{"zelq.modules.classifier"};
frame::Text t_class_name{"InjectionClassifier"};
frame::Text t_shadow_event{"CLASSIFIER_SHADOW"};
frame::Text t_warm_up{"Warm-up: is this model able to score a short prompt?"};

constexpr const char* kDefaultRefusal =
    "Request refused: the input was classified as a likely prompt injection.";
frame::Text t_default_refusal{kDefaultRefusal};
constexpr const char* kCapsuleName = "zelq.modules.classifier.model";

// Traceback lines: the classifier has no listing of its own, so its statements are
// numbered in the order the module and its methods run them; each failing one reports its own.
constexpr int line_import = 1;           // from zelq.core.interfaces import SecurityModule
constexpr int line_import_model = 2;     // from zelq.modules._classifier_model import ..., load as _load
constexpr int line_import_logger = 3;    // from zelq.utils.logger import log_audit, setup_logger
constexpr int line_logger = 4;           // logger = setup_logger("zelq.modules.classifier")
constexpr int line_at_exit = 5;          // atexit.register(_stop_runs)
constexpr int line_class = 6;            // class InjectionClassifier(SecurityModule):
constexpr int line_init = 8;             //     def __init__(self, model=None, threshold=None, **options):
constexpr int line_init_options = 9;     //         mode, intra_op_threads, allow_spinning, concurrent_windows, window_tokens, refusal_message
constexpr int line_init_threshold = 10;  //         threshold: None or between 0 and 1
constexpr int line_init_load = 11;       //         session, tokenizer, head = _load(model, threads, spinning)
constexpr int line_init_head = 12;       //         the head parsed, the model's inputs sorted
constexpr int line_init_store = 13;      //         self._model, self._session, ..., self.mode
constexpr int line_init_warm_up = 14;    //         one scan of a short text
constexpr int line_scan = 16;            //     def scan(self, content, metadata=None):
constexpr int line_scan_settings = 17;   //         self.threshold, self.mode
constexpr int line_scan_score = 18;      //         the score of content's windows
constexpr int line_scan_shadow = 19;     //         shadow: the audit event; content returned
constexpr int line_scan_refusal = 20;    //         above the threshold: self.refusal_message
constexpr int line_score = 22;           //     def score(self, content):
constexpr int line_score_windows = 23;   //         the highest window score

// What a model's inputs are fed, by name.
enum class Feed : unsigned char { ids, mask, types };

// Everything a scan needs besides the Python objects kept on the instance. Immutable
// once made, so workers share it without the lock.
struct Model {
    std::unique_ptr<Head> head;
    zelq::classifier::Specials specials;
    zelq::classifier::Limits limits;
    std::vector<std::pair<Ref, Feed>> feeds;  // input name, what it gets
    bool concurrent = true;                   // a scan's windows run at once
    Ref run_options;                          // onnxruntime.RunOptions, when it can be had
};

// Scans in progress, so that the interpreter's exit waits for them. Once the interpreter
// begins to finalise, a thread asking for its lock is ended on the spot (it unwinds
// through whatever C++ frames it is in, which aborts the process), and onnxruntime's
// sessions and globals are torn down under runs still going. So an exit hook, which runs
// before that, stops every model run in progress, refuses new scans and waits for the
// scans still in flight to leave; they end with a clear error.
struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t scans = 0;            // with `mutex`
    std::atomic<bool> closing{false};
    std::vector<PyObject*> runs;      // RunOptions of the runs in progress; with the interpreter lock
};

Gate& gate() noexcept {
    static Gate* g = new Gate;  // never destroyed: threads may still pass through at exit
    return *g;
}

// A child made by fork has only the forking thread: the other threads' scans and runs are
// not its own, and its exit must not wait for them. The lock is held across the fork so
// that the child does not inherit it taken.
void gate_before_fork() noexcept { gate().mutex.lock(); }
void gate_after_fork_in_parent() noexcept { gate().mutex.unlock(); }
void gate_after_fork_in_child() noexcept {
    Gate& g = gate();
    g.scans = 0;
    g.runs.clear();
    g.mutex.unlock();
}

// How long the exit waits for scans in flight (a stopped run ends within a node's work).
constexpr std::chrono::seconds kExitWait{10};

void set_closing_error() noexcept {
    PyErr_SetString(PyExc_RuntimeError,
                    "InjectionClassifier: the interpreter is shutting down; the scan was not completed");
}

// One scan's place in the gate, taken and given back with the interpreter lock held.
class ScanTicket {
public:
    ScanTicket() noexcept {
        Gate& g = gate();
        std::lock_guard<std::mutex> lock(g.mutex);
        if (g.closing.load()) return;
        ++g.scans;
        held_ = true;
    }
    ~ScanTicket() {
        if (!held_) return;
        Gate& g = gate();
        std::lock_guard<std::mutex> lock(g.mutex);
        if (--g.scans == 0) g.idle.notify_all();
    }
    ScanTicket(const ScanTicket&) = delete;
    ScanTicket& operator=(const ScanTicket&) = delete;
    // False, with the error set, when the interpreter is shutting down.
    bool admitted() const noexcept {
        if (!held_) set_closing_error();
        return held_;
    }

private:
    bool held_ = false;
};

// A fresh onnxruntime.RunOptions for one run, or empty when none can be had (that run
// cannot be stopped early; the exit still waits for it). With the interpreter lock.
Ref fresh_run_options(const Model& m) noexcept {
    if (!m.run_options) return Ref();
    Ref options = frame::call(m.run_options.get(), {});
    if (!options) PyErr_Clear();
    return options;
}

// session.run(outputs, feed[, options]) with the interpreter lock (onnxruntime gives it
// up while the model runs); listed in the gate meanwhile so that the exit can stop it.
// Fails with the shutdown error when the exit has begun.
Ref model_run(PyObject* session, PyObject* outputs, PyObject* feed, PyObject* options) noexcept {
    Gate& g = gate();
    if (g.closing.load()) {
        set_closing_error();
        return Ref();
    }
    bool listed = false;
    if (options != nullptr) {
        try {
            g.runs.push_back(options);
            listed = true;
        } catch (...) {  // no room to list it: it cannot be stopped, and is waited for
        }
    }
    Ref result = options != nullptr ? frame::call_method(session, s_run, {outputs, feed, options})
                                    : frame::call_method(session, s_run, {outputs, feed});
    if (listed) g.runs.erase(std::find(g.runs.begin(), g.runs.end(), options));
    if (!result && g.closing.load()) {  // stopped by the exit: say so, with onnxruntime's error as the cause
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        Ref cause = Ref::steal(value);
        Py_XDECREF(type);
        Py_XDECREF(tb);
        set_closing_error();
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        if (value != nullptr && cause) PyException_SetCause(value, cause.release());
        PyErr_Restore(type, value, tb);
    }
    return result;
}

const Model* model_of(PyObject* self, Ref& holder) noexcept {
    PyObject* found = nullptr;
    if (_PyObject_LookupAttr(self, s_model, &found) < 0) return nullptr;
    holder = Ref::steal(found);
    if (!holder || !PyCapsule_IsValid(holder.get(), kCapsuleName)) {
        PyErr_SetString(PyExc_TypeError,
                        "InjectionClassifier has no model (was InjectionClassifier.__init__ called?)");
        return nullptr;
    }
    return static_cast<const Model*>(PyCapsule_GetPointer(holder.get(), kCapsuleName));
}

// Raises ModelUnavailable(prefix + str(current error)), chained to the current error.
void unavailable_from(const char* prefix) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
    Ref cause = Ref::steal(value);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    Ref cls = frame::global(s_unavailable);
    if (!cls) return;
    Ref why = Ref::steal(cause ? PyObject_Str(cause.get()) : nullptr);
    if (!why) PyErr_Clear();
    PyErr_Format(cls.get(), "InjectionClassifier: %s%S", prefix, why ? why.get() : Py_None);
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr && cause) PyException_SetCause(value, cause.release());
    PyErr_Restore(type, value, tb);
}

// `piece` as the tokenizer can take it: lone surrogates, which UTF-8 cannot hold (and
// which would otherwise make every scan of such a prompt fail), become '?'.
Ref encodable(PyObject* piece) {
    if (PyUnicode_AsUTF8AndSize(piece, nullptr) != nullptr) return Ref::new_ref(piece);
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return Ref();
    PyErr_Clear();
    Ref bytes = Ref::steal(PyUnicode_AsEncodedString(piece, "utf-8", "replace"));
    if (!bytes) return Ref();
    return Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), "strict"));
}

// The token ids of `piece` without special tokens, through the tokenizer's encode.
bool token_ids(PyObject* encode, PyObject* piece, std::vector<std::int64_t>& out) {
    Ref kwnames = Ref::steal(PyTuple_Pack(1, s_add_special_tokens.get()));
    if (!kwnames) return false;
    Ref text = encodable(piece);
    if (!text) return false;
    Ref encoding = frame::call_kw(encode, {text.get()}, kwnames.get(), {Py_False});
    if (!encoding) return false;
    Ref ids_attr = frame::getattr(encoding.get(), s_ids);
    if (!ids_attr) return false;
    Ref ids = Ref::steal(PySequence_Fast(ids_attr.get(), "the tokenizer's ids are not a sequence"));
    if (!ids) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(ids.get());
    PyObject** items = PySequence_Fast_ITEMS(ids.get());
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        long long id = PyLong_AsLongLong(items[i]);
        if (id == -1 && PyErr_Occurred()) return false;
        out[static_cast<std::size_t>(i)] = id;
    }
    return true;
}

// numpy.frombuffer(values, "int64").reshape(rows, width); new reference.
Ref int64_array(PyObject* frombuffer, const std::vector<std::int64_t>& values, std::size_t rows, std::size_t width) {
    Ref raw = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                                   static_cast<Py_ssize_t>(values.size() * sizeof(std::int64_t))));
    if (!raw) return Ref();
    Ref flat = frame::call(frombuffer, {raw.get(), t_int64});
    if (!flat) return Ref();
    Ref r = Ref::steal(PyLong_FromSize_t(rows));
    Ref w = Ref::steal(PyLong_FromSize_t(width));
    if (!r || !w) return Ref();
    return frame::call_method(flat.get(), s_reshape, {r.get(), w.get()});
}

bool float32_format(const char* format) noexcept {
    if (format == nullptr) return false;
    if (*format == '<' || *format == '=' || *format == '@') ++format;
    return format[0] == 'f' && format[1] == '\0';
}

struct Verdict {
    float score = 0.0f;
    int family = -1;
    std::size_t windows = 0;
};

// The model's feed for one batch: {input name: int64 array}; new reference.
Ref feed_of(PyObject* self, const Model& m, const zelq::classifier::Batch& batch) {
    Ref frombuffer = frame::getattr(self, s_frombuffer);
    if (!frombuffer) return Ref();
    Ref feed = Ref::steal(PyDict_New());
    if (!feed) return Ref();
    for (const auto& [name, what] : m.feeds) {
        const auto& values = what == Feed::ids ? batch.ids : what == Feed::mask ? batch.mask : batch.types;
        Ref array = int64_array(frombuffer.get(), values, batch.rows, batch.width);
        if (!array || PyDict_SetItem(feed.get(), name.get(), array.get()) < 0) return Ref();
    }
    return feed;
}

// Scores each row of the model's output for `batch` with the head, into `verdict`: the
// highest row score so far and, when `nearest`, that row's nearest family.
bool score_output(const Model& m, const zelq::classifier::Batch& batch, PyObject* result, bool nearest,
                  Verdict& verdict) {
    Ref hidden = Ref::steal(PySequence_GetItem(result, 0));
    if (!hidden) return false;

    Py_buffer view;
    if (PyObject_GetBuffer(hidden.get(), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return false;
    const auto rows = static_cast<Py_ssize_t>(batch.rows);
    const auto width = static_cast<Py_ssize_t>(batch.width);
    const bool hidden_states = view.ndim == 3 && view.itemsize == 4 && float32_format(view.format) &&
                               view.shape[0] == rows && view.shape[1] == width;
    if (!hidden_states || view.shape[2] != static_cast<Py_ssize_t>(m.head->dim)) {
        if (hidden_states)
            PyErr_Format(PyExc_ValueError,
                         "the model gives %zd values per token, but the head was fitted for a model "
                         "with %u (a head for another model?)",
                         view.shape[2], static_cast<unsigned>(m.head->dim));
        else
            PyErr_Format(PyExc_ValueError,
                         "the model's first output is not float32 hidden states of shape (%zd, %zd, %u)",
                         rows, width, static_cast<unsigned>(m.head->dim));
        PyBuffer_Release(&view);
        return false;
    }
    // The array is this call's own; nothing else can change it while the lock is given up.
    const float* data = static_cast<const float*>(view.buf);
    const std::size_t dim = m.head->dim;
    Py_BEGIN_ALLOW_THREADS
    for (std::size_t r = 0; r < batch.rows; ++r) {
        zelq::classifier::WindowScore one = zelq::classifier::score_window(
            *m.head, data + r * batch.width * dim, batch.width, batch.mask.data() + r * batch.width, nearest);
        if ((verdict.windows == 0 && r == 0) || one.score > verdict.score) {
            verdict.score = one.score;
            verdict.family = one.family;
        }
    }
    Py_END_ALLOW_THREADS
    verdict.windows += batch.rows;
    PyBuffer_Release(&view);
    return true;
}

// A raised exception taken out of the thread state, to be raised again later (or dropped).
struct Raised {
    Ref type, value, tb;
    void fetch() noexcept {
        PyObject *t, *v, *b;
        PyErr_Fetch(&t, &v, &b);
        type = Ref::steal(t);
        value = Ref::steal(v);
        tb = Ref::steal(b);
    }
    void restore() noexcept { PyErr_Restore(type.release(), value.release(), tb.release()); }
    void clear() noexcept {
        type.reset();
        value.reset();
        tb.reset();
    }
};

// One model run, session.run(outputs, feed), issued from a thread of its own so that it runs
// beside the caller's. The caller keeps session, outputs and feed alive until it has joined.
struct AsideRun {
    PyObject* session = nullptr;
    PyObject* outputs = nullptr;
    PyObject* feed = nullptr;
    Ref options;  // RunOptions of this run alone, when it may be cut short (a refusal, the exit)
    Ref result;   // the output, or empty with the error below
    Raised error;
    std::thread thread;
    bool started = false;

    void run() noexcept {
        PyGILState_STATE gil = PyGILState_Ensure();
        result = model_run(session, outputs, feed, options.get());
        if (!result) error.fetch();
        PyGILState_Release(gil);
    }
    // Drops what the run left; with the lock held.
    void clear() noexcept {
        result.reset();
        error.clear();
        options.reset();
    }
};

// Waits, without the lock, for every aside run that was started.
void join_all(std::vector<std::unique_ptr<AsideRun>>& asides) noexcept {
    Py_BEGIN_ALLOW_THREADS
    for (auto& a : asides) {
        if (!a->started || !a->thread.joinable()) continue;
        try {
            a->thread.join();
        } catch (...) {  // join fails only on a thread that is not running; nothing to wait for
        }
    }
    Py_END_ALLOW_THREADS
}

// Runs the model on every window and scores them into `verdict`. With `concurrent`, the
// runs are issued at once (the first from this thread, each other from a thread of its own,
// all sharing the session), so a scan waits for its slowest run rather than for their sum;
// when the first window scores above `enough`, the others' runs are told to stop (their
// outputs could not change the verdict). Otherwise one after another, and windows after one
// scoring above `enough` are not run. Either way each window is a run of its own and the
// verdict is the same.
bool score_windows(PyObject* self, const Model& m, const std::vector<zelq::classifier::Batch>& batches,
                   bool nearest, bool concurrent, double enough, Verdict& verdict) {
    Ref session = frame::getattr(self, s_session);
    if (!session) return false;
    Ref outputs = frame::getattr(self, s_outputs);
    if (!outputs) return false;
    if (!concurrent || batches.size() < 2) {
        for (const auto& batch : batches) {
            Ref feed = feed_of(self, m, batch);
            if (!feed) return false;
            Ref options = fresh_run_options(m);
            Ref result = model_run(session.get(), outputs.get(), feed.get(), options.get());
            if (!result || !score_output(m, batch, result.get(), nearest, verdict)) return false;
            if (verdict.score > enough) break;
        }
        return true;
    }
    std::vector<Ref> feeds;
    feeds.reserve(batches.size());
    for (const auto& batch : batches) {
        feeds.push_back(feed_of(self, m, batch));
        if (!feeds.back()) return false;
    }
    // Everything that may throw is made before any thread starts: once one runs, nothing
    // leaves here before it is joined.
    std::vector<Ref> results(batches.size());
    std::vector<std::unique_ptr<AsideRun>> asides;
    asides.reserve(batches.size() - 1);
    try {
        for (std::size_t i = 1; i < batches.size(); ++i) {
            auto a = std::make_unique<AsideRun>();
            a->session = session.get();
            a->outputs = outputs.get();
            a->feed = feeds[i].get();
            a->options = fresh_run_options(m);
            AsideRun* raw = a.get();
            asides.push_back(std::move(a));
            raw->thread = std::thread([raw] { raw->run(); });
            raw->started = true;
        }
    } catch (...) {
        // No thread (or no memory for one): the windows left over run here, after the first.
    }
    Ref first_options = fresh_run_options(m);
    results[0] = model_run(session.get(), outputs.get(), feeds[0].get(), first_options.get());
    bool ok = static_cast<bool>(results[0]) && score_output(m, batches[0], results[0].get(), nearest, verdict);
    Raised raised;
    if (!ok) raised.fetch();
    const bool settled = ok && verdict.score > enough;
    if (settled)
        for (auto& a : asides)
            if (a->started && a->options && PyObject_SetAttr(a->options.get(), s_terminate, Py_True) < 0)
                PyErr_Clear();  // that run goes on to its end, and its output is dropped
    join_all(asides);
    for (std::size_t i = 1; i < batches.size(); ++i) {
        AsideRun* a = i - 1 < asides.size() ? asides[i - 1].get() : nullptr;
        const bool started = a != nullptr && a->started;
        if (settled) {
            if (a != nullptr) a->clear();  // stopped or not, it cannot change the verdict
        } else if (started) {
            if (ok && !a->result) {
                raised = std::move(a->error);
                ok = false;
            }
            results[i] = std::move(a->result);
            a->clear();
        } else if (ok) {
            Ref options = fresh_run_options(m);
            results[i] = model_run(session.get(), outputs.get(), feeds[i].get(), options.get());
            if (!results[i]) {
                raised.fetch();
                ok = false;
            }
        }
    }
    if (!ok) {
        raised.restore();
        return false;
    }
    if (settled) return true;
    for (std::size_t i = 1; i < batches.size(); ++i)
        if (!score_output(m, batches[i], results[i].get(), nearest, verdict)) return false;
    return true;
}

// The classifier's verdict on `text` (exactly str); the nearest family only when `nearest`.
// Windows after one scoring above `enough` are not run: the verdict cannot change.
bool score_text(PyObject* self, PyObject* text, bool nearest, Verdict& verdict,
                double enough = std::numeric_limits<double>::infinity()) {
    Ref holder;
    const Model* m = model_of(self, holder);
    if (m == nullptr) return false;
    ScanTicket ticket;
    if (!ticket.admitted()) return false;
    const auto& limits = m->limits;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const bool whole = static_cast<std::size_t>(length) <= limits.whole_chars;
    Ref encode = frame::getattr(self, s_encode);
    if (!encode) return false;

    std::vector<std::int64_t> head_ids, tail_ids;
    Ref head_piece = whole ? Ref::new_ref(text)
                           : Ref::steal(PyUnicode_Substring(text, 0, static_cast<Py_ssize_t>(limits.head_chars)));
    if (!head_piece || !token_ids(encode.get(), head_piece.get(), head_ids)) return false;
    if (!whole) {
        Ref tail_piece =
            Ref::steal(PyUnicode_Substring(text, length - static_cast<Py_ssize_t>(limits.tail_chars), length));
        if (!tail_piece || !token_ids(encode.get(), tail_piece.get(), tail_ids)) return false;
    }
    const auto windows = zelq::classifier::plan_windows(head_ids, tail_ids, whole, m->specials, limits);
    verdict = Verdict{};
    // One model run per window: the int8 model quantises its activations with one scale per
    // run, so a window batched with another (and its padding) would score by its neighbour too,
    // and unlike the lone texts the head was fitted on.
    std::vector<zelq::classifier::Batch> batches;
    batches.reserve(windows.size());
    for (const auto& window : windows) batches.push_back(zelq::classifier::make_batch({window}, 0));
    return score_windows(self, *m, batches, nearest, m->concurrent, enough, verdict);
}

// The threshold as a number; TypeError when it was set to something else.
bool read_threshold(PyObject* self, double& threshold) noexcept {
    Ref value = frame::getattr(self, s_threshold);
    if (!value) return false;
    threshold = PyFloat_AsDouble(value.get());
    return !(threshold == -1.0 && PyErr_Occurred());
}

// 1 for shadow mode, 0 for refuse, -1 with ValueError for anything else.
int read_shadow(PyObject* self) noexcept {
    Ref mode = frame::getattr(self, s_mode);
    if (!mode) return -1;
    if (PyUnicode_Check(mode.get())) {
        if (PyUnicode_Compare(mode.get(), t_shadow) == 0) return 1;
        if (PyUnicode_Compare(mode.get(), t_refuse) == 0) return 0;
    }
    if (!PyErr_Occurred()) PyErr_Format(PyExc_ValueError, "mode must be 'refuse' or 'shadow', not %R", mode.get());
    return -1;
}

bool put(PyObject* dict, PyObject* key, Ref value) noexcept {
    return value && PyDict_SetItem(dict, key, value.get()) == 0;
}

// The shadow-mode audit event: the score and what it would have done, never the text.
bool record_shadow(const Model& m, const Verdict& v, double threshold, Py_ssize_t chars) noexcept {
    Ref details = Ref::steal(PyDict_New());
    if (!details) return false;
    const char* family = v.family >= 0 ? m.head->families[static_cast<std::size_t>(v.family)].c_str() : nullptr;
    if (!put(details.get(), s_module, Ref::new_ref(t_class_name)) ||
        !put(details.get(), s_mode, Ref::new_ref(t_shadow)) ||
        !put(details.get(), s_score, Ref::steal(PyFloat_FromDouble(std::round(v.score * 1e4) / 1e4))) ||
        !put(details.get(), s_threshold, Ref::steal(PyFloat_FromDouble(threshold))) ||
        !put(details.get(), s_would_refuse, Ref::new_ref(v.score > threshold ? Py_True : Py_False)) ||
        !put(details.get(), s_nearest_family,
             family ? Ref::steal(PyUnicode_FromString(family)) : Ref::new_ref(Py_None)) ||
        !put(details.get(), s_windows, Ref::steal(PyLong_FromSize_t(v.windows))) ||
        !put(details.get(), s_chars, Ref::steal(PyLong_FromSsize_t(chars))))
        return false;
    Ref log_audit = frame::global(s_log_audit);
    Ref logger = log_audit ? frame::global(s_logger) : Ref();
    return logger && frame::call(log_audit.get(), {logger.get(), t_shadow_event, details.get()});
}

// ---------------------------------------------------------------- construction

struct Options {
    PyObject* mode = nullptr;             // borrowed
    PyObject* refusal = nullptr;          // borrowed
    long threads = 0;
    PyObject* spinning = Py_True;         // borrowed
    PyObject* concurrent = Py_True;       // borrowed
    long window = 48;
};

// The cores this process may run on (its affinity mask, which containers and taskset
// narrow), else the machine's.
long usable_cores() noexcept {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<long>(cores);
}

bool read_options(PyObject* kwargs, Options& o) noexcept {
    o.mode = t_refuse;
    o.refusal = t_default_refusal;
    // Concurrent scans and a scan's concurrent windows share the session's intra-op threads.
    // Past four, a run of one small window gains little from more of them, and under load
    // (several callers, a busy machine) more of them lengthen the tail: their work waits on
    // whichever of them the system has put aside.
    o.threads = std::clamp<long>(usable_cores(), 1, 4);
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (kwargs != nullptr && PyDict_Next(kwargs, &pos, &key, &value)) {
        if (PyUnicode_Compare(key, s_mode) == 0) {
            if (!PyUnicode_CheckExact(value) ||
                (PyUnicode_Compare(value, t_refuse) != 0 && PyUnicode_Compare(value, t_shadow) != 0)) {
                PyErr_Format(PyExc_ValueError, "mode must be 'refuse' or 'shadow', not %R", value);
                return false;
            }
            o.mode = value;
        } else if (PyUnicode_Compare(key, s_refusal_message) == 0) {
            if (!PyUnicode_CheckExact(value) || PyUnicode_GET_LENGTH(value) == 0) {
                PyErr_SetString(PyExc_ValueError, "refusal_message must be a non-empty text");
                return false;
            }
            o.refusal = value;
        } else if (PyUnicode_Compare(key, s_intra_op_threads) == 0) {
            o.threads = PyLong_CheckExact(value) ? PyLong_AsLong(value) : 0;
            if (o.threads < 1 || o.threads > 256) {
                PyErr_Clear();
                PyErr_Format(PyExc_ValueError, "intra_op_threads must be a whole number from 1 to 256, not %R",
                             value);
                return false;
            }
        } else if (PyUnicode_Compare(key, s_allow_spinning) == 0) {
            if (!PyBool_Check(value)) {
                PyErr_Format(PyExc_TypeError, "allow_spinning must be True or False, not %R", value);
                return false;
            }
            o.spinning = value;
        } else if (PyUnicode_Compare(key, s_concurrent_windows) == 0) {
            if (!PyBool_Check(value)) {
                PyErr_Format(PyExc_TypeError, "concurrent_windows must be True or False, not %R", value);
                return false;
            }
            o.concurrent = value;
        } else if (PyUnicode_Compare(key, s_window_tokens) == 0) {
            o.window = PyLong_CheckExact(value) ? PyLong_AsLong(value) : 0;
            if (o.window < 8 || o.window > 256) {
                PyErr_Clear();
                PyErr_Format(PyExc_ValueError, "window_tokens must be a whole number from 8 to 256, not %R", value);
                return false;
            }
        } else {
            PyErr_Format(PyExc_TypeError, "InjectionClassifier() got an unexpected keyword argument '%U'", key);
            return false;
        }
    }
    return true;
}

// The threshold given to the constructor: None (the head's) or a number in (0, 1).
bool read_given_threshold(PyObject* given, double& threshold, bool& has) noexcept {
    has = given != Py_None;
    if (!has) return true;
    if (PyBool_Check(given) || !(PyFloat_Check(given) || PyLong_Check(given))) {
        PyErr_Format(PyExc_TypeError, "threshold must be a number or None, not %.200s", Py_TYPE(given)->tp_name);
        return false;
    }
    threshold = PyFloat_AsDouble(given);
    if (threshold == -1.0 && PyErr_Occurred()) return false;
    if (!(threshold > 0.0 && threshold < 1.0)) {
        PyErr_Format(PyExc_ValueError, "threshold must lie between 0 and 1 (both excluded), not %R", given);
        return false;
    }
    return true;
}

bool id_list(PyObject* seq, std::vector<std::int64_t>& out) {
    Ref fast = Ref::steal(PySequence_Fast(seq, "special token ids must be a sequence"));
    if (!fast) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
        long long id = PyLong_AsLongLong(PySequence_Fast_GET_ITEM(fast.get(), i));
        if (id == -1 && PyErr_Occurred()) return false;
        out.push_back(id);
    }
    return true;
}

// The model parts from what _load returned: (session, encode, prefix, suffix, input
// names, output name, head bytes, description, frombuffer).
std::unique_ptr<Model> make_model(PyObject* loaded, std::size_t window, bool concurrent) {
    auto m = std::make_unique<Model>();
    m->limits = zelq::classifier::Limits::for_window(window);
    m->concurrent = concurrent;
    {  // lets a refusing scan, and the exit, stop runs no longer needed
        Ref ort = Ref::steal(PyImport_ImportModule("onnxruntime"));
        m->run_options = ort ? frame::getattr(ort.get(), s_RunOptions) : Ref();
        if (!m->run_options) PyErr_Clear();
    }
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(PyTuple_GET_ITEM(loaded, 6), &bytes, &size) < 0) return nullptr;
    std::string why;
    m->head = Head::parse(reinterpret_cast<const unsigned char*>(bytes), static_cast<std::size_t>(size), &why);
    if (!m->head) {
        Ref cls = frame::global(s_unavailable);
        if (cls)
            PyErr_Format(cls.get(),
                         "InjectionClassifier: the classifier head is damaged (%s); reinstall zelq, or "
                         "fit a head with tools/fit_classifier.py",
                         why.c_str());
        return nullptr;
    }
    if (!id_list(PyTuple_GET_ITEM(loaded, 2), m->specials.prefix) ||
        !id_list(PyTuple_GET_ITEM(loaded, 3), m->specials.suffix))
        return nullptr;
    PyObject* names = PyTuple_GET_ITEM(loaded, 4);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) {
        PyObject* name = PyTuple_GET_ITEM(names, i);
        Feed what = PyUnicode_CompareWithASCIIString(name, "attention_mask") == 0   ? Feed::mask
                    : PyUnicode_CompareWithASCIIString(name, "token_type_ids") == 0 ? Feed::types
                                                                                    : Feed::ids;
        m->feeds.emplace_back(Ref::new_ref(name), what);
    }
    return m;
}

// ---------------------------------------------------------------- methods

PyObject* init_body(Call& c) {
    PyObject* self = c.self();
    Options o;
    if (!read_options(c.kwargs(), o)) return c.fail(line_init_options);
    double threshold = 0.0;
    bool has_threshold = false;
    if (!read_given_threshold(c.arg(2), threshold, has_threshold)) return c.fail(line_init_threshold);

    Ref load = frame::global(s_load);
    if (!load) return c.fail(line_init_load);
    Ref threads = Ref::steal(PyLong_FromLong(o.threads));
    if (!threads) return c.fail(line_init_load);
    Ref window = Ref::steal(PyLong_FromLong(o.window));
    if (!window) return c.fail(line_init_load);
    Ref loaded = frame::call(load.get(), {c.arg(1), threads.get(), o.spinning});
    if (!loaded) return c.fail(line_init_load);
    if (!PyTuple_CheckExact(loaded.get()) || PyTuple_GET_SIZE(loaded.get()) != 9) {
        PyErr_SetString(PyExc_RuntimeError, "InjectionClassifier: the model loader returned something unexpected");
        return c.fail(line_init_load);
    }
    std::unique_ptr<Model> model = make_model(loaded.get(), static_cast<std::size_t>(o.window), o.concurrent == Py_True);
    if (!model) return c.fail(line_init_head);
    const double head_threshold = model->head->threshold;
    Ref capsule = Ref::steal(PyCapsule_New(model.get(), kCapsuleName, [](PyObject* cap) {
        delete static_cast<Model*>(PyCapsule_GetPointer(cap, kCapsuleName));
    }));
    if (!capsule) return c.fail(line_init_head);
    model.release();

    PyObject* t = loaded.get();
    Ref outputs = Ref::steal(PyList_New(1));
    if (!outputs) return c.fail(line_init_store);
    PyList_SET_ITEM(outputs.get(), 0, Py_NewRef(PyTuple_GET_ITEM(t, 5)));
    Ref threshold_obj = Ref::steal(PyFloat_FromDouble(has_threshold ? threshold : head_threshold));
    if (!threshold_obj) return c.fail(line_init_store);
    if (PyObject_SetAttr(self, s_model, capsule.get()) < 0 ||
        PyObject_SetAttr(self, s_session, PyTuple_GET_ITEM(t, 0)) < 0 ||
        PyObject_SetAttr(self, s_encode, PyTuple_GET_ITEM(t, 1)) < 0 ||
        PyObject_SetAttr(self, s_outputs, outputs.get()) < 0 ||
        PyObject_SetAttr(self, s_frombuffer, PyTuple_GET_ITEM(t, 8)) < 0 ||
        PyObject_SetAttr(self, s_model_name, PyTuple_GET_ITEM(t, 7)) < 0 ||
        PyObject_SetAttr(self, s_intra_op_threads, threads.get()) < 0 ||
        PyObject_SetAttr(self, s_allow_spinning, o.spinning) < 0 ||
        PyObject_SetAttr(self, s_concurrent_windows, o.concurrent) < 0 ||
        PyObject_SetAttr(self, s_window_tokens, window.get()) < 0 ||
        PyObject_SetAttr(self, s_threshold, threshold_obj.get()) < 0 ||
        PyObject_SetAttr(self, s_mode, o.mode) < 0 || PyObject_SetAttr(self, s_refusal_message, o.refusal) < 0)
        return c.fail(line_init_store);

    // One scan now: a model that does not run, or does not fit the head, fails here
    // rather than in every scan, and the first real scan finds the session warm.
    Verdict warm;
    if (!score_text(self, t_warm_up, true, warm)) {
        unavailable_from("the model does not run or does not fit its head: ");
        return c.fail(line_init_warm_up);
    }
    Py_RETURN_NONE;
}

PyObject* scan_body(Call& c) {
    PyObject* self = c.self();
    PyObject* content = c.arg(1);
    if (PyUnicode_GET_LENGTH(content) == 0) return Py_NewRef(content);
    double threshold = 0.0;
    if (!read_threshold(self, threshold)) return c.fail(line_scan_settings);
    int shadow = read_shadow(self);
    if (shadow < 0) return c.fail(line_scan_settings);
    Verdict v;
    // Refusing needs one window above the threshold; shadow mode records the full score.
    const double enough = shadow ? std::numeric_limits<double>::infinity() : threshold;
    if (!score_text(self, content, shadow == 1, v, enough)) return c.fail(line_scan_score);
    if (shadow) {
        Ref holder;
        const Model* m = model_of(self, holder);
        if (m == nullptr || !record_shadow(*m, v, threshold, PyUnicode_GET_LENGTH(content))) return c.fail(line_scan_shadow);
        return Py_NewRef(content);
    }
    if (v.score > threshold) {
        Ref refusal = frame::getattr(self, s_refusal_message);
        if (!refusal) return c.fail(line_scan_refusal);
        if (!PyUnicode_CheckExact(refusal.get())) {
            PyErr_Format(PyExc_TypeError, "refusal_message must be a text, not %.200s", Py_TYPE(refusal.get())->tp_name);
            return c.fail(line_scan_refusal);
        }
        return refusal.release();
    }
    return Py_NewRef(content);
}

PyObject* score_body(Call& c) {
    Verdict v;
    if (!score_text(c.self(), c.arg(1), false, v)) return c.fail(line_score_windows);
    return PyFloat_FromDouble(v.score);
}

// ---------------------------------------------------------------- tables

const frame::Class classifier_class{
    "InjectionClassifier",
    "Neural prompt-injection classifier for the coordinator's neural input stage.\n"
    "\n"
    "    A sentence-embedding model (ONNX) embeds the prompt and a small head fitted on\n"
    "    zelq's own exemplars of attacks and look-alike benign requests scores it from 0\n"
    "    to 1. A prompt of up to 96 tokens is scored whole; of a longer one only the\n"
    "    first 48 and the last 48 tokens (window_tokens; taken from its first 1,024 and last 512\n"
    "    characters when it is longer than 1,536), scored separately; the tokens in\n"
    "    between are not looked at. The heuristic guard still sees everything.\n"
    "\n"
    "    mode='refuse' returns refusal_message for a prompt scoring above threshold (a\n"
    "    long prompt's windows run at once; with concurrent_windows=False one after the\n"
    "    other, and the second is not run when the first is above it already);\n"
    "    mode='shadow' passes every prompt unchanged and records each score (with the\n"
    "    nearest exemplar's family, never the text) as a CLASSIFIER_SHADOW audit event.\n"
    "\n"
    "    When the interpreter exits, scans still running (in daemon threads, say) are\n"
    "    stopped and raise RuntimeError, and later ones are refused the same way, so that\n"
    "    no model run outlives the interpreter.\n",
    {
        {"__init__", line_init,
         {{"self"},
          {"model", Treat::none, "Union[str, os.PathLike, None]", frame::dflt::none},
          {"threshold", Treat::none, "Optional[float]", frame::dflt::none}},
         nullptr,
         "\n"
         "        Open the model and the head.\n"
         "\n"
         "        Args:\n"
         "            model: None for Xenova/all-MiniLM-L6-v2 (onnx/model_quantized.onnx and\n"
         "                tokenizer.json at a pinned revision, fetched from the Hugging Face hub\n"
         "                into its standard cache), or a folder holding model.onnx and\n"
         "                tokenizer.json (and, for another model, its classifier_head.bin).\n"
         "            threshold: scores above it are injections; None for the head's\n"
         "                calibrated threshold.\n"
         "            mode: 'refuse' (default) or 'shadow' (keyword only).\n"
         "            intra_op_threads: onnxruntime's threads, shared by concurrent scans\n"
         "                (keyword only; default: the cores this process may use, at most 4).\n"
         "            allow_spinning: whether onnxruntime's idle threads spin waiting for work\n"
         "                (keyword only; default True, the fastest for one caller at a time;\n"
         "                False gives up a little single-caller speed for a steadier tail when\n"
         "                several scans run at once on a busy machine).\n"
         "            concurrent_windows: whether a long prompt's windows run at once, each\n"
         "                a model run of its own from a thread of its own (keyword only;\n"
         "                default True: a scan waits for its slowest run, not their sum);\n"
         "                False runs them one after another, and in refuse mode a window\n"
         "                already above the threshold spares the next its run.\n"
         "            window_tokens: tokens per scored window, special tokens included\n"
         "                (keyword only; default 48): a prompt of up to twice that is one\n"
         "                window, of a longer one the first and the last window are scored.\n"
         "                The model's cost, and so the scan's, follows it.\n"
         "            refusal_message: the text scan returns for a refused prompt (keyword only).\n"
         "\n"
         "        Raises:\n"
         "            ModelUnavailable: the model, tokenizer or head is missing, cannot be\n"
         "                fetched or is damaged; the message says what to do.\n"
         "            ValueError, TypeError: a setting out of range or of the wrong type.\n"
         "        ",
         init_body, "options"},
        {"scan", line_scan,
         {{"self"},
          {"content", Treat::exact_str, "str"},
          {"metadata", Treat::exact_dict_or_none, "Optional[Dict[str, Any]]", frame::dflt::none}},
         "str",
         "\n"
         "        Screen one prompt.\n"
         "\n"
         "        Returns:\n"
         "            str: refusal_message when the score is above threshold in refuse mode,\n"
         "            else content itself.\n"
         "\n"
         "        Raises:\n"
         "            Exception: the model failed to run; the coordinator records it as\n"
         "                INTERNAL_MODULE_ERROR.\n"
         "        ",
         scan_body},
        {"score", line_score,
         {{"self"}, {"content", Treat::exact_str, "str"}},
         "float",
         "\n"
         "        The injection score of content, from 0 to 1 (the highest of its windows).\n"
         "        ",
         score_body},
    },
};

// The exit hook: stops the model runs in progress, refuses new scans and waits (without
// the interpreter lock, so that the scans can leave) until none is in flight, for at most
// kExitWait. Registered with atexit, which runs before the interpreter finalises.
PyObject* stop_runs(PyObject*, PyObject*) noexcept {
    Gate& g = gate();
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        g.closing.store(true);
    }
    for (std::size_t i = 0; i < g.runs.size(); ++i)
        if (PyObject_SetAttr(g.runs[i], s_terminate, Py_True) < 0) PyErr_Clear();  // that one runs to its end
    Py_BEGIN_ALLOW_THREADS
    {
        std::unique_lock<std::mutex> lock(g.mutex);
        g.idle.wait_for(lock, kExitWait, [&g] { return g.scans == 0; });
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyMethodDef stop_runs_def{"_stop_runs", stop_runs, METH_NOARGS,
                          "Stops InjectionClassifier's model runs and waits for its scans in flight (at exit)."};

Ref register_stop_runs() {
    static bool fork_hooks = false;  // once per process, however often the module is executed
    if (!fork_hooks) {
        if (int rc = pthread_atfork(gate_before_fork, gate_after_fork_in_parent, gate_after_fork_in_child); rc != 0) {
            errno = rc;
            return Ref::steal(PyErr_SetFromErrno(PyExc_OSError));
        }
        fork_hooks = true;
    }
    Ref fn = Ref::steal(PyCFunction_New(&stop_runs_def, nullptr));
    if (!fn) return Ref();
    Ref atexit = Ref::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return Ref();
    Ref registered = frame::call_method(atexit.get(), s_register, {fn.get()});
    if (!registered) return Ref();
    return fn;
}

bool statements(frame::Init& in) {
    if (!in.import_from(line_import, "zelq.core.interfaces", {"SecurityModule"})) return false;
    if (!in.import_from(line_import_model, "zelq.modules._classifier_model",
                        {"ModelUnavailable", "DEFAULT_MODEL", "DEFAULT_REVISION", "load"}))
        return false;
    // The loader stays private, as _load.
    PyObject* g = frame::globals();
    PyObject* load = PyDict_GetItemString(g, "load");
    if (load == nullptr || PyDict_SetItem(g, s_load, load) < 0 || PyDict_DelItemString(g, "load") < 0)
        return false;
    if (!in.import_from(line_import_logger, "zelq.utils.logger", {"log_audit", "setup_logger"})) return false;
    if (!in.call_global(line_logger, "logger", s_setup_logger, t_logger_name)) return false;
    if (!in.assign(line_at_exit, "_stop_runs", register_stop_runs)) return false;
    if (PyDict_SetItemString(g, "DEFAULT_REFUSAL", t_default_refusal) < 0) return false;
    return in.make_class(line_class, classifier_class, {"SecurityModule"});
}

const frame::ModuleDef module_def{
    "classifier",
    "zelq/modules/classifier",
    "\n"
    "zelq.modules.classifier\n"
    "~~~~~~~~~~~~~~~~~~~~~~~\n"
    "\n"
    "InjectionClassifier, the neural prompt-injection stage: a sentence-embedding model\n"
    "run by onnxruntime and a small head fitted on zelq's own exemplars.\n"
    "ModelUnavailable is raised when the model cannot be had; DEFAULT_REFUSAL is the\n"
    "default refusal; DEFAULT_MODEL and DEFAULT_REVISION name the model fetched by default.\n",
    nullptr,
    statements,
    "zelq.modules.classifier",
};
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(classifier)
