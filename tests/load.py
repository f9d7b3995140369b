"""Load and fault harness for one shared GovernanceCoordinator.

Many host threads call one coordinator whose modules pass, detect, raise, return
wrong types or hang past the limit, while a mutator thread re-registers modules,
flips ``audit_mode`` and changes ``timeout_seconds``. Every call is checked on its
own: its duration against a bound, and its result, audit events and audit-mode
notices against the outcomes the fail-safe runner allows for the modules that
actually scanned it (each scan records which module it was, keyed by the call's
metadata). Audit events are captured from the real sink, as JSON records of the
"zelq.audit" logger, on the calling thread.

    python tests/load.py --minutes 10          # a long run (also: python -m tests.load)

The pytest tests in tests/test_load*.py run the same harness for a few seconds.
"""

from __future__ import annotations

import argparse
import faulthandler
import itertools
import json
import logging
import random
import re
import sys
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Tuple

REFUSAL = "REFUSED"
CALL_ID = re.compile(r"prompt (\d+) ")
LIMITS = (0.02, 0.05, 0.1)  # the values the mutator gives timeout_seconds
HANG_SECONDS = 0.4  # longer than every limit above
SLACK_SECONDS = 1.5  # scheduling noise of a loaded, shared machine


# ---------------------------------------------------------------- modules

class Module:
    """A security module of one kind; every scan records (role, call) -> kind."""

    kind = "?"
    refusal_message = REFUSAL

    def __init__(self, role: str, log: "ScanLog"):
        self.role = role
        self.log = log

    def scan(self, content, metadata):
        # The call is named by its metadata, or (through ProtectChain, which passes
        # none) by the number every text of the call carries.
        call = metadata["call"] if metadata else int(CALL_ID.search(content).group(1))
        self.log.record(self.role, call, self.kind)
        return self.verdict(content)

    def verdict(self, content):
        raise NotImplementedError


class Pass(Module):
    kind = "pass"

    def verdict(self, content):
        return content


class PassCopy(Module):
    kind = "pass_copy"

    def verdict(self, content):
        return (content + "#")[:-1]  # a new object with the same characters


class Redact(Module):
    kind = "redact"

    def verdict(self, content):
        return content + "|redacted"


class Refuse(Module):
    kind = "refuse"

    def verdict(self, content):
        return self.refusal_message


class Raise(Module):
    kind = "raise"

    def verdict(self, content):
        raise ValueError("module exploded")


class RaiseBare(Module):
    kind = "raise_bare"

    def verdict(self, content):
        raise RuntimeError


class WrongType(Module):
    kind = "wrong_type"

    def verdict(self, content):
        return 42


class NoneResult(Module):
    kind = "none"

    def verdict(self, content):
        return None


class Hang(Module):
    kind = "hang"

    def __init__(self, role, log, release: threading.Event, seconds: float = HANG_SECONDS):
        super().__init__(role, log)
        self.release = release
        self.seconds = seconds
        self.started = threading.Event()

    def verdict(self, content):
        self.started.set()
        self.release.wait(self.seconds)
        return content + "|late"


FAULT_KINDS = {"raise", "raise_bare", "wrong_type", "none", "hang"}


class ScanLog:
    def __init__(self):
        self.kinds: Dict[Tuple[str, int], str] = {}
        self.lock = threading.Lock()

    def record(self, role, call, kind):
        with self.lock:
            key = (role, call)
            # One stage scans one call at most once.
            assert key not in self.kinds, f"scanned twice: {key}"
            self.kinds[key] = kind

    def get(self, role, call):
        with self.lock:
            return self.kinds.get((role, call))

    def counts(self):
        with self.lock:
            out: Dict[str, int] = {}
            for kind in self.kinds.values():
                out[kind] = out.get(kind, 0) + 1
            return out


# ---------------------------------------------------------------- capture

class ThreadCapture(logging.Handler):
    """Collects records on the emitting thread into that thread's current list."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.local = threading.local()

    def start(self) -> list:
        self.local.items = []
        return self.local.items

    def emit(self, record):
        items = getattr(self.local, "items", None)
        if items is not None:
            items.append(record.getMessage())


class Captured:
    """Attaches the captures to the real audit and coordinator loggers."""

    def __enter__(self):
        self.audit = ThreadCapture()
        self.notices = ThreadCapture()
        self.loggers = []
        for name, handler in (("zelq.audit", self.audit), ("zelq.coordinator", self.notices)):
            lg = logging.getLogger(name)
            self.loggers.append((lg, handler, lg.level, lg.propagate))
            lg.addHandler(handler)
            lg.setLevel(logging.INFO)
            lg.propagate = False  # keep hundreds of thousands of records out of pytest's capture
        return self

    def __exit__(self, *exc):
        for lg, handler, level, propagate in self.loggers:
            lg.removeHandler(handler)
            lg.setLevel(level)
            lg.propagate = propagate


def parse_events(messages: List[str]) -> List[Tuple[str, Dict[str, Any]]]:
    out = []
    for m in messages:
        rec = json.loads(m)
        keys = list(rec)
        assert keys[:3] == ["timestamp", "event", "logger"], keys
        assert rec["logger"] == "zelq.coordinator", rec
        out.append((rec["event"], {k: rec[k] for k in keys[3:]}))
    return out


# ---------------------------------------------------------------- allowed outcomes

ANY_LIMIT = object()


def td(label, outcome, content):
    return ("THREAT_DETECTED", {"module": label, "outcome": outcome,
                                "size_bytes": len(content.encode("utf-8"))})


def timeout(label):
    return ("TIMEOUT", {"module": label, "limit_sec": ANY_LIMIT, "action": "FAIL_OPEN"})


def ime(label, error):
    return ("INTERNAL_MODULE_ERROR", {"module": label, "error": error, "action": "FAIL_OPEN"})


def stage_outcomes(kind: Optional[str], content: str, label: str):
    """(result, events, notices) that one stage may give for a module of `kind`.

    kind None: no scan ran, so the stage had no module. A timeout is possible for
    every module (the scan may wait in the queue behind others past the limit).
    """
    if kind is None:
        return [(content, [], 0)]
    out = [(content, [timeout(label)], 0)]
    verdicts = {"redact": content + "|redacted", "refuse": REFUSAL, "none": None}
    if kind in ("pass", "pass_copy"):
        out.append((content, [], 0))
    elif kind in verdicts:
        v = verdicts[kind]
        # audit_mode is read twice; a flip in between pairs either outcome word with
        # either behaviour.
        for word in ("BLOCKED", "AUDIT_ONLY"):
            out.append((v, [td(label, word, content)], 0))
            out.append((content, [td(label, word, content)], 1))
    elif kind == "raise":
        out.append((content, [ime(label, "module exploded")], 0))
    elif kind == "raise_bare":
        out.append((content, [ime(label, "")], 0))
    elif kind == "wrong_type":
        for word in ("BLOCKED", "AUDIT_ONLY"):
            out.append((content, [td(label, word, content), ime(label, "Expected str, got int")], 0))
            out.append((content, [td(label, word, content)], 1))
    elif kind == "hang":
        pass  # only the timeout
    else:
        raise AssertionError(kind)
    return out


NONE_CONTENT_ERROR = "Argument 'content' has incorrect type (expected str, got NoneType)"


def input_outcomes(k_h, k_s, content):
    out = []
    for r1, e1, n1 in stage_outcomes(k_h, content, "InputHeuristic"):
        if r1 == REFUSAL:
            # Refusal short-cut. (If the input guard was swapped for None between the
            # stage and the refusal lookup, the semantic stage runs on the refusal.)
            if k_s is None:
                out.append((r1, e1, n1))
                continue
        if r1 is None:
            # Without a semantic guard None is returned; with one, its stage refuses
            # None as content before any scan.
            if k_s is None:
                out.append((None, e1, n1))
                out.append((TypeError(NONE_CONTENT_ERROR), e1, n1))
            continue
        if k_s is None:
            out.append((r1, e1, n1))
        else:
            for r2, e2, n2 in stage_outcomes(k_s, r1, "InputNeural"):
                out.append((r2, e1 + e2, n1 + n2))
    return out


def _event_matches(got, want, limits):
    if got[0] != want[0] or list(got[1]) != list(want[1]):
        return False
    for k, v in want[1].items():
        g = got[1][k]
        if v is ANY_LIMIT:
            if not (type(g) is float and g in limits):
                return False
        elif g != v or type(g) is not type(v):
            return False
    return True


def outcome_matches(observed, allowed, limits):
    res, events, notices = observed
    for r, e, n in allowed:
        if n != notices or len(e) != len(events):
            continue
        if isinstance(r, BaseException) or isinstance(res, BaseException):
            if not (type(r) is type(res) and str(r) == str(res)):
                continue
        elif not (res == r and type(res) is type(r)
                  and (not isinstance(r, tuple) or type(res[1]) is type(r[1]))):
            continue
        if all(_event_matches(g, w, limits) for g, w in zip(events, e)):
            return True
    return False


# ---------------------------------------------------------------- the run

@dataclass
class Report:
    calls: int = 0
    events: int = 0
    notices: int = 0
    scans: Dict[str, int] = field(default_factory=dict)
    faults: int = 0
    max_input_seconds: float = 0.0
    max_output_seconds: float = 0.0
    mutations: int = 0
    errors: List[str] = field(default_factory=list)

    def merge_scans(self, counts):
        for k, v in counts.items():
            self.scans[k] = self.scans.get(k, 0) + v
        self.faults = sum(v for k, v in self.scans.items() if k in FAULT_KINDS)

    def summary(self) -> str:
        return (f"calls={self.calls} events={self.events} notices={self.notices} "
                f"mutations={self.mutations} faults_injected={self.faults} scans={self.scans} "
                f"max_input={self.max_input_seconds:.3f}s max_output={self.max_output_seconds:.3f}s "
                f"errors={len(self.errors)}")


KIND_WEIGHTS = {  # kind -> weight, per role; hangs are rare: they clog the pool
    "H": {"pass": 5, "pass_copy": 2, "redact": 3, "refuse": 2, "raise": 2, "raise_bare": 1,
          "wrong_type": 2, "none": 1, "hang": 0.3},
    "S": {"pass": 5, "pass_copy": 2, "redact": 3, "raise": 2, "wrong_type": 2, "hang": 0.3},
    "O": {"pass": 5, "pass_copy": 2, "redact": 3, "raise": 2, "raise_bare": 1, "wrong_type": 2,
          "none": 2, "hang": 0.3},
}
KINDS = {c.kind: c for c in (Pass, PassCopy, Redact, Refuse, Raise, RaiseBare, WrongType,
                              NoneResult, Hang)}


def drain(coord, workers=4, timeout_s=30.0):
    """Waits until every scan queued before now has run (the pool is FIFO)."""
    gate = threading.Barrier(workers + 1)
    futures = [coord._executor.submit(gate.wait, timeout_s) for _ in range(workers)]
    gate.wait(timeout_s)
    for f in futures:
        f.result(timeout_s)


class Harness:
    def __init__(self, coord, seed=0):
        self.coord = coord
        self.rng = random.Random(seed)
        self.log = ScanLog()
        self.release = threading.Event()  # never set in the mixed phase: hangs run out
        self.ids = itertools.count()
        self.report = Report()
        self.report_lock = threading.Lock()
        self.modules = {role: [self.make(kind, role) for kind in weights]
                        for role, weights in KIND_WEIGHTS.items()}

    def make(self, kind, role):
        cls = KINDS[kind]
        return cls(role, self.log, self.release) if cls is Hang else cls(role, self.log)

    def pick(self, rng, role):
        weights = KIND_WEIGHTS[role]
        mods = self.modules[role]
        m = rng.choices(mods, weights=[weights[x.kind] for x in mods])[0]
        return None if rng.random() < 0.08 else m

    def note_error(self, text):
        with self.report_lock:
            if len(self.report.errors) < 50:
                self.report.errors.append(text)

    # One call, recorded for the check after the run.
    def call(self, rng, capture, pending):
        call_id = next(self.ids)
        content = f"prompt {call_id} " + rng.choice(["plain", "ünïcödé ✓", "x" * 200, "日本語"])
        metadata = {"call": call_id}
        use_input = rng.random() < 0.6
        events = capture.audit.start()
        notices = capture.notices.start()
        t0 = time.monotonic()
        try:
            if use_input:
                res = self.coord.process_input(content, metadata)
            else:
                res = self.coord.process_output(content, metadata)
        except TypeError as e:  # the one error a pipeline may raise here (see input_outcomes)
            res = e
        elapsed = time.monotonic() - t0
        capture.audit.local.items = None
        capture.notices.local.items = None
        bound = (2 if use_input else 1) * max(LIMITS) + SLACK_SECONDS
        if elapsed > bound:
            self.note_error(f"call {call_id} took {elapsed:.3f}s > {bound:.3f}s")
        pending.append((call_id, use_input, content, res, events, len(notices), elapsed))

    def check(self, pending):
        limits = set(LIMITS) | {float(self.coord.timeout_seconds)}
        for call_id, use_input, content, res, events_raw, notices, elapsed in pending:
            events = parse_events(events_raw)
            if use_input:
                allowed = input_outcomes(self.log.get("H", call_id), self.log.get("S", call_id), content)
            else:
                allowed = stage_outcomes(self.log.get("O", call_id), content, "Output")
            if not outcome_matches((res, events, notices), allowed, limits):
                self.note_error(
                    f"call {call_id} ({'input' if use_input else 'output'}; "
                    f"H={self.log.get('H', call_id)} S={self.log.get('S', call_id)} "
                    f"O={self.log.get('O', call_id)}): result={res!r} events={events} "
                    f"notices={notices}")
            r = self.report
            r.calls += 1
            r.events += len(events)
            r.notices += notices
            if use_input:
                r.max_input_seconds = max(r.max_input_seconds, elapsed)
            else:
                r.max_output_seconds = max(r.max_output_seconds, elapsed)

    def mixed(self, seconds: float, threads: int = 32):
        """The host threads call while the mutator changes the coordinator under them."""
        stop = threading.Event()
        pendings: List[list] = []
        crashed: List[str] = []

        def worker(seed):
            rng = random.Random(seed)
            pending: list = []
            pendings.append(pending)
            try:
                while not stop.is_set():
                    self.call(rng, capture, pending)
            except BaseException as e:  # noqa: BLE001 - reported as a failure
                crashed.append(f"{type(e).__name__}: {e}")

        def mutator():
            rng = random.Random(self.rng.random())
            c = self.coord
            try:
                while not stop.is_set():
                    op = rng.randrange(5)
                    if op == 0:
                        c.register_input_guard(self.pick(rng, "H"))
                    elif op == 1:
                        c.register_intent_sieve(self.pick(rng, "S"))
                    elif op == 2:
                        c.register_output_shield(self.pick(rng, "O"))
                    elif op == 3:
                        c.audit_mode = not c.audit_mode
                    else:
                        c.timeout_seconds = rng.choice(LIMITS)
                    self.report.mutations += 1
                    time.sleep(rng.random() * 0.004)
            except BaseException as e:  # noqa: BLE001
                crashed.append(f"mutator {type(e).__name__}: {e}")

        with Captured() as capture:
            ts = [threading.Thread(target=worker, args=(self.rng.random(),), daemon=True)
                  for _ in range(threads)]
            ts.append(threading.Thread(target=mutator, daemon=True))
            for t in ts:
                t.start()
            time.sleep(seconds)
            stop.set()
            self.join(ts, HANG_SECONDS + 2 * max(LIMITS) + SLACK_SECONDS + 5)
        drain(self.coord)
        for p in pendings:
            self.check(p)
        self.report.errors.extend(crashed)

    def all_hung(self, threads: int = 32, calls_per_thread: int = 3):
        """Four hung scans hold every worker; every other stage times out and fails
        open within its bound; once the hangs end the pool serves again."""
        c = self.coord
        release = threading.Event()
        hangs = [Hang("O", self.log, release, seconds=60.0) for _ in range(4)]
        c.timeout_seconds = 0.05
        c.audit_mode = False
        c.register_input_guard(None)
        c.register_intent_sieve(None)
        pending: list = []
        with Captured() as capture:
            # Occupy the four workers: each hang call times out while its scan keeps running.
            for h in hangs:
                c.register_output_shield(h)
                self.call(random.Random(0), capture, pending)
            for h in hangs:
                if not h.started.wait(10):
                    self.note_error("a hang scan never started")
            c.register_output_shield(self.make("redact", "O"))
            c.register_input_guard(self.make("redact", "H"))
            stuck: List[list] = []

            def caller(seed):
                rng = random.Random(seed)
                mine: list = []
                stuck.append(mine)
                for _ in range(calls_per_thread):
                    self.call(rng, capture, mine)

            ts = [threading.Thread(target=caller, args=(i,), daemon=True) for i in range(threads)]
            for t in ts:
                t.start()
            self.join(ts, calls_per_thread * (2 * 0.05 + SLACK_SECONDS) + 10)
            # Everything queued behind the hangs must have timed out.
            for mine in stuck:
                for item in mine:
                    if not all(json.loads(m)["event"] == "TIMEOUT" for m in item[4]) or not item[4]:
                        self.note_error(f"while all workers hung: call {item[0]} gave {item[4]}")
            release.set()
            drain(c)
            # Served again: with a generous limit every stage now completes.
            c.timeout_seconds = 2.0
            after: list = []
            rng = random.Random(1)
            for _ in range(20):
                self.call(rng, capture, after)
            for item in after:
                evs = [json.loads(m)["event"] for m in item[4]]
                if "TIMEOUT" in evs or not evs:
                    self.note_error(f"after the hangs ended: call {item[0]} gave {item[4]}")
        for mine in [pending] + stuck + [after]:
            self.check(mine)
        c.timeout_seconds = 0.05

    def join(self, ts, seconds):
        deadline = time.monotonic() + seconds
        for t in ts:
            t.join(max(0.0, deadline - time.monotonic()))
        alive = [t for t in ts if t.is_alive()]
        if alive:
            faulthandler.dump_traceback(all_threads=True)
            raise AssertionError(f"{len(alive)} threads still running: deadlock?")


class ChainHarness(Harness):
    """The same mix through ProtectChain around real LangChain runnables: a text input
    goes to a RunnableLambda that answers with a text, a mapping input to one that
    answers with an AIMessage. The input guard is never removed (the wrapper reads
    its refusal message) and no module returns None (the answer must name the call)."""

    def __init__(self, coord, seed=0):
        super().__init__(coord, seed)
        from langchain_core.messages import AIMessage
        from langchain_core.runnables import RunnableLambda
        from zelq.integrations.langchain import ProtectChain

        self.AIMessage = AIMessage
        self.text_chain = ProtectChain(RunnableLambda(lambda x: f"answer: {x}"))
        self.dict_chain = ProtectChain(RunnableLambda(lambda d: AIMessage(content=f"answer: {d['q']}")))
        for role in self.modules:
            self.modules[role] = [m for m in self.modules[role] if m.kind != "none"]

    def pick(self, rng, role):
        m = super().pick(rng, role)
        return m if (m is not None or role != "H") else self.modules["H"][0]

    def call(self, rng, capture, pending):
        call_id = next(self.ids)
        content = f"prompt {call_id} " + rng.choice(["plain", "ünïcödé ✓", "x" * 200, "日本語"])
        use_dict = rng.random() < 0.5
        events = capture.audit.start()
        notices = capture.notices.start()
        t0 = time.monotonic()
        try:
            if use_dict:
                data = {"q": content, "n": 7}
                res = self.dict_chain.invoke(data)
                if isinstance(res, self.AIMessage):
                    res = ("message", res.content)
            else:
                res = self.text_chain.invoke(content)
        except Exception as e:  # noqa: BLE001 - compared with the allowed outcomes
            res = e
        elapsed = time.monotonic() - t0
        capture.audit.local.items = None
        capture.notices.local.items = None
        bound = 3 * max(LIMITS) + SLACK_SECONDS  # two input stages and the output stage
        if elapsed > bound:
            self.note_error(f"call {call_id} took {elapsed:.3f}s > {bound:.3f}s")
        pending.append((call_id, use_dict, content, res, events, len(notices), elapsed))

    def check(self, pending):
        limits = set(LIMITS) | {float(self.coord.timeout_seconds)}
        for call_id, use_dict, content, res, events_raw, notices, elapsed in pending:
            events = parse_events(events_raw)
            k = {r: self.log.get(r, call_id) for r in "HSO"}
            allowed = []
            for r_in, e_in, n_in in input_outcomes(k["H"], k["S"], content):
                if r_in == REFUSAL:
                    allowed.append((f"Refused: Input 'q' triggered security." if use_dict else REFUSAL,
                                    e_in, n_in))
                    continue
                answer = f"answer: {r_in}"
                for r_out, e_out, n_out in stage_outcomes(k["O"], answer, "Output"):
                    allowed.append((("message", r_out) if use_dict else r_out, e_in + e_out, n_in + n_out))
            if not outcome_matches((res, events, notices), allowed, limits):
                self.note_error(f"chain call {call_id} ({'mapping' if use_dict else 'text'}; {k}): "
                                f"result={res!r} events={events} notices={notices}")
            self.report.calls += 1
            self.report.events += len(events)
            self.report.notices += notices
            self.report.max_input_seconds = max(self.report.max_input_seconds, elapsed)


def run_chain(seconds: float, threads: int = 32, seed: int = 0) -> Report:
    """The mixed load through ProtectChain; the package's shared guard is swapped
    for a coordinator of the harness during the run."""
    import zelq.integrations.langchain as lc
    from zelq.core.coordinator import GovernanceCoordinator

    coord = GovernanceCoordinator()
    saved = lc.guard
    lc.guard = coord
    try:
        h = ChainHarness(coord, seed)
        coord.register_input_guard(h.modules["H"][0])
        h.mixed(seconds, threads)
    finally:
        lc.guard = saved
    h.report.merge_scans(h.log.counts())
    return h.report


def run(seconds: float, threads: int = 32, seed: int = 0, coord=None) -> Report:
    from zelq.core.coordinator import GovernanceCoordinator

    coord = coord if coord is not None else GovernanceCoordinator()
    h = Harness(coord, seed)
    h.all_hung(threads)
    h.mixed(seconds, threads)
    h.all_hung(threads)
    if len(coord._executor._threads) > 4:
        h.report.errors.append(f"pool grew to {len(coord._executor._threads)} threads")
    h.report.merge_scans(h.log.counts())
    return h.report


# ---------------------------------------------------------------- stuck modules
#
# A module that never returns, or one slower than the limit, under steady load: how
# many calls were screened, how much memory the process took, how many scans were
# still queued when the load stopped and some seconds later, and whether a call made
# then is screened again. `pool` is "host" (the coordinator's own ThreadPoolExecutor)
# or "zelq" (zelq.core.pool.WorkerPool).

def rss_mb() -> float:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def backlog(coord) -> int:
    pool = coord._executor
    stats = getattr(pool, "stats", None)
    return stats()["queued"] if stats else pool._work_queue.qsize()


class Forever:
    def __init__(self, release):
        self.release = release

    def scan(self, content, metadata):
        self.release.wait()
        return content


class Slow:
    def __init__(self, low, high, seed):
        self.rng = random.Random(seed)
        self.low, self.high = low, high

    def scan(self, content, metadata):
        time.sleep(self.rng.uniform(self.low, self.high))
        return content


class Flag:
    refusal_message = None

    def scan(self, content, metadata):
        return "[flagged]"


class EventCounter(logging.Handler):
    """Counts audit events by (event, stage) from the records' fields."""

    def __init__(self):
        super().__init__()
        self.counts: Dict[Tuple[str, str], int] = {}
        self.lock_ = threading.Lock()

    def emit(self, record):
        fields = getattr(record, "zelq_audit", None) or json.loads(record.getMessage())
        key = (fields.get("event", "?"), fields.get("module", "?"))
        with self.lock_:
            self.counts[key] = self.counts.get(key, 0) + 1

    def failures(self, stage: str) -> int:
        with self.lock_:
            return sum(v for (e, m), v in self.counts.items()
                       if m == stage and e in ("TIMEOUT", "INTERNAL_MODULE_ERROR"))


@dataclass
class StuckReport:
    kind: str
    pool: str
    seconds: float
    input_calls: int = 0
    input_screened: int = 0       # the stuck stage answered within its limit
    output_calls: int = 0
    output_screened: int = 0      # the other stage still gave its verdict
    events: Dict[str, int] = field(default_factory=dict)
    rss_start_mb: float = 0.0
    rss_end_mb: float = 0.0
    backlog_end: int = 0
    backlog_after: int = 0
    settle_seconds: float = 0.0
    screened_after: bool = False

    def summary(self) -> str:
        pct = lambda a, b: f"{100.0 * a / b:.0f}%" if b else "-"
        return (f"{self.kind} module, {self.pool} pool, {self.seconds:g}s: "
                f"input calls={self.input_calls} screened={pct(self.input_screened, self.input_calls)}; "
                f"output calls={self.output_calls} screened={pct(self.output_screened, self.output_calls)}; "
                f"events={self.events}; rss {self.rss_start_mb:.1f} -> {self.rss_end_mb:.1f} MB "
                f"(+{self.rss_end_mb - self.rss_start_mb:.1f}); backlog at end={self.backlog_end}, "
                f"{self.settle_seconds:g}s later={self.backlog_after}; "
                f"a call then screened={'yes' if self.screened_after else 'no'}")


def run_stuck(kind: str, pool: str, seconds: float, threads: int = 8, rate: float = 0.0,
              settle: float = 5.0) -> StuckReport:
    """`threads` callers, each at `rate` calls per second, for `seconds`: one call in
    four goes to the output stage (a module that always answers at once), the others
    to the input stage with the stuck module ("hung": never returns; "slow": 40-60 ms
    against the default 50 ms limit)."""
    from zelq.core.coordinator import GovernanceCoordinator
    from zelq.core.pool import WorkerPool

    if rate <= 0:
        rate = 20.0 if kind == "hung" else 7.5
    coord = GovernanceCoordinator()  # the default limit, 50 ms
    if pool == "zelq":
        coord._executor = WorkerPool()
    release = threading.Event()
    coord.register_input_guard(Forever(release) if kind == "hung" else Slow(0.04, 0.06, 1))
    coord.register_output_shield(Flag())
    counter = EventCounter()
    audit = logging.getLogger("zelq.audit")
    audit.addHandler(counter)
    rep = StuckReport(kind, pool, seconds, settle_seconds=settle)
    lock = threading.Lock()
    stop = time.monotonic() + seconds

    def caller(n):
        rng = random.Random(n)
        calls = out_calls = screened_out = 0
        next_at = time.monotonic()
        while time.monotonic() < stop:
            if rng.random() < 0.25:
                out_calls += 1
                screened_out += coord.process_output("reply") == "[flagged]"
            else:
                calls += 1
                coord.process_input("prompt")
            next_at += 1.0 / rate
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        with lock:
            rep.input_calls += calls
            rep.output_calls += out_calls
            rep.output_screened += screened_out

    try:
        rep.rss_start_mb = rss_mb()
        workers = [threading.Thread(target=caller, args=(n,)) for n in range(threads)]
        for t in workers:
            t.start()
        for t in workers:
            t.join()
        rep.rss_end_mb = rss_mb()
        rep.input_screened = rep.input_calls - counter.failures("InputHeuristic")
        rep.backlog_end = backlog(coord)
        time.sleep(settle)
        rep.backlog_after = backlog(coord)
        # A call after the load: screened again, or still behind the queue or the hang?
        rep.screened_after = coord.process_output("reply") == "[flagged]"
    finally:
        audit.removeHandler(counter)
        release.set()
    rep.events = {f"{e}/{m}": v for (e, m), v in sorted(counter.counts.items())}
    return rep


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--minutes", type=float, default=1.0)
    p.add_argument("--threads", type=int, default=32)
    p.add_argument("--seed", type=int, default=0)
    p.add_argument("--chain", action="store_true", help="also run each round through ProtectChain")
    p.add_argument("--stuck", choices=["hung", "slow"],
                   help="instead: 8 threads against a module that never returns, or one slower "
                        "than the limit (--minutes long), with RSS and backlog figures")
    p.add_argument("--pool", choices=["host", "zelq"], default="zelq", help="the pool for --stuck")
    p.add_argument("--settle", type=float, default=30.0, help="seconds after the --stuck load")
    p.add_argument("--rate", type=float, default=0.0,
                   help="calls per second per thread for --stuck (default 20 hung, 7.5 slow)")
    a = p.parse_args(argv)
    if a.stuck:
        r = run_stuck(a.stuck, a.pool, a.minutes * 60, threads=8, rate=a.rate, settle=a.settle)
        print(r.summary(), flush=True)
        return 0
    # Rounds of a minute each, so the checked calls are not all held in memory.
    total = Report()
    rounds = max(1, round(a.minutes))
    for i in range(rounds):
        r = run(a.minutes * 60 / rounds / (2 if a.chain else 1), a.threads, a.seed + i)
        print(f"round {i + 1}/{rounds}: {r.summary()}", flush=True)
        if a.chain:
            rc = run_chain(a.minutes * 60 / rounds / 2, a.threads, a.seed + i)
            print(f"round {i + 1}/{rounds} (chain): {rc.summary()}", flush=True)
            for k in ("calls", "events", "notices", "mutations"):
                setattr(r, k, getattr(r, k) + getattr(rc, k))
            r.merge_scans(rc.scans)
            r.errors.extend(rc.errors)
            r.max_input_seconds = max(r.max_input_seconds, rc.max_input_seconds)
        for k in ("calls", "events", "notices", "mutations"):
            setattr(total, k, getattr(total, k) + getattr(r, k))
        total.merge_scans(r.scans)
        total.max_input_seconds = max(total.max_input_seconds, r.max_input_seconds)
        total.max_output_seconds = max(total.max_output_seconds, r.max_output_seconds)
        total.errors.extend(r.errors)
    print("total:", total.summary())
    for e in total.errors[:20]:
        print("  ", e)
    return 1 if total.errors else 0


if __name__ == "__main__":
    sys.path.insert(0, str(__import__("pathlib").Path(__file__).resolve().parents[1] / "src"))
    sys.exit(main())
