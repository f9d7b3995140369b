"""GovernanceCoordinator against its pure-Python twin, same modules, same run.

The pool round trip of a registered module costs the same in both (it is the host's
thread pool), so the rows that show the extension's own cost are the boundary
(binding and checks), the pipeline without modules and the detection bookkeeping.
"""

import logging
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from py_coordinator import PyGovernanceCoordinator  # noqa: E402
from run import Row, best_of_pair  # noqa: E402

from zelq.core.coordinator import GovernanceCoordinator  # noqa: E402


class Pass:
    def scan(self, content, metadata):
        return content


class Redact:
    def scan(self, content, metadata):
        return "[REDACTED]"


def run(quick):
    logging.getLogger("zelq.audit").disabled = True
    repeat, number = (3, 2000) if quick else (7, 20000)
    pool_number = number // 10
    rows = []
    c, p = GovernanceCoordinator(2000), PyGovernanceCoordinator(2000)

    def pair(case, fc, fp, n=number, note="", baseline="pure-Python twin", r=repeat):
        tc, tp = best_of_pair(fc, fp, r, n)
        rows.append(Row("coordinator", case, tc, tp, baseline, note=note))

    pair("register_input_guard(None)", lambda: c.register_input_guard(None),
         lambda: p.register_input_guard(None), note="a plain attribute store in both")
    pair("process_input, no modules", lambda: c.process_input("hello"),
         lambda: p.process_input("hello"))
    meta = {"user_id": 1}
    pair("process_output(text, metadata=...), no modules",
         lambda: c.process_output("hello", metadata=meta),
         lambda: p.process_output("hello", metadata=meta))
    pair("_run_fail_safe, empty content",
         lambda: c._run_fail_safe(Pass(), "", None, "Output"),
         lambda: p._run_fail_safe(Pass(), "", None, "Output"))

    def refused(obj):
        def call():
            try:
                obj.process_input(None)
            except TypeError:
                pass
        return call

    pair("refused argument", refused(c), refused(p))

    for x in (c, p):
        x.register_input_guard(Pass())
        x.register_intent_sieve(Pass())
        x.register_output_shield(Redact())
    pool_repeat = repeat * 2
    pool = c._executor
    scan = Pass().scan

    def two_round_trips():
        pool.submit(scan, "hello", None).result(timeout=2.0)
        pool.submit(scan, "hello", None).result(timeout=2.0)

    pair("process_input, two passing modules", lambda: c.process_input("hello"),
         two_round_trips, pool_number, "the pool's own cost", "2 bare submit/result", pool_repeat)
    pair("process_input, two passing modules", lambda: c.process_input("hello"),
         lambda: p.process_input("hello"), pool_number, r=pool_repeat)
    pair("process_output, detection + audit event", lambda: c.process_output("hello"),
         lambda: p.process_output("hello"), pool_number, "audit logger disabled", r=pool_repeat)
    logging.getLogger("zelq.audit").disabled = False
    return rows
