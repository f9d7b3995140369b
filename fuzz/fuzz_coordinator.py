"""Fuzz target: the coordinator's pipelines with modules that misbehave at random,
against the plain Python coordinator (bench/py_coordinator.py).

Each input builds the modules of both pipelines: a scan returns the content, a
copy, another text, None, a text subclass, an object whose comparison or truth test
raises, any built-in value, or raises (an ordinary error with or without a message,
a timeout error, an error whose text cannot be formed, an interrupt). Audit mode
may be any object (also one whose truth test raises), the audit sink may raise, and
the input guard's refusal_message may be missing, empty or raising. Both
coordinators run the same call; the result or exception, the audit events, the
audit-mode notices and the critical-failure lines must be the same.

    python fuzz/fuzz_coordinator.py fuzz/corpus/coordinator -max_total_time=60
"""

import io
import os
import re
import sys

import atheris

import common

sys.path.insert(0, os.path.join(common.ROOT, "bench"))

with atheris.instrument_imports():
    import py_coordinator
    import values

common.quiet()

import zelq.core.coordinator as coordinator_module  # noqa: E402
from zelq.core.coordinator import GovernanceCoordinator  # noqa: E402


class Loud(Exception):
    def __str__(self):
        raise LookupError("no text for this error")


class NeRaises:
    def __ne__(self, other):
        raise ArithmeticError("cannot compare")


class NeOdd:
    def __ne__(self, other):
        return values.BoolRaises()


class RefusalRaises:
    def scan(self, content, metadata):
        return content

    @property
    def refusal_message(self):
        raise PermissionError("refusal unreadable")


RAISES = [ValueError("scan failed"), ValueError(), TimeoutError("slow"), Loud(), RuntimeError("x"),
          KeyboardInterrupt(), SystemExit(2)]


class Module:
    def __init__(self, verdict, refusal):
        self.verdict = verdict
        if refusal is not MISSING:
            self.refusal_message = refusal

    def scan(self, content, metadata):
        kind, value = self.verdict
        if kind == "raise":
            raise value
        if kind == "same":
            return content
        if kind == "copy":
            return (content + "#")[:-1]
        if kind == "refusal":
            return self.refusal_message
        return value


MISSING = object()


def verdict(fdp):
    k = fdp.ConsumeIntInRange(0, 9)
    if k <= 2:
        return ("same", None)
    if k == 3:
        return ("copy", None)
    if k == 4:
        return ("refusal", None)
    if k == 5:
        return ("raise", RAISES[fdp.ConsumeIntInRange(0, len(RAISES) - 1)])
    if k == 6:
        return ("value", fdp.PickValueInList([None, "other text", values.S("x"), NeRaises(), NeOdd(),
                                              "\ud800", ""]))
    return ("value", values.value(fdp))


def module(fdp, with_refusal):
    if fdp.ConsumeIntInRange(0, 5) == 0:
        return fdp.PickValueInList([None, values.LenZero(), values.BoolRaises()])
    if with_refusal and fdp.ConsumeIntInRange(0, 7) == 0:
        return RefusalRaises()
    refusal = MISSING
    if with_refusal:
        refusal = fdp.PickValueInList(["REFUSED", "REFUSED", "", None, MISSING, 0])
    return Module(verdict(fdp), refusal)


class Recorder:
    def __init__(self):
        self.events = []
        self.notices = []
        self.sink_fails = None

    def log_audit(self, logger, event, details):
        self.events.append((logger is RECORDING_LOGGER, event, dict(details)))
        if self.sink_fails is not None:
            raise self.sink_fails

    def info(self, message):
        self.notices.append(message)


RECORDING_LOGGER = None


def run(coord, rec, call):
    out = io.StringIO()
    saved, sys.stdout = sys.stdout, out
    try:
        try:
            res = ("ok", call(coord))
        except BaseException as e:  # noqa: BLE001 - compared
            try:
                text = str(e)
            except Exception:  # noqa: BLE001
                text = "<no text>"
            res = ("raised", type(e), text)
    finally:
        sys.stdout = saved
    return res, rec.events, rec.notices, out.getvalue()


def TestOneInput(data):
    global RECORDING_LOGGER
    fdp = atheris.FuzzedDataProvider(data)
    guard, sieve, shield = module(fdp, True), module(fdp, False), module(fdp, False)
    audit_mode = fdp.PickValueInList([False, True, False, 1, "", [], values.BoolRaises()])
    sink = fdp.PickValueInList([None, None, None, OSError("sink down"), Loud()])
    content = fdp.PickValueInList(["hello", "", "REFUSED", "ünï ✓", "\ud800x"]) if fdp.ConsumeBool() \
        else values.text(fdp)
    metadata = fdp.PickValueInList([None, {}, {"user": "u"}])
    stage = fdp.ConsumeIntInRange(0, 1)

    results = []
    for cls, mod in ((GovernanceCoordinator, coordinator_module), (py_coordinator.PyGovernanceCoordinator,
                                                                    py_coordinator)):
        rec = Recorder()
        rec.sink_fails = sink
        RECORDING_LOGGER = rec
        mod.log_audit = rec.log_audit
        mod.logger = rec
        c = POOLS.setdefault(cls, cls(timeout_ms=10_000))
        c.audit_mode = audit_mode
        c.input_guard, c.intent_sieve, c.output_shield = guard, sieve, shield
        call = (lambda c: c.process_input(content, metadata)) if stage == 0 else \
            (lambda c: c.process_output(content, metadata))
        results.append(run(c, rec, call))
    # The twin names types by __name__, the boundary by the name recorded in the type
    # object (dotted for extension types); the binding target checks those names.
    zelq_res, twin_res = (undotted(r) for r in results)
    common.check(zelq_res == twin_res, "the coordinator differs from its Python twin",
                 content=content, guard=vars(guard) if hasattr(guard, "__dict__") else guard,
                 sieve=getattr(sieve, "verdict", sieve), shield=getattr(shield, "verdict", shield),
                 audit_mode=audit_mode, sink=sink, stage=stage, zelq=zelq_res, twin=twin_res)


POOLS = {}
DOTTED = re.compile(r"got [\w.]+\.(\w+)")


def undotted(obj):
    if isinstance(obj, str):
        return DOTTED.sub(r"got \1", obj)
    if isinstance(obj, (list, tuple)):
        return type(obj)(undotted(x) for x in obj)
    if isinstance(obj, dict):
        return {k: undotted(v) for k, v in obj.items()}
    return obj


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
