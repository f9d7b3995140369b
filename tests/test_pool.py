"""zelq.core.pool.WorkerPool: a drop-in for the coordinator's pool whose threads never
hold up exit, which withdraws scans nobody waits for, keeps serving past stuck scans
up to a bound (then fails fast, recorded as INTERNAL_MODULE_ERROR) and survives fork."""

import concurrent.futures
import gc
import pickle
import signal
import subprocess
import sys
import textwrap
import threading
import time
import weakref

import pytest

from fork_helpers import in_child
from zelq.core import coordinator as coordinator_module
from zelq.core.coordinator import GovernanceCoordinator
from zelq.core.pool import Future, WorkerPool

EXHAUSTED = ("zelq worker pool exhausted: every one of its threads is stuck in a scan that "
             "outlived its time limit; the scan was not run")
MODULE_STUCK = ("zelq worker pool: this module already holds its share of threads in scans that "
                "outlived their time limit; the scan was not run")


class Gate:
    """A module whose scan blocks until the gate opens (or 30 s pass)."""

    def __init__(self):
        self.open = threading.Event()
        self.entered = threading.Semaphore(0)

    def scan(self, content, metadata):
        self.entered.release()
        self.open.wait(30)
        return content


class Pass:
    def scan(self, content, metadata):
        return content


class Redact:
    def scan(self, content, metadata):
        return "[REDACTED]"


class Raises:
    def __init__(self, exc):
        self.exc = exc

    def scan(self, content, metadata):
        raise self.exc


@pytest.fixture
def events(monkeypatch):
    recorded = []
    monkeypatch.setattr(coordinator_module, "log_audit",
                        lambda logger, event, details: recorded.append((event, details)))
    return recorded


@pytest.fixture
def pool():
    p = WorkerPool()
    yield p
    p.shutdown(wait=False)


def coordinator(pool, timeout_ms=2000):
    c = GovernanceCoordinator(timeout_ms=timeout_ms)
    c._executor = pool
    return c


# ---------------------------------------------------------------- the futures

def test_result_exception_and_states(pool):
    f = pool.submit(lambda a, b=0: a + b, 1, b=2)
    assert f.result(timeout=5) == 3 and f.exception() is None
    assert type(f) is Future and f.done() and not f.running() and not f.cancelled()

    error = ValueError("scan failed")

    def fails():
        raise error

    g = pool.submit(fails)
    with pytest.raises(ValueError) as info:
        g.result(timeout=5)
    assert info.value is error and g.exception() is error

    release = threading.Event()
    slow = pool.submit(release.wait, 5)
    with pytest.raises(concurrent.futures.TimeoutError):
        slow.result(timeout=0.01)
    assert slow.running() and not slow.cancel()
    release.set()
    assert slow.result(timeout=5) is True


@pytest.mark.parametrize("timeout, error, message", [
    (1e300, OverflowError, "timeout value is too large"),
    ("soon", TypeError, "must be real number, not str"),
])
def test_timeouts_the_host_wait_refuses(pool, timeout, error, message):
    release = threading.Event()
    f = pool.submit(release.wait, 5)
    with pytest.raises(error, match=message):
        f.result(timeout=timeout)
    release.set()
    # A finished future answers whatever the timeout, as the host's does.
    assert f.result(timeout=5) is True and f.result(timeout=1e300) is True


@pytest.mark.parametrize("timeout", [0, -1, float("nan")])
def test_timeouts_that_do_not_wait(pool, timeout):
    release = threading.Event()
    f = pool.submit(release.wait, 5)
    with pytest.raises(concurrent.futures.TimeoutError):
        f.result(timeout=timeout)
    release.set()


@pytest.mark.parametrize("call, error, message", [
    (lambda p: p.submit(), TypeError, "submit expected at least 1 argument, got 0"),
    (lambda p: p.submit(int).result(1, timeout=2), TypeError, r"result\(\) takes at most 1 argument"),
    (lambda p: p.submit(int).result(wait=2), TypeError, "unexpected keyword argument 'wait'"),
    (lambda p: WorkerPool(max_workers=0), ValueError, "max_workers must be between 1 and 4096, not 0"),
    (lambda p: WorkerPool(extra_workers=-1), ValueError, "extra_workers must be between 0"),
    (lambda p: WorkerPool(max_workers=2.0), TypeError, "max_workers must be an int, not float"),
    (lambda p: pickle.dumps(p), TypeError, "cannot pickle"),
])
def test_refused_calls(pool, call, error, message):
    with pytest.raises(error, match=message):
        call(pool)


def test_shutdown_refuses_new_work_and_ends_the_threads():
    p = WorkerPool(2)
    assert [p.submit(time.sleep, 0.01) for _ in range(4)][-1].result(timeout=5) is None
    p.shutdown(wait=True)
    assert p.stats()["threads"] == 0
    with pytest.raises(RuntimeError, match="cannot schedule new futures after shutdown"):
        p.submit(int)


def test_callable_arguments_and_results_are_released(pool):
    class Box:
        pass

    arg, out = Box(), Box()
    f = pool.submit(lambda a: out, arg)
    assert f.result(timeout=5) is out
    arg_ref, out_ref = weakref.ref(arg), weakref.ref(out)
    del arg, out, f
    pool.submit(int).result(timeout=5)  # the next submit drops what workers left behind
    gc.collect()
    assert arg_ref() is None and out_ref() is None


def test_main_thread_wait_runs_signal_handlers(pool):
    release = threading.Event()
    f = pool.submit(release.wait, 10)

    def alarm(signum, frame):
        raise InterruptedError("alarm")

    old = signal.signal(signal.SIGALRM, alarm)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.1)
        start = time.monotonic()
        with pytest.raises(InterruptedError):
            f.result()
        assert time.monotonic() - start < 2
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
        release.set()


# ---------------------------------------------------------------- in the coordinator

def test_drop_in_for_the_coordinator(pool, events):
    c = coordinator(pool, timeout_ms=100)
    c.register_output_shield(Redact())
    assert c.process_output("abc") == "[REDACTED]"
    c.register_output_shield(Raises(KeyError("k")))
    assert c.process_output("abc") == "abc"
    gate = Gate()
    c.register_output_shield(gate)
    assert c.process_output("abc") == "abc"
    gate.open.set()
    assert events == [
        ("THREAT_DETECTED", {"module": "Output", "outcome": "BLOCKED", "size_bytes": 3}),
        ("INTERNAL_MODULE_ERROR", {"module": "Output", "error": "'k'", "action": "FAIL_OPEN"}),
        ("TIMEOUT", {"module": "Output", "limit_sec": 0.1, "action": "FAIL_OPEN"}),
    ]
    c.register_output_shield(Raises(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        c.process_output("abc")


def test_queued_scan_whose_caller_stopped_waiting_never_runs(pool):
    gate = Gate()
    busy = [pool.submit(gate.scan, "x", None) for _ in range(4)]
    for _ in busy:
        assert gate.entered.acquire(timeout=5)
    ran = []
    queued = pool.submit(ran.append, 1)
    assert pool.stats()["queued"] == 1
    with pytest.raises(concurrent.futures.TimeoutError):
        queued.result(timeout=0.02)
    assert queued.cancelled() and pool.stats()["queued"] == 0
    with pytest.raises(concurrent.futures.CancelledError):
        queued.result()
    gate.open.set()
    for f in busy:
        f.result(timeout=5)
    pool.submit(int).result(timeout=5)
    assert ran == []


def test_hung_module_does_not_starve_the_other_stages(events):
    pool = WorkerPool(max_workers=2, extra_workers=2)
    c = coordinator(pool, timeout_ms=50)
    hung_input, hung_sieve = Gate(), Gate()
    c.register_input_guard(hung_input)
    c.register_output_shield(Redact())
    try:
        # Each hung scan leaves its thread stuck; the output stage still runs.
        for stuck in (1, 2):
            assert c.process_input("prompt") == "prompt"
            assert pool.stats()["stuck"] == stuck
            assert c.process_output("reply") == "[REDACTED]"
        # The module holds its share (max_workers) of stuck threads: its scans fail
        # fast, and the other stages keep the remaining threads.
        start = time.monotonic()
        assert c.process_input("prompt") == "prompt"
        assert time.monotonic() - start < 0.04
        assert c.process_output("reply") == "[REDACTED]"
        # A second hung module takes the rest: now every stage fails fast.
        c.register_input_guard(hung_sieve)
        for _ in range(2):
            assert c.process_input("prompt") == "prompt"
        start = time.monotonic()
        assert c.process_output("reply") == "reply"
        assert time.monotonic() - start < 0.04
        assert pool.stats() == {"threads": 4, "idle": 0, "stuck": 4, "queued": 0}
    finally:
        hung_input.open.set()
        hung_sieve.open.set()
    errors = [d["error"] for e, d in events if e == "INTERNAL_MODULE_ERROR"]
    assert errors == [MODULE_STUCK, EXHAUSTED]
    assert [e for e, _ in events].count("TIMEOUT") == 4
    # Once the hung scans return, the pool serves again.
    deadline = time.monotonic() + 5
    while pool.stats()["stuck"] and time.monotonic() < deadline:
        time.sleep(0.01)
    assert c.process_input("prompt") == "prompt" and c.process_output("reply") == "[REDACTED]"
    assert [e for e, _ in events].count("TIMEOUT") == 4
    pool.shutdown()


def test_one_module_runs_at_most_max_workers_scans(pool):
    gate = Gate()
    first = [pool.submit(gate.scan, "x", None) for _ in range(6)]
    for _ in range(4):
        assert gate.entered.acquire(timeout=5)
    for f in first[:4]:  # their callers give up: four stuck, extra threads may start
        with pytest.raises(concurrent.futures.TimeoutError):
            f.result(timeout=0.001)
    assert pool.submit(int, "3").result(timeout=5) == 3  # another callable runs
    assert not gate.entered.acquire(timeout=0.1)  # the gate's queued scans wait
    gate.open.set()
    assert [f.result(timeout=5) for f in first] == ["x"] * 6


# ---------------------------------------------------------------- exit

HUNG = """\
import os, signal, sys, threading, time
from zelq.core.coordinator import GovernanceCoordinator
from zelq.core.pool import WorkerPool

class Hangs:
    def scan(self, content, metadata):
        {hang}
        return content

c = GovernanceCoordinator(timeout_ms=20)
{install}
c.register_input_guard(Hangs())
assert c.process_input("hello") == "hello"
print("ready", flush=True)
how = {how!r}
if how == "sigterm":
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(3))
    while True:
        time.sleep(0.01)
if how == "exit":
    sys.exit(3)
"""


@pytest.mark.parametrize("hang", ["time.sleep(3600)", "threading.Event().wait()"])
@pytest.mark.parametrize("how", ["end", "exit", "sigterm"])
def test_hung_scan_never_holds_up_exit(how, hang):
    script = HUNG.format(hang=hang, how=how, install="c._executor = WorkerPool()")
    proc = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline() == "ready\n"
        start = time.monotonic()
        if how == "sigterm":
            time.sleep(0.05)
            proc.send_signal(signal.SIGTERM)
        code = proc.wait(timeout=10)
        elapsed = time.monotonic() - start
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()
        err = proc.stderr.read()
        proc.stderr.close()
    assert code == (0 if how == "end" else 3), err
    assert elapsed < 1.0


# ---------------------------------------------------------------- fork

@pytest.mark.parametrize("threads", [0, 1, 4, 8])
def test_fork_child_starts_its_own_threads(pool, threads):
    gates = [Gate(), Gate()]  # one module may hold at most max_workers threads
    running = []
    for n in range(threads):
        gate = gates[n // 4]
        running.append(pool.submit(gate.scan, "x", None))
        assert gate.entered.acquire(timeout=5)
        with pytest.raises(concurrent.futures.TimeoutError):
            running[-1].result(timeout=0.001)

    def child():
        lost = None
        if running:
            try:
                running[0].result(timeout=1)
            except RuntimeError as e:
                lost = str(e)
        c = coordinator(pool)
        c.register_output_shield(Redact())
        return lost, [c.process_output("reply") for _ in range(5)], pool.stats()["threads"]

    lost, verdicts, child_threads = in_child(child)
    for gate in gates:
        gate.open.set()
    assert verdicts == ["[REDACTED]"] * 5 and child_threads >= 1
    if running:
        assert lost == "the worker running this scan did not survive fork; the scan's result is lost"
    for f in running:
        assert f.result(timeout=5) == "x"


def test_fork_while_threads_hand_off_work(pool):
    # Forks while other threads keep submitting: no child inherits a held pool lock.
    stop = threading.Event()

    def load():
        while not stop.is_set():
            pool.submit(int, "1").result(timeout=5)

    threads = [threading.Thread(target=load) for _ in range(4)]
    for t in threads:
        t.start()
    try:
        for _ in range(20):
            assert in_child(lambda: pool.submit(int, "7").result(timeout=5)) == 7
    finally:
        stop.set()
        for t in threads:
            t.join()


def test_scans_that_return_while_the_interpreter_shuts_down():
    # Eight hung scans released as the program ends: their threads meet the shutdown
    # and must neither abort the process nor hold it up.
    script = textwrap.dedent("""\
        import threading, time
        from zelq.core.coordinator import GovernanceCoordinator
        from zelq.core.pool import WorkerPool
        release = threading.Event()
        class Hang:
            def scan(self, content, metadata):
                release.wait()
                time.sleep(0.001)
                return content
        c = GovernanceCoordinator(timeout_ms=5)
        c._executor = WorkerPool()
        c.register_input_guard(Hang())
        for _ in range(8):
            c.process_input("x")
        release.set()
    """)
    for _ in range(3):
        proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30)
        assert proc.returncode == 0 and "terminate" not in proc.stderr, proc.stderr


def test_thread_that_cannot_start_is_an_error_not_a_silent_pass():
    # No address space left for a thread's stack: the scan fails at once, recorded.
    script = textwrap.dedent("""\
        import resource
        import zelq.core.coordinator as cm
        from zelq.core.pool import WorkerPool
        events = []
        cm.log_audit = lambda logger, event, details: events.append((event, details["error"]))
        c = cm.GovernanceCoordinator(timeout_ms=100)
        c._executor = WorkerPool()
        class Redact:
            def scan(self, content, metadata):
                return "[x]"
        c.register_output_shield(Redact())
        with open("/proc/self/status") as f:
            size = [int(x.split()[1]) for x in f if x.startswith("VmSize:")][0] * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + 4 * 1024 * 1024, resource.RLIM_INFINITY))
        print(c.process_output("reply"), events)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30).stdout
    assert out == ("reply [('INTERNAL_MODULE_ERROR', 'zelq worker pool could not start a thread "
                   "(Resource temporarily unavailable); the scan was not run')]\n")
