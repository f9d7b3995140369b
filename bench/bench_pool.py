"""zelq's WorkerPool against the host's ThreadPoolExecutor, same run.

The coordinator rows put the pool where the runner uses it: `process_input` with two
passing modules, once with the pure-Python twin (the host's pool) as the baseline and
once with the same extension coordinator on the host's pool. The bare row is one
submit/result round trip of a function that returns at once.
"""

import concurrent.futures
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from py_coordinator import PyGovernanceCoordinator  # noqa: E402
from run import Row, best_of_pair  # noqa: E402

from zelq.core.coordinator import GovernanceCoordinator  # noqa: E402
from zelq.core.pool import WorkerPool  # noqa: E402


class Pass:
    def scan(self, content, metadata):
        return content


def run(quick):
    repeat, number = (6, 300) if quick else (14, 2000)
    rows = []

    def pair(case, fz, fb, baseline, target=None, note=""):
        tz, tb = best_of_pair(fz, fb, repeat, number)
        rows.append(Row("pool", case, tz, tb, baseline, target=target, note=note))

    native, host = WorkerPool(), concurrent.futures.ThreadPoolExecutor(max_workers=4)

    def noop():
        return None

    pair("submit + result(timeout)", lambda: native.submit(noop).result(timeout=2.0),
         lambda: host.submit(noop).result(timeout=2.0), "ThreadPoolExecutor")

    fast, on_host, twin = GovernanceCoordinator(2000), GovernanceCoordinator(2000), PyGovernanceCoordinator(2000)
    fast._executor = native
    for c in (fast, on_host, twin):
        c.register_input_guard(Pass())
        c.register_intent_sieve(Pass())
    pair("process_input, two passing modules", lambda: fast.process_input("hello"),
         lambda: twin.process_input("hello"), "pure-Python twin", target=2.0,
         note="time at most 0.5x the twin's")
    pair("process_input, two passing modules", lambda: fast.process_input("hello"),
         lambda: on_host.process_input("hello"), "same coordinator, host pool")
    host.shutdown()
    return rows
