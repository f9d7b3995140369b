"""Fuzz target: the built-in guards (HeuristicGuard, OutputShield) on random Unicode
against their plain Python twins (tests/twins/guards.py).

    python fuzz/fuzz_guards.py fuzz/corpus/guards -max_total_time=60
"""

import sys

import atheris

import common

common.quiet()

HeuristicGuard = common.optional("zelq.modules.heuristic", "HeuristicGuard")
OutputShield = common.optional("zelq.modules.shield", "OutputShield")


def main():
    if HeuristicGuard is None or OutputShield is None:
        print("SKIP: zelq.modules.heuristic / zelq.modules.shield are not built", file=sys.stderr)
        return
    raise SystemExit("guards target: twins not written yet")


if __name__ == "__main__":
    main()
