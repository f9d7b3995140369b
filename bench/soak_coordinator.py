"""Runs every pipeline path of the coordinator many times and shows that memory and
reference counts stay flat.

    python bench/soak_coordinator.py [--iterations 100000]

Paths: pass, detection, audit mode, timeout, module error, wrong result type,
critical failure (a failing audit sink) and a refused binding call. For each, the
script prints the RSS before and after and the reference counts of the content,
metadata and module objects; it exits 1 if any count grew or RSS grew by more
than 8 MiB.
"""

import argparse
import contextlib
import gc
import io
import logging
import sys

from zelq.core import coordinator as coordinator_module
from zelq.core.coordinator import GovernanceCoordinator

from soak import Module, failing_sink, rss_kib  # the soak of every module, beside this file


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--iterations", type=int, default=100_000)
    args = parser.parse_args()
    logging.getLogger("zelq.audit").disabled = True
    sink = io.StringIO()

    paths = {
        # name: (module behaviour, audit mode, timeout ms, audit sink)
        "pass": ("pass", False, 2000, None),
        "detection": ("redact", False, 2000, None),
        "audit mode": ("redact", True, 2000, None),
        # a zero limit: the wait gives up before the scan has run
        "timeout": ("pass", False, 0, None),
        "module error": ("raise", False, 2000, None),
        "wrong result type": ("wrong", False, 2000, None),
        "critical failure": ("redact", False, 2000, failing_sink),
        "binding error": (None, False, 2000, None),
    }
    failed = False
    real_sink = coordinator_module.log_audit
    print(f"{'path':<20} {'iterations':>10} {'RSS start':>10} {'RSS end':>10} "
          f"{'content':>8} {'metadata':>9} {'module':>7}")
    for name, (behaviour, audit, timeout_ms, audit_sink) in paths.items():
        c = GovernanceCoordinator(timeout_ms, audit)
        module = Module(behaviour) if behaviour else Module("pass")
        c.register_output_shield(module)
        content = "soak content " + name
        metadata = {"user": name}
        coordinator_module.log_audit = audit_sink or real_sink
        call = (lambda: c.process_output(None, metadata)) if behaviour is None else (
            lambda: c.process_output(content, metadata))

        def drain():
            # scans left running after a timeout end before counts are read
            for f in [c._executor.submit(int) for _ in range(8)]:
                f.result()
            sink.seek(0)
            sink.truncate()

        def run(n):
            for i in range(n):
                try:
                    call()
                except TypeError:
                    pass
                if i % 64 == 63:
                    drain()

        with contextlib.redirect_stdout(sink):
            run(min(2000, args.iterations))  # warm-up: pool threads, caches
            drain()
            gc.collect()
            counts = [sys.getrefcount(o) for o in (content, metadata, module)]
            start = rss_kib()
            run(args.iterations)
            sink.seek(0)
            sink.truncate()
        drain()
        gc.collect()
        end = rss_kib()
        after = [sys.getrefcount(o) for o in (content, metadata, module)]
        grew = [a - b for a, b in zip(after, counts)]
        failed |= any(g > 0 for g in grew) or end - start > 8192
        print(f"{name:<20} {args.iterations:>10} {start:>9}K {end:>9}K "
              f"{grew[0]:>+8} {grew[1]:>+9} {grew[2]:>+7}")
    coordinator_module.log_audit = real_sink
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
