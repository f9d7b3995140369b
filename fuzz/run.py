"""Runs every fuzz target for a given time and prints executions per target.

    python fuzz/run.py --seconds 60                # every target, 60 s each
    python fuzz/run.py --seconds 5 binding sieve   # some targets
    python fuzz/run.py --seconds 60 --grow         # also add new inputs to the corpus

Each target runs in its own process (libFuzzer through atheris) on a copy of its
corpus in fuzz/corpus/<target>/, so a short run leaves the checked-in corpus as it
is unless --grow is given. A mismatch or crash stops that target; its input is
saved under the artifacts directory and the command exits non-zero. A target whose
module has not been built is reported as skipped.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TARGETS = ["binding", "coordinator", "sieve", "guards", "chain"]


def run_target(name, seconds, grow, artifacts):
    corpus = os.path.join(HERE, "corpus", name)
    os.makedirs(corpus, exist_ok=True)
    work = tempfile.mkdtemp(prefix=f"zelq-fuzz-{name}-")
    try:
        if not grow:
            shutil.copytree(corpus, work, dirs_exist_ok=True)
        dirs = [corpus] if grow else [work]
        os.makedirs(artifacts, exist_ok=True)
        cmd = [sys.executable, os.path.join(HERE, f"fuzz_{name}.py"), *dirs,
               f"-max_total_time={seconds}", "-print_final_stats=1", "-timeout=20",
               "-rss_limit_mb=4096", f"-artifact_prefix={artifacts}/{name}-"]
        env = dict(os.environ)
        if "libasan" in env.get("LD_PRELOAD", ""):
            # Under tools/asan libFuzzer checks for leaks after inputs; deep allocation
            # stacks let the interpreter's suppressions (by library) match.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":fast_unwind_on_malloc=0:malloc_context_size=30"
        p = subprocess.run(cmd, capture_output=True, text=True, errors="replace",
                           timeout=seconds + 300, env=env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    out = p.stderr + p.stdout
    if "SKIP:" in out:
        return {"name": name, "status": "skipped", "execs": 0,
                "detail": out[out.index("SKIP:"):].splitlines()[0]}
    m = re.search(r"stat::number_of_executed_units:\s*(\d+)", out)
    execs = int(m.group(1)) if m else 0
    ok = p.returncode == 0
    detail = "" if ok else "\n".join(out.splitlines()[-40:])
    return {"name": name, "status": "ok" if ok else "FAILED", "execs": execs, "detail": detail}


def main(argv=None):
    ap = argparse.ArgumentParser(description="Run zelq's fuzz targets.")
    ap.add_argument("targets", nargs="*", help=f"some of {TARGETS} (default: all)")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--grow", action="store_true", help="write new inputs into the corpus")
    ap.add_argument("--artifacts", default=os.path.join(HERE, "artifacts"))
    a = ap.parse_args(argv)
    unknown = set(a.targets) - set(TARGETS)
    if unknown:
        ap.error(f"unknown targets {sorted(unknown)}; choose from {TARGETS}")
    results = [run_target(t, a.seconds, a.grow, a.artifacts) for t in a.targets or TARGETS]
    print(f"{'target':10} {'status':8} {'executions':>12} {'per second':>11}")
    for r in results:
        rate = r["execs"] / a.seconds if r["status"] != "skipped" else 0
        print(f"{r['name']:10} {r['status']:8} {r['execs']:>12} {rate:>11.0f}")
    for r in results:
        if r["detail"]:
            print(f"\n--- {r['name']}: {r['detail']}")
    return 1 if any(r["status"] == "FAILED" for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
