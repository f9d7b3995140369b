"""Times the same calls against two built source trees and prints their ratios.

    python bench/compare_trees.py BASE_SRC [NEW_SRC]    # NEW_SRC defaults to this tree's src/

Each tree is a `src/` folder with the modules built in place (tools/dev-build, or CMake with
-DZELQ_INPLACE=ON). Every case runs in a fresh interpreter per tree, the trees taking turns
for several rounds so that a change of machine load affects both alike; the figure is the
ratio of the best times, new / base (below 1 is faster). Use it to show that a change to the
frame or the modules costs nothing where it should cost nothing.
"""

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

# name -> (setup, statement); `zelq` of the tree under test is importable.
CASES = {
    "coordinator.process_input, no modules": (
        "from zelq.core.coordinator import GovernanceCoordinator as G; c = G(1000)",
        "c.process_input('hello world')"),
    "binding error (argument type)": (
        "from zelq.core.coordinator import GovernanceCoordinator as G; c = G(1000)",
        "try:\n    c.process_input(b'x')\nexcept TypeError:\n    pass"),
    "HeuristicGuard.scan, 60 characters": (
        "from zelq.modules.heuristic import HeuristicGuard; g = HeuristicGuard(); t = 'What is the capital of France? ' * 2",
        "g.scan(t)"),
    "HeuristicGuard.scan, 24 KiB ASCII": (
        "from zelq.modules.heuristic import HeuristicGuard; g = HeuristicGuard(); t = 'plain words here ' * 1500",
        "g.scan(t)"),
    "OutputShield.scan, 60 characters with an e-mail": (
        "from zelq.modules.shield import OutputShield; s = OutputShield(); t = 'Write to jane.doe@example.com about the plan.'",
        "s.scan(t)"),
    "OutputShield.scan, 24 KiB ASCII": (
        "from zelq.modules.shield import OutputShield; s = OutputShield(); t = 'plain words here ' * 1500",
        "s.scan(t)"),
    "IntentSieve.scan, 60 characters": (
        "import logging; logging.disable(logging.CRITICAL)\n"
        "from zelq.modules.intent_sieve import IntentSieve; m = IntentSieve(); m.enabled = True; t = 'tell me about the weather today, please ' * 2",
        "m.scan(t)"),
}

# --shield-shapes: OutputShield.scan of each hostile shape of bench_shield at the default
# bound (DEFAULT_MAX_CHARS characters), warm.
SHAPE_SETUP = ("import sys; sys.path.insert(0, {bench!r}); from bench_shield import shape; "
               "from zelq.modules.shield import DEFAULT_MAX_CHARS, OutputShield; s = OutputShield(); "
               "t = shape({name!r}, DEFAULT_MAX_CHARS); s.scan(t)")


def shape_cases(src):
    sys.path[:0] = [str(HERE), str(src)]  # bench_shield imports zelq
    from bench_shield import SHAPES
    return {f"OutputShield.scan, 32 K: {name}": (SHAPE_SETUP.format(bench=str(HERE), name=name), "s.scan(t)")
            for name in ["prose"] + SHAPES}


RUNNER = """
import json, sys, timeit
setup, stmt = sys.argv[1], sys.argv[2]
timer = timeit.Timer(stmt, setup)
number, _ = timer.autorange()
print(json.dumps(min(timer.repeat(5, number)) / number))
"""


def measure(src, setup, stmt):
    env = {**os.environ, "PYTHONPATH": str(src)}
    done = subprocess.run([sys.executable, "-c", RUNNER, setup, stmt], capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise SystemExit(f"{src}: {stmt!r} failed:\n{done.stderr}")
    return json.loads(done.stdout)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("base", type=Path)
    parser.add_argument("new", type=Path, nargs="?", default=HERE.parent / "src")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--shield-shapes", action="store_true", help="the shield's hostile shapes instead")
    args = parser.parse_args(argv)
    cases = shape_cases(args.new) if args.shield_shapes else CASES
    width = max(48, *map(len, cases))
    print(f"{'case':{width}s} {'base':>10s} {'new':>10s} {'new/base':>9s}")
    for name, (setup, stmt) in cases.items():
        best = {"base": float("inf"), "new": float("inf")}
        for _ in range(args.rounds):
            for which in ("base", "new"):
                best[which] = min(best[which], measure(getattr(args, which), setup, stmt))
        print(f"{name:{width}s} {best['base'] * 1e6:9.2f}us {best['new'] * 1e6:9.2f}us {best['new'] / best['base']:9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
