// zelq.core.pool: WorkerPool, a native thread pool that a GovernanceCoordinator can use
// in place of the host's ThreadPoolExecutor (`coordinator._executor = WorkerPool()`).
//
// What it promises beyond the host's pool:
//  - its threads are not Python threads: nothing joins them at interpreter exit, so a
//    scan that hangs never holds up sys.exit, the end of the program or a SIGTERM handler;
//  - a queued scan whose caller stopped waiting (its result(timeout) ran out, or its
//    future was never waited on and is gone) is withdrawn and never runs;
//  - a worker whose caller gave up on it while it ran counts as stuck, and up to
//    `extra_workers` further threads keep serving the queue; one module may hold at
//    most `max_workers` stuck threads, so a module that hangs leaves the others room;
//    a scan past either bound is not queued: submit returns at once a future that
//    fails with a RuntimeError saying so (the coordinator records it as
//    INTERNAL_MODULE_ERROR);
//  - it keeps working in a forked child (its threads are started anew there).
//
// Locking rules: one mutex per pool (Core::mutex) guards the queue, the counters and
// every future's state. The interpreter lock may be held while taking the mutex, never
// the other way round: no code waits for the interpreter lock, allocates Python objects
// or drops Python references while it holds a pool mutex. Worker threads take the
// interpreter lock only to run a scan.
#include "frame.hpp"

#include <pthread.h>
#include <unistd.h>
#include <sched.h>
#include <structmember.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

using frame::Ref;

namespace {

frame::Str s_timeout{"timeout"};
frame::Str s_name{"__name__"};
frame::Str s_threads{"threads"};
frame::Str s_idle{"idle"};
frame::Str s_stuck{"stuck"};
frame::Str s_queued{"queued"};
frame::Str s_register_at_fork{"register_at_fork"};
frame::Str s_after_in_child{"after_in_child"};

PyObject* g_timeout_error = nullptr;    // concurrent.futures.TimeoutError
PyObject* g_cancelled_error = nullptr;  // concurrent.futures.CancelledError
PyTypeObject* g_future_type = nullptr;
PyTypeObject* g_pool_type = nullptr;
double g_timeout_max = 0.0;             // _thread.TIMEOUT_MAX

// The main thread waits in slices of this length, so that its signal handlers run.
constexpr auto kSignalSlice = std::chrono::milliseconds(20);
// A thread above max_workers ends after this long without work.
constexpr auto kSurplusIdle = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

// A hand-off between threads costs two wake-ups; a waiter first spins this long
// without the interpreter lock, so that a quick scan is picked up without sleeping.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until ready() or kSpin has passed; returns ready(). It yields the processor
// between looks, so that on a busy machine the thread it waits for gets to run.
template <class Ready>
bool spin_until(Ready ready) noexcept {
    if (ready()) return true;
    const auto until = Clock::now() + kSpin;
    for (int i = 0;; ++i) {
        cpu_relax();
        sched_yield();
        if (ready()) return true;
        if ((i & 3) == 3 && Clock::now() >= until) return false;
    }
}

// ---------------------------------------------------------------- state

enum class State : unsigned char { pending, running, finished, cancelled, lost };

struct Core;

struct FutureObject {
    PyObject_HEAD
    Core* core;                // shared; nullptr for a future failed at submit
    FutureObject* prev;        // queue or running list (under core->mutex)
    FutureObject* next;
    PyObject* fn;              // owned until the scan has run (or was withdrawn)
    PyObject* args;
    PyObject* kwargs;          // owned, may be nullptr
    PyObject* result;          // owned once finished
    PyObject* exception;       // owned once finished with an exception
    State state;               // under core->mutex
    std::atomic<bool> settled; // set with state leaving pending/running, read when spinning
    std::atomic<bool> awaited; // its caller waits with the interpreter lock given up
    bool abandoned;            // its caller stopped waiting while it ran
    const void* owner;         // what its stuck count is kept for: the scanned module
    std::condition_variable done;
    PyObject* weakrefs;
};

struct List {
    FutureObject* head = nullptr;
    FutureObject* tail = nullptr;
    // Changed under the pool mutex; read without it only by a spinning thread.
    std::atomic<size_t> size{0};
    void push(FutureObject* f) noexcept {
        f->prev = tail;
        f->next = nullptr;
        (tail ? tail->next : head) = f;
        tail = f;
        ++size;
    }
    void unlink(FutureObject* f) noexcept {
        (f->prev ? f->prev->next : head) = f->next;
        (f->next ? f->next->prev : tail) = f->prev;
        f->prev = f->next = nullptr;
        --size;
    }
    FutureObject* pop() noexcept {
        FutureObject* f = head;
        if (f != nullptr) unlink(f);
        return f;
    }
};

// What a pool shares with its threads and futures; freed with its last reference.
struct Core {
    std::atomic<long> refs{1};
    std::mutex mutex;
    std::condition_variable work;     // idle threads wait here
    std::condition_variable exited;   // shutdown(wait=True) waits here
    List queue;                       // pending futures, each holding one reference
    List running;                     // running futures, each holding one reference
    // Settled futures whose worker reference is still to be dropped by the next
    // thread that holds the interpreter lock (so that a worker publishes a result
    // after it has let the lock go).
    std::vector<FutureObject*> released;
    int max_workers = 4;
    int max_threads = 8;              // max_workers + extra_workers
    int threads = 0;                  // started and not ended
    int idle = 0;
    int stuck = 0;                    // threads whose caller gave up on their scan
    // Threads per owner (compared by address only; a running future keeps its owner
    // alive): running at most max_workers, some of them stuck.
    struct Share {
        int running = 0;
        int stuck = 0;
    };
    std::unordered_map<const void*, Share> owners;
    int names = 0;                    // threads started so far, for their names
    bool shutdown = false;
    std::string prefix;
    Core* reg_prev = nullptr;         // the registry of every core (for fork)
    Core* reg_next = nullptr;
};

// Every live core, so that fork can hold their mutexes and reset them in the child.
// Allocated once and never freed: threads may still use it during process exit.
struct Registry {
    std::mutex mutex;
    Core* head = nullptr;
};
Registry* g_registry = nullptr;

Core* core_new() {
    Core* core = new (std::nothrow) Core;
    if (core == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_registry->mutex);
    core->reg_next = g_registry->head;
    if (core->reg_next) core->reg_next->reg_prev = core;
    g_registry->head = core;
    return core;
}

void core_incref(Core* core) noexcept { core->refs.fetch_add(1, std::memory_order_relaxed); }

void core_decref(Core* core) noexcept {
    if (core->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        std::lock_guard<std::mutex> lock(g_registry->mutex);
        (core->reg_prev ? core->reg_prev->reg_next : g_registry->head) = core->reg_next;
        if (core->reg_next) core->reg_next->reg_prev = core->reg_prev;
    }
    delete core;
}

// ---------------------------------------------------------------- futures

// A new future for fn(*args, **kwargs) (references added), not yet queued.
FutureObject* future_new(PyObject* fn, PyObject* args, PyObject* kwargs) {
    FutureObject* f = PyObject_GC_New(FutureObject, g_future_type);
    if (f == nullptr) return nullptr;
    f->core = nullptr;
    f->prev = f->next = nullptr;
    f->fn = Py_NewRef(fn);
    f->args = Py_NewRef(args);
    f->kwargs = Py_XNewRef(kwargs);
    f->result = nullptr;
    f->exception = nullptr;
    f->state = State::pending;
    new (&f->settled) std::atomic<bool>(false);
    new (&f->awaited) std::atomic<bool>(false);
    f->abandoned = false;
    f->owner = nullptr;
    new (&f->done) std::condition_variable;
    f->weakrefs = nullptr;
    PyObject_GC_Track(f);
    return f;
}

State state_of(FutureObject* f) noexcept;
void drop_call(FutureObject* f) noexcept;

int future_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    FutureObject* f = reinterpret_cast<FutureObject*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->fn);
    Py_VISIT(f->args);
    Py_VISIT(f->kwargs);
    Py_VISIT(f->result);
    Py_VISIT(f->exception);
    return 0;
}

int future_clear(PyObject* self) noexcept {
    // A queued or running future is held by its pool and never unreachable, so its
    // callable is cleared here only once it will not run.
    FutureObject* f = reinterpret_cast<FutureObject*>(self);
    if (state_of(f) != State::pending && state_of(f) != State::running) drop_call(f);
    Py_CLEAR(f->result);
    Py_CLEAR(f->exception);
    return 0;
}

void future_dealloc(PyObject* self) noexcept {
    FutureObject* f = reinterpret_cast<FutureObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (f->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    // Only a future that is neither queued nor running gets here: those hold a reference.
    Py_CLEAR(f->fn);
    Py_CLEAR(f->args);
    Py_CLEAR(f->kwargs);
    Py_CLEAR(f->result);
    Py_CLEAR(f->exception);
    f->done.~condition_variable();
    if (f->core != nullptr) core_decref(f->core);
    PyObject_GC_Del(self);
    Py_DECREF(type);
}

// Drops the callable and arguments of a future that will not run; needs the lock.
void drop_call(FutureObject* f) noexcept {
    Py_CLEAR(f->fn);
    Py_CLEAR(f->args);
    Py_CLEAR(f->kwargs);
}

// Raises what a finished, cancelled or lost future holds; nullptr always.
PyObject* raise_outcome(FutureObject* f) noexcept {
    if (f->state == State::cancelled) {
        PyErr_SetNone(g_cancelled_error);
    } else if (f->state == State::lost) {
        PyErr_SetString(PyExc_RuntimeError,
                        "the worker running this scan did not survive fork; the scan's result is lost");
    } else {
        PyObject* exc = f->exception;
        PyErr_Restore(Py_NewRef(Py_TYPE(exc)), Py_NewRef(exc), PyException_GetTraceback(exc));
    }
    return nullptr;
}

// Starts one more thread when the queue holds work that no free thread will take.
// Called with core->mutex held; returns true when the caller must start a thread
// (the count is taken already).
bool need_thread_locked(Core* core) noexcept {
    if (core->queue.size == 0 || core->shutdown) return false;
    if (static_cast<size_t>(core->idle) >= core->queue.size) return false;
    const int serving = core->threads - core->stuck;
    if (serving >= core->max_workers || core->threads >= core->max_threads) return false;
    ++core->threads;
    return true;
}

int start_thread(Core* core) noexcept;

// Whose share of threads a future counts against: for the coordinator's scan runner
// (a bound `_safe_scan`, whose first argument is the module) the module; for another
// bound method its object; otherwise the callable.
const void* owner_of(PyObject* fn, PyObject* first) noexcept {
    if (PyMethod_Check(fn)) {
        PyObject* func = PyMethod_GET_FUNCTION(fn);
        if (first != nullptr) {
            PyObject* name = PyObject_GetAttr(func, s_name);
            if (name == nullptr) {
                PyErr_Clear();
            } else {
                bool runner = PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "_safe_scan") == 0;
                Py_DECREF(name);
                if (runner) return first;
            }
        }
        return PyMethod_GET_SELF(fn);
    }
    return fn;
}

// Parses the one optional argument `name` of a fastcall method; `value` stays
// untouched when it is not given.
bool one_arg(const char* method, PyObject* name, PyObject* const* args, Py_ssize_t nargs,
             PyObject* kwnames, PyObject** value) noexcept {
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs + nkw > 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most 1 argument (%zd given)", method, nargs + nkw);
        return false;
    }
    if (nkw == 1) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, 0);
        if (key != name && PyUnicode_Compare(key, name) != 0) {
            if (PyErr_Occurred()) return false;
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", method, key);
            return false;
        }
    }
    if (nargs + nkw == 1) *value = args[0];
    return true;
}

// Waits until `f` is no longer pending or running, at most `timeout` seconds (none
// when negative infinity is not wanted: `forever`). Returns false with an exception
// set when a signal handler raised; `timed_out` tells whether the time ran out.
bool wait_done(FutureObject* f, bool forever, double timeout, bool& timed_out) noexcept {
    Core* core = f->core;
    const bool main = _PyOS_IsMainThread();
    const auto deadline =
        forever ? Clock::time_point::max()
                : Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout));
    timed_out = false;
    for (;;) {
        bool settled;
        Py_BEGIN_ALLOW_THREADS
        f->awaited.store(true, std::memory_order_release);
        spin_until([f] { return f->settled.load(std::memory_order_acquire); });
        {
            std::unique_lock<std::mutex> lock(core->mutex);
            auto until = deadline;
            if (main && Clock::now() + kSignalSlice < deadline) until = Clock::now() + kSignalSlice;
            while ((f->state == State::pending || f->state == State::running) && Clock::now() < until) {
                if (until == Clock::time_point::max())
                    f->done.wait(lock);
                else
                    f->done.wait_until(lock, until);
            }
            settled = f->state != State::pending && f->state != State::running;
        }
        Py_END_ALLOW_THREADS
        if (settled) return true;
        if (Clock::now() >= deadline) {
            timed_out = true;
            return true;
        }
        if (main && PyErr_CheckSignals() < 0) return false;
    }
}

// The caller of a still unfinished future stops waiting: a queued scan is withdrawn,
// a running one leaves its thread counted as stuck (and may start another thread).
// Returns false when the scan has ended meanwhile.
bool give_up(FutureObject* f) noexcept {
    Core* core = f->core;
    bool withdrawn = false;
    bool start = false;
    bool unsettled = true;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (f->state == State::pending) {
            core->queue.unlink(f);
            f->state = State::cancelled;
            withdrawn = true;
        } else if (f->state == State::running && !f->abandoned) {
            f->abandoned = true;
            ++core->stuck;
            auto it = core->owners.find(f->owner);
            if (it != core->owners.end()) ++it->second.stuck;
            start = need_thread_locked(core);
        } else if (f->state != State::running) {
            unsettled = false;
        }
    }
    if (withdrawn) {
        f->done.notify_all();
        drop_call(f);
        Py_DECREF(f);  // the queue's reference; the caller holds another
    }
    if (start) start_thread(core);
    return unsettled;
}

// Reads `timeout` as the host's timed waits do: None waits for ever; zero, a negative
// number or NaN does not wait; a number above TIMEOUT_MAX is an OverflowError.
bool read_timeout(PyObject* value, bool& forever, double& seconds) noexcept {
    forever = value == Py_None;
    seconds = 0.0;
    if (forever) return true;
    seconds = PyFloat_AsDouble(value);
    if (seconds == -1.0 && PyErr_Occurred()) return false;
    if (std::isnan(seconds) || seconds < 0.0) seconds = 0.0;
    if (seconds > g_timeout_max) {
        PyErr_SetString(PyExc_OverflowError, "timeout value is too large");
        return false;
    }
    return true;
}

// The future once it has settled, or nullptr with TimeoutError (or another error) set.
FutureObject* settled(PyObject* self, const char* method, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) noexcept {
    FutureObject* f = reinterpret_cast<FutureObject*>(self);
    PyObject* timeout = Py_None;
    if (!one_arg(method, s_timeout, args, nargs, kwnames, &timeout)) return nullptr;
    if (f->core == nullptr) return f;
    State state;
    {
        std::lock_guard<std::mutex> lock(f->core->mutex);
        state = f->state;
    }
    if (state != State::pending && state != State::running) return f;
    bool forever;
    double seconds;
    if (!read_timeout(timeout, forever, seconds)) return nullptr;
    bool timed_out = true;
    if ((forever || seconds > 0.0) && !wait_done(f, forever, seconds, timed_out)) return nullptr;
    if (timed_out && give_up(f)) {
        // A scan withdrawn just now was cancelled by this very wait: it timed out.
        PyErr_SetNone(g_timeout_error);
        return nullptr;
    }
    return f;
}

PyObject* future_result(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    FutureObject* f = settled(self, "result", args, nargs, kwnames);
    if (f == nullptr) return nullptr;
    if (f->state != State::finished || f->exception != nullptr) return raise_outcome(f);
    return Py_NewRef(f->result);
}

PyObject* future_exception(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    FutureObject* f = settled(self, "exception", args, nargs, kwnames);
    if (f == nullptr) return nullptr;
    if (f->state != State::finished) return raise_outcome(f);
    return Py_NewRef(f->exception != nullptr ? f->exception : Py_None);
}

State state_of(FutureObject* f) noexcept {
    if (f->core == nullptr) return f->state;
    std::lock_guard<std::mutex> lock(f->core->mutex);
    return f->state;
}

PyObject* future_done(PyObject* self, PyObject*) noexcept {
    State s = state_of(reinterpret_cast<FutureObject*>(self));
    return PyBool_FromLong(s != State::pending && s != State::running);
}

PyObject* future_running(PyObject* self, PyObject*) noexcept {
    return PyBool_FromLong(state_of(reinterpret_cast<FutureObject*>(self)) == State::running);
}

PyObject* future_cancelled(PyObject* self, PyObject*) noexcept {
    return PyBool_FromLong(state_of(reinterpret_cast<FutureObject*>(self)) == State::cancelled);
}

PyObject* future_cancel(PyObject* self, PyObject*) noexcept {
    FutureObject* f = reinterpret_cast<FutureObject*>(self);
    if (f->core == nullptr) Py_RETURN_FALSE;
    bool withdrawn = false;
    State state;
    {
        std::lock_guard<std::mutex> lock(f->core->mutex);
        if (f->state == State::pending) {
            f->core->queue.unlink(f);
            f->state = State::cancelled;
            withdrawn = true;
        }
        state = f->state;
    }
    if (withdrawn) {
        f->done.notify_all();
        drop_call(f);
        Py_DECREF(f);
    }
    return PyBool_FromLong(state == State::cancelled);
}

PyObject* future_repr(PyObject* self) noexcept {
    static const char* names[] = {"pending", "running", "finished", "cancelled", "lost"};
    return PyUnicode_FromFormat("<zelq.core.pool.Future at %p state=%s>", self,
                                names[static_cast<int>(state_of(reinterpret_cast<FutureObject*>(self)))]);
}

PyMethodDef future_methods[] = {
    {"result", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(future_result)),
     METH_FASTCALL | METH_KEYWORDS,
     "result($self, /, timeout=None)\n--\n\n"
     "The scan's return value, waiting at most `timeout` seconds (for ever when None).\n"
     "Raises the scan's own exception, TimeoutError when the time runs out (a scan still\n"
     "queued then is withdrawn and never runs), CancelledError for a withdrawn scan."},
    {"exception", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(future_exception)),
     METH_FASTCALL | METH_KEYWORDS,
     "exception($self, /, timeout=None)\n--\n\n"
     "The scan's exception (None when it returned), waiting as result() does."},
    {"done", future_done, METH_NOARGS, "done($self, /)\n--\n\nTrue once the scan has ended or was withdrawn."},
    {"running", future_running, METH_NOARGS, "running($self, /)\n--\n\nTrue while the scan runs."},
    {"cancelled", future_cancelled, METH_NOARGS, "cancelled($self, /)\n--\n\nTrue when the scan was withdrawn."},
    {"cancel", future_cancel, METH_NOARGS,
     "cancel($self, /)\n--\n\nWithdraws a queued scan; True when it is (now) withdrawn."},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef future_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FutureObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot future_slots[] = {
    {Py_tp_doc, const_cast<char*>("The pending result of one scan submitted to a WorkerPool.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(future_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(future_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(future_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(future_repr)},
    {Py_tp_methods, future_methods},
    {Py_tp_members, future_members},
    {0, nullptr},
};

PyType_Spec future_spec{
    "zelq.core.pool.Future", sizeof(FutureObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    future_slots,
};

// ---------------------------------------------------------------- threads

// The first queued future whose owner runs fewer than max_workers scans, now running;
// nullptr when there is none. Needs core->mutex.
FutureObject* pick_locked(Core* core) noexcept {
    for (FutureObject* f = core->queue.head; f != nullptr; f = f->next) {
        Core::Share* share;
        try {
            share = &core->owners[f->owner];
        } catch (...) {
            return nullptr;
        }
        if (share->running >= core->max_workers) continue;
        ++share->running;
        core->queue.unlink(f);
        f->state = State::running;
        core->running.push(f);
        return f;
    }
    return nullptr;
}

// Drops the references that workers left in `released`; needs the interpreter lock.
void drain_released(Core* core) noexcept {
    std::vector<FutureObject*> drop;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->released.empty()) return;
        drop.swap(core->released);
    }
    for (FutureObject* f : drop) Py_DECREF(f);
}

// Runs one scan (the interpreter lock held on entry, given up on return) and settles
// its future; the thread's reference to the future goes to `released`.
void run_scan(Core* core, FutureObject* f) {
    drain_released(core);
    PyObject* result = PyObject_Call(f->fn, f->args, f->kwargs);
    PyObject* exception = nullptr;
    if (result == nullptr) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
        Py_XDECREF(type);
        Py_XDECREF(tb);
        exception = value != nullptr ? value : Py_NewRef(PyExc_SystemError);
    }
    drop_call(f);
    PyEval_SaveThread();
    bool kept = true;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->running.unlink(f);
        f->result = result;
        f->exception = exception;
        f->state = State::finished;
        f->settled.store(true, std::memory_order_release);
        if (f->abandoned) --core->stuck;
        auto it = core->owners.find(f->owner);
        if (it != core->owners.end()) {
            if (f->abandoned) --it->second.stuck;
            if (--it->second.running <= 0) core->owners.erase(it);
        }
        try {
            core->released.push_back(f);
        } catch (...) {
            kept = false;
        }
    }
    f->done.notify_all();
    if (!kept) {
        // No room to defer: drop the reference now, with the lock.
        PyGILState_STATE gil = PyGILState_Ensure();
        Py_DECREF(f);
        PyGILState_Release(gil);
    }
}

// The thread's main loop; returns when the thread is to end (the count is dropped).
// Not noexcept: a thread that touches the interpreter while it shuts down is ended by
// the host with a forced unwind, which must pass through.
void serve(Core* core, PyThreadState* tstate) {
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
        FutureObject* f = pick_locked(core);
        if (f == nullptr && core->queue.size == 0 && !core->shutdown) {
            // A thread that just finished a scan looks for the next one before sleeping.
            lock.unlock();
            spin_until([core] { return core->queue.size.load(std::memory_order_relaxed) != 0; });
            lock.lock();
            f = pick_locked(core);
        }
        if (f == nullptr) {
            if (core->shutdown && core->queue.size == 0) {
                --core->threads;
                core->exited.notify_all();
                return;
            }
            ++core->idle;
            bool surplus = core->threads > core->max_workers;
            bool expired = false;
            if (surplus)
                expired = core->work.wait_for(lock, kSurplusIdle) == std::cv_status::timeout;
            else
                core->work.wait(lock);
            --core->idle;
            if (expired && core->queue.size == 0 && core->threads > core->max_workers) {
                --core->threads;
                core->exited.notify_all();
                return;
            }
            continue;
        }
        lock.unlock();
        // The submitting thread usually holds the interpreter lock until it waits for
        // the result: asking for the lock before then would put this thread to sleep.
        spin_until([f] { return f->awaited.load(std::memory_order_acquire); });
        PyEval_RestoreThread(tstate);
        run_scan(core, f);
        lock.lock();
    }
}

void* thread_main(void* arg) {
    Core* core = static_cast<Core*>(arg);
    PyGILState_STATE gil = PyGILState_Ensure();
    PyThreadState* tstate = PyEval_SaveThread();
    serve(core, tstate);
    PyEval_RestoreThread(tstate);
    drain_released(core);
    PyGILState_Release(gil);
    core_decref(core);
    return nullptr;
}

// Starts a thread whose count the caller has taken already; 0, or the error number
// with the count given back (queued scans then wait for the other threads).
int start_thread(Core* core) noexcept {
    core_incref(core);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_main, core);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            --core->threads;
        }
        core->exited.notify_all();
        core_decref(core);
        return rc;
    }
    char name[16];
    int n;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        n = core->names++;
    }
    std::snprintf(name, sizeof name, "%.10s_%d", core->prefix.c_str(), n);
    pthread_setname_np(thread, name);
    return 0;
}

// ---------------------------------------------------------------- fork
//
// Two steps. Inside fork() itself (pthread_atfork, where no Python code runs and so no
// other thread can take the interpreter lock and then wait for a pool mutex) every
// pool mutex is held across the fork, and the child makes its locks anew and forgets
// the threads it did not inherit. Then, in the child with the interpreter set up again
// (os.register_at_fork), the lost scans' references are dropped and the queued scans
// get threads.

std::vector<FutureObject*>* g_lost = nullptr;  // running futures the child inherited

void fork_prepare() {
    g_registry->mutex.lock();
    for (Core* c = g_registry->head; c != nullptr; c = c->reg_next) c->mutex.lock();
}

void fork_parent() {
    for (Core* c = g_registry->head; c != nullptr; c = c->reg_next) c->mutex.unlock();
    g_registry->mutex.unlock();
}

// Only this thread exists in the child: mutexes and condition variables are made anew
// (waiters of the parent are gone), running scans are lost with their threads.
void fork_child() {
    new (&g_registry->mutex) std::mutex;
    std::vector<Core*> gone;
    for (Core* c = g_registry->head; c != nullptr; c = c->reg_next) {
        new (&c->mutex) std::mutex;
        new (&c->work) std::condition_variable;
        new (&c->exited) std::condition_variable;
        for (FutureObject* f = c->queue.head; f != nullptr; f = f->next) new (&f->done) std::condition_variable;
        while (FutureObject* f = c->running.pop()) {
            new (&f->done) std::condition_variable;
            f->state = State::lost;
            f->settled.store(true, std::memory_order_relaxed);
            if (f->abandoned) f->abandoned = false;
            try {
                g_lost->push_back(f);
            } catch (...) {
                // Without room the reference is kept: a leak, never a crash.
            }
        }
        const int lost_threads = c->threads;
        c->threads = c->idle = c->stuck = 0;
        c->owners.clear();
        // The threads' references to the core are gone with them.
        if (c->refs.fetch_sub(lost_threads, std::memory_order_relaxed) == lost_threads) {
            c->refs.store(1, std::memory_order_relaxed);
            try {
                gone.push_back(c);
            } catch (...) {
            }
        }
    }
    for (Core* c : gone) core_decref(c);
}

PyObject* fork_after_in_child(PyObject*, PyObject*) noexcept {
    std::vector<FutureObject*> lost;
    lost.swap(*g_lost);
    for (FutureObject* f : lost) {
        drop_call(f);
        Py_DECREF(f);
    }
    std::vector<Core*> restart;
    {
        std::lock_guard<std::mutex> lock(g_registry->mutex);
        for (Core* c = g_registry->head; c != nullptr; c = c->reg_next) {
            std::lock_guard<std::mutex> core_lock(c->mutex);
            if (need_thread_locked(c)) {
                core_incref(c);
                restart.push_back(c);
            }
        }
    }
    for (Core* c : restart) {
        start_thread(c);
        core_decref(c);
    }
    Py_RETURN_NONE;
}

PyMethodDef fork_child_def{"_after_fork_in_child", fork_after_in_child, METH_NOARGS, nullptr};

// ---------------------------------------------------------------- WorkerPool

struct PoolObject {
    PyObject_HEAD
    Core* core;
    PyObject* weakrefs;
};

Core* core_of(PyObject* self) noexcept {
    Core* core = reinterpret_cast<PoolObject*>(self)->core;
    if (core == nullptr) PyErr_SetString(PyExc_RuntimeError, "WorkerPool.__init__ was not called");
    return core;
}

PyObject* pool_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    PoolObject* p = reinterpret_cast<PoolObject*>(type->tp_alloc(type, 0));
    if (p == nullptr) return nullptr;
    p->core = nullptr;
    p->weakrefs = nullptr;
    return reinterpret_cast<PyObject*>(p);
}

bool positive_int(PyObject* value, const char* what, long minimum, long& out) noexcept {
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %.100s", what, Py_TYPE(value)->tp_name);
        return false;
    }
    out = PyLong_AsLong(value);
    if (out == -1 && PyErr_Occurred()) return false;
    if (out < minimum || out > 4096) {
        PyErr_Format(PyExc_ValueError, "%s must be between %ld and 4096, not %ld", what, minimum, out);
        return false;
    }
    return true;
}

int pool_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"max_workers", "extra_workers", "thread_name_prefix", nullptr};
    PyObject* max_workers = nullptr;
    PyObject* extra_workers = Py_None;
    const char* prefix = "ZELQ_Worker";
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOs:WorkerPool", const_cast<char**>(keywords),
                                     &max_workers, &extra_workers, &prefix))
        return -1;
    long workers = 4;
    if (max_workers != nullptr && !positive_int(max_workers, "max_workers", 1, workers)) return -1;
    long extra = workers;
    if (extra_workers != Py_None && !positive_int(extra_workers, "extra_workers", 0, extra)) return -1;
    PoolObject* p = reinterpret_cast<PoolObject*>(self);
    if (p->core != nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "WorkerPool.__init__ may be called only once");
        return -1;
    }
    Core* core;
    try {
        core = core_new();
        if (core != nullptr) core->prefix = prefix;
    } catch (...) {
        core = nullptr;
    }
    if (core == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    core->max_workers = static_cast<int>(workers);
    core->max_threads = static_cast<int>(workers + extra);
    p->core = core;
    return 0;
}

// Marks the pool shut down; with `cancel`, queued scans are withdrawn. Needs the lock.
void stop(Core* core, bool cancel) noexcept {
    std::vector<FutureObject*> withdrawn;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        core->shutdown = true;
        if (cancel) {
            try {
                withdrawn.reserve(core->queue.size);
            } catch (...) {
            }
            while (core->queue.size != 0 && withdrawn.size() < withdrawn.capacity()) {
                FutureObject* f = core->queue.pop();
                f->state = State::cancelled;
                withdrawn.push_back(f);
            }
        }
    }
    core->work.notify_all();
    for (FutureObject* f : withdrawn) {
        f->done.notify_all();
        drop_call(f);
        Py_DECREF(f);
    }
}

void pool_dealloc(PyObject* self) noexcept {
    PoolObject* p = reinterpret_cast<PoolObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    if (p->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    if (p->core != nullptr) {
        // Like the host's pool: the queue is still served, then the threads end.
        stop(p->core, false);
        core_decref(p->core);
    }
    type->tp_free(self);
    Py_DECREF(type);
}

// A thread could not be started for `f`: when no thread is left to run it, it is
// withdrawn and fails with a RuntimeError that says so. False with an exception set
// when even that fails.
bool cannot_start(Core* core, FutureObject* f, int error) noexcept {
    bool withdrawn = false;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (core->threads == 0 && f->state == State::pending) {
            core->queue.unlink(f);
            f->state = State::finished;
            f->settled.store(true, std::memory_order_release);
            withdrawn = true;
        }
    }
    if (!withdrawn) return true;
    Py_DECREF(f);  // the queue's reference
    drop_call(f);
    Ref message = Ref::steal(PyUnicode_FromFormat(
        "zelq worker pool could not start a thread (%s); the scan was not run", std::strerror(error)));
    if (!message) return false;
    f->exception = PyObject_CallOneArg(PyExc_RuntimeError, message.get());
    return f->exception != nullptr;
}

PyObject* pool_submit(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
    Core* core = core_of(self);
    if (core == nullptr) return nullptr;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "submit expected at least 1 argument, got 0");
        return nullptr;
    }
    Ref call_args = Ref::steal(PyTuple_New(nargs - 1));
    if (!call_args) return nullptr;
    for (Py_ssize_t i = 1; i < nargs; ++i) PyTuple_SET_ITEM(call_args.get(), i - 1, Py_NewRef(args[i]));
    Ref call_kwargs;
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
        call_kwargs = Ref::steal(PyDict_New());
        if (!call_kwargs) return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i)
            if (PyDict_SetItem(call_kwargs.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0)
                return nullptr;
    }
    drain_released(core);
    FutureObject* f = future_new(args[0], call_args.get(), call_kwargs.get());
    if (f == nullptr) return nullptr;
    Ref future = Ref::steal(reinterpret_cast<PyObject*>(f));

    f->owner = owner_of(args[0], nargs > 1 ? args[1] : nullptr);
    enum { queued, refused, saturated, module_stuck } outcome = queued;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        auto mine = core->owners.find(f->owner);
        if (core->shutdown) {
            outcome = refused;
        } else if (core->threads >= core->max_threads && core->stuck >= core->threads) {
            outcome = saturated;
        } else if (mine != core->owners.end() && mine->second.stuck >= core->max_workers) {
            outcome = module_stuck;
        } else {
            core_incref(core);
            f->core = core;
            Py_INCREF(f);  // the queue's reference
            core->queue.push(f);
            start = need_thread_locked(core);
        }
    }
    if (outcome == refused) {
        PyErr_SetString(PyExc_RuntimeError, "cannot schedule new futures after shutdown");
        return nullptr;
    }
    if (outcome != queued) {
        f->state = State::finished;
        f->exception = PyObject_CallFunction(
            PyExc_RuntimeError, "s",
            outcome == saturated
                ? "zelq worker pool exhausted: every one of its threads is stuck in a scan that "
                  "outlived its time limit; the scan was not run"
                : "zelq worker pool: this module already holds its share of threads in scans that "
                  "outlived their time limit; the scan was not run");
        if (f->exception == nullptr) return nullptr;
        drop_call(f);
        return future.release();
    }
    if (start) {
        if (int error = start_thread(core); error != 0 && !cannot_start(core, f, error)) return nullptr;
    } else {
        core->work.notify_one();
    }
    return future.release();
}

PyObject* pool_shutdown(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    static const char* keywords[] = {"wait", "cancel_futures", nullptr};
    int wait = 1;
    int cancel = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p$p:shutdown", const_cast<char**>(keywords), &wait,
                                     &cancel))
        return nullptr;
    Core* core = core_of(self);
    if (core == nullptr) return nullptr;
    stop(core, cancel != 0);
    if (!wait) Py_RETURN_NONE;
    const bool main = _PyOS_IsMainThread();
    for (;;) {
        bool ended;
        Py_BEGIN_ALLOW_THREADS
        {
            std::unique_lock<std::mutex> lock(core->mutex);
            if (core->threads != 0) core->exited.wait_for(lock, kSignalSlice);
            ended = core->threads == 0;
        }
        Py_END_ALLOW_THREADS
        if (ended) Py_RETURN_NONE;
        if (main && PyErr_CheckSignals() < 0) return nullptr;
    }
}

PyObject* pool_enter(PyObject* self, PyObject*) noexcept { return Py_NewRef(self); }

PyObject* pool_exit(PyObject* self, PyObject*) noexcept {
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!no_args) return nullptr;
    Ref done = Ref::steal(pool_shutdown(self, no_args.get(), nullptr));
    if (!done) return nullptr;
    Py_RETURN_FALSE;
}

PyObject* pool_stats(PyObject* self, PyObject*) noexcept {
    Core* core = core_of(self);
    if (core == nullptr) return nullptr;
    long threads, idle, stuck, queued;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        threads = core->threads;
        idle = core->idle;
        stuck = core->stuck;
        queued = static_cast<long>(core->queue.size);
    }
    return Py_BuildValue("{O:l,O:l,O:l,O:l}", s_threads.get(), threads, s_idle.get(), idle,
                         s_stuck.get(), stuck, s_queued.get(), queued);
}

PyObject* get_max_workers(PyObject* self, void*) noexcept {
    Core* core = core_of(self);
    return core ? PyLong_FromLong(core->max_workers) : nullptr;
}

PyObject* get_extra_workers(PyObject* self, void*) noexcept {
    Core* core = core_of(self);
    return core ? PyLong_FromLong(core->max_threads - core->max_workers) : nullptr;
}

PyObject* get_prefix(PyObject* self, void*) noexcept {
    Core* core = core_of(self);
    return core ? PyUnicode_FromStringAndSize(core->prefix.data(), static_cast<Py_ssize_t>(core->prefix.size()))
                : nullptr;
}

PyMethodDef pool_methods[] = {
    {"submit", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pool_submit)),
     METH_FASTCALL | METH_KEYWORDS,
     "submit($self, fn, /, *args, **kwargs)\n--\n\n"
     "Queues fn(*args, **kwargs) and returns its Future. When every thread is stuck in\n"
     "a scan past its time limit, the Future fails at once with a RuntimeError."},
    {"shutdown", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pool_shutdown)),
     METH_VARARGS | METH_KEYWORDS,
     "shutdown($self, /, wait=True, *, cancel_futures=False)\n--\n\n"
     "Refuses new work; queued scans still run unless cancel_futures. With wait, returns\n"
     "once every thread has ended (a stuck scan keeps it waiting)."},
    {"stats", pool_stats, METH_NOARGS,
     "stats($self, /)\n--\n\nA dict of the pool's counts now: threads, idle, stuck, queued."},
    {"__enter__", pool_enter, METH_NOARGS, nullptr},
    {"__exit__", pool_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef pool_getset[] = {
    {"max_workers", get_max_workers, nullptr, "Threads that serve the queue while none is stuck.", nullptr},
    {"extra_workers", get_extra_workers, nullptr, "Further threads allowed while some are stuck.", nullptr},
    {"thread_name_prefix", get_prefix, nullptr, "The start of the threads' names.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef pool_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(PoolObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot pool_slots[] = {
    {Py_tp_doc, const_cast<char*>(
        "WorkerPool(max_workers=4, extra_workers=None, thread_name_prefix='ZELQ_Worker')\n"
        "--\n\n"
        "A thread pool for a GovernanceCoordinator's scans (``coordinator._executor``).\n"
        "\n"
        "Its threads never hold up interpreter exit; a queued scan whose caller stopped\n"
        "waiting never runs; a thread whose scan outlived its caller's limit counts as\n"
        "stuck, and up to ``extra_workers`` (default: max_workers) more threads keep\n"
        "serving; with every thread stuck, submitted scans fail at once with RuntimeError.\n"
        "It keeps working in a forked child.")},
    {Py_tp_new, reinterpret_cast<void*>(pool_new)},
    {Py_tp_init, reinterpret_cast<void*>(pool_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pool_dealloc)},
    {Py_tp_methods, pool_methods},
    {Py_tp_getset, pool_getset},
    {Py_tp_members, pool_members},
    {0, nullptr},
};

PyType_Spec pool_spec{
    "zelq.core.pool.WorkerPool", sizeof(PoolObject), 0, Py_TPFLAGS_DEFAULT, pool_slots,
};

// ---------------------------------------------------------------- exit
//
// While the interpreter shuts down, the host ends every other thread that asks for
// the interpreter lock, with a forced unwind. A pool thread does so whenever a scan
// returns in that window (the host's own pool joins its threads first; this one does
// not, by design), and the unwind meets the noexcept boundary of the method that ran
// the scan, which would abort the process. Such a thread instead sleeps until the
// process ends; every other call of terminate goes to the handler that was there.

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void terminate_during_exit() noexcept {
    if (_Py_IsFinalizing() && !std::current_exception()) {
        for (;;) pause();
    }
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

// ---------------------------------------------------------------- module

bool register_fork_hooks() {
    g_lost = new (std::nothrow) std::vector<FutureObject*>;
    if (g_lost == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    if (int rc = pthread_atfork(fork_prepare, fork_parent, fork_child); rc != 0) {
        errno = rc;
        PyErr_SetFromErrno(PyExc_OSError);
        return false;
    }
    Ref os = Ref::steal(PyImport_ImportModule("os"));
    if (!os) return false;
    Ref register_at_fork = frame::getattr(os.get(), s_register_at_fork);
    if (!register_at_fork) return false;
    Ref child = Ref::steal(PyCFunction_New(&fork_child_def, nullptr));
    if (!child) return false;
    Ref kwnames = Ref::steal(PyTuple_Pack(1, s_after_in_child.get()));
    if (!kwnames) return false;
    return bool(frame::call_kw(register_at_fork.get(), {}, kwnames.get(), {child.get()}));
}

bool statements(frame::Init&) {
    PyObject* ns = frame::globals();
    Ref futures = Ref::steal(PyImport_ImportModule("concurrent.futures"));
    if (!futures) return false;
    g_timeout_error = PyObject_GetAttrString(futures.get(), "TimeoutError");
    if (g_timeout_error == nullptr) return false;
    g_cancelled_error = PyObject_GetAttrString(futures.get(), "CancelledError");
    if (g_cancelled_error == nullptr) return false;
    Ref thread_module = Ref::steal(PyImport_ImportModule("_thread"));
    if (!thread_module) return false;
    Ref timeout_max = Ref::steal(PyObject_GetAttrString(thread_module.get(), "TIMEOUT_MAX"));
    if (!timeout_max) return false;
    g_timeout_max = PyFloat_AsDouble(timeout_max.get());
    if (g_timeout_max == -1.0 && PyErr_Occurred()) return false;

    g_registry = new (std::nothrow) Registry;
    if (g_registry == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    if (!register_fork_hooks()) return false;
    g_previous_terminate = std::set_terminate(terminate_during_exit);
    g_future_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&future_spec));
    if (g_future_type == nullptr) return false;
    g_pool_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&pool_spec));
    if (g_pool_type == nullptr) return false;
    return PyDict_SetItemString(ns, "WorkerPool", reinterpret_cast<PyObject*>(g_pool_type)) == 0 &&
           PyDict_SetItemString(ns, "Future", reinterpret_cast<PyObject*>(g_future_type)) == 0;
}

const frame::ModuleDef module_def{
    "pool",
    "zelq/core/pool",
    "zelq.core.pool: WorkerPool, a native thread pool for the coordinator's scans.",
    nullptr,
    statements,
};
frame::ModuleRegistration registration{module_def};

}  // namespace

ZELQ_MODULE(pool)
