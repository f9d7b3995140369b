"""Runs zelq's benchmarks and prints one table.

    python bench/run.py                 # every area
    python bench/run.py coordinator     # one area (bench/bench_<area>.py)
    python bench/run.py --quick         # fewer repetitions

Each area module defines ``run(quick) -> list[Row]``. A row times zelq and a baseline
measured in the same run, so the figure that matters is their ratio, not the
seconds, which vary on a shared machine.
"""

import argparse
import importlib
import pathlib
import sys
from dataclasses import dataclass
from typing import Optional

HERE = pathlib.Path(__file__).resolve().parent


@dataclass
class Row:
    area: str
    case: str
    zelq: float  # seconds per operation (lower is better)
    baseline: float  # seconds per operation of the baseline in the same run
    baseline_name: str
    target: Optional[float] = None  # required speed-up (baseline / zelq), if any
    note: str = ""

    @property
    def speedup(self) -> float:
        return self.baseline / self.zelq if self.zelq > 0 else float("inf")


def best_of(fn, repeat: int, number: int) -> float:
    """Seconds per call of ``fn``: the best mean of ``repeat`` batches of ``number`` calls."""
    import time

    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def best_of_pair(fa, fb, repeat: int, number: int):
    """Like :func:`best_of` for two functions, their batches interleaved so that a
    change of machine load affects both alike. Returns (seconds of fa, of fb)."""
    import time

    best = [float("inf"), float("inf")]
    for _ in range(repeat):
        for i, fn in enumerate((fa, fb)):
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            best[i] = min(best[i], (time.perf_counter() - t0) / number)
    return best[0], best[1]


def threaded_seconds_per_scan(scan, texts, scans_each, rounds):
    """Seconds per scan with one thread per text scanning at once: the best of `rounds`
    rounds after a warm-up round, on threads started once."""
    import threading
    import time

    start, done = threading.Barrier(len(texts) + 1), threading.Barrier(len(texts) + 1)

    def work(text):
        for _ in range(rounds + 1):
            start.wait()
            for _ in range(scans_each):
                scan(text)
            done.wait()

    threads = [threading.Thread(target=work, args=(t,)) for t in texts]
    for t in threads:
        t.start()
    best = float("inf")
    for r in range(rounds + 1):
        start.wait()
        t0 = time.perf_counter()
        done.wait()
        if r:
            best = min(best, time.perf_counter() - t0)
    for t in threads:
        t.join()
    return best / (len(texts) * scans_each)


def native_target(name: str) -> pathlib.Path:
    """Builds the native driver `name` (tests/native/CMakeLists.txt) and returns its path."""
    import importlib.util

    root = HERE.parent
    sys.path.insert(0, str(root / "tests"))
    spec = importlib.util.spec_from_file_location("native_build", root / "tests" / "native_build.py")
    native_build = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(native_build)
    return native_build.target(name)


def fmt_time(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def print_table(rows) -> None:
    head = ("area", "case", "zelq", "baseline", "speed-up", "target", "")
    body = []
    for r in rows:
        ok = "" if r.target is None else ("ok" if r.speedup >= r.target else "MISSED")
        body.append((r.area, r.case, fmt_time(r.zelq), f"{fmt_time(r.baseline)} ({r.baseline_name})",
                     f"{r.speedup:.2f}x", "" if r.target is None else f">= {r.target:g}x", (ok + " " + r.note).strip()))
    widths = [max(len(str(x[i])) for x in [head] + body) for i in range(len(head))]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for b in body:
        print(line(b))


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("areas", nargs="*", help="areas to run (default: all)")
    ap.add_argument("--quick", action="store_true", help="fewer repetitions")
    args = ap.parse_args(argv)
    sys.path.insert(0, str(HERE))
    areas = args.areas or sorted(p.stem[len("bench_"):] for p in HERE.glob("bench_*.py"))
    rows = []
    for area in areas:
        mod = importlib.import_module(f"bench_{area}")
        rows.extend(mod.run(args.quick))
    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
