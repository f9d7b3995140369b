"""zelq.metrics: what counting and timing adds to a 1 KB screening call.

One coordinator with the built-in guards, screened in batches with metrics enabled and
disabled in turn (same pool, same threads); and the wrapper alone around a runner that
does nothing, which is the same cost without the thread pool's noise.
"""

import time

from run import Row, best_of_pair


def _toggled(coordinator, call, registry, repeat, number):
    """Seconds per call with metrics on and off, batches alternating: (best on, best off,
    median on, median off)."""
    import statistics

    import zelq.metrics

    every = {True: [], False: []}
    for i in range(repeat):
        for on in ((True, False) if i % 2 else (False, True)):
            if on:
                zelq.metrics.enable(coordinator, registry)
            t0 = time.perf_counter()
            for _ in range(number):
                call(TEXT)
            every[on].append((time.perf_counter() - t0) / number)
            if on:
                zelq.metrics.disable(coordinator)
    return min(every[True]), min(every[False]), statistics.median(every[True]), statistics.median(every[False])

TEXT = ("The quarterly report covers revenue, costs and the outlook for next year. " * 15)[:1024]


def run(quick: bool):
    from prometheus_client import CollectorRegistry

    import zelq.metrics
    from zelq import GovernanceCoordinator
    from zelq.modules.heuristic import HeuristicGuard
    from zelq.modules.shield import OutputShield

    def guarded():
        c = GovernanceCoordinator()
        c.register_input_guard(HeuristicGuard())
        c.register_output_shield(OutputShield())
        return c

    coordinator, registry = guarded(), CollectorRegistry()
    repeat, number = (15, 500) if quick else (40, 2000)
    rows = []
    for stage, name in (("process_input", "input"), ("process_output", "output")):
        call = getattr(coordinator, stage)
        call(TEXT)
        with_metrics, without, med_on, med_off = _toggled(coordinator, lambda text: getattr(coordinator, stage)(text), registry, repeat, number)
        rows.append(Row("metrics", f"1 KB {name} call, metrics on", with_metrics, without, "metrics off",
                        note=f"best {(with_metrics / without - 1) * 100:+.1f}%, median {(med_on / med_off - 1) * 100:+.1f}% (thread hand-offs' noise)"))

    class Bare:
        def _run_fail_safe(self, module, content, metadata, context):
            return content

    bare = Bare()
    runner = bare._run_fail_safe
    wrapped = zelq.metrics._instrumented_runner(runner, zelq.metrics.ScreeningMetrics(), None)
    module = object()
    wrapped_s, bare_s = best_of_pair(lambda: wrapped(module, TEXT, None, "Output"), lambda: runner(module, TEXT, None, "Output"),
                                     repeat, number * 10)
    call = min(r.baseline for r in rows)
    added = wrapped_s - bare_s
    rows.append(Row("metrics", "per stage, wrapper alone", wrapped_s, bare_s, "bare runner",
                    note=f"adds {added * 1e6:.2f} us per stage"))
    rows.append(Row("metrics", "1 KB call + that cost", call + added, call, "1 KB call", target=0.95,
                    note=f"overhead {added / call * 100:.1f}% of the fastest 1 KB call"))
    return rows
