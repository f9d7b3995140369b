"""Where the input guard's first scan of a text made of its rules' own words goes: its built-in
rule groups (builtin_layout), each as one RE2 set, measured apart by a native driver
(bench/native/heuristic_sets_bench.cpp), each run a fresh process that builds and warms the
sets as the guard does, then scans the default size bound of each word shape of
bench_heuristic_shapes.

Rows: each set's first scan against its best later scan of the same text; the main rules whose
absence saves their set the most on the first scan (each left out alone, median of fresh runs,
against the set's median in the runs that left out a rule of another set, which ran under the
same load); the engine's own sets (the middle groups' raw patterns apart from their phrases)
against one set per group, and the engine as it runs (most phrase rules on word automata, the
rest in those sets) against the same; the sets cut into more sets, first scan on the word shapes and best
scan of 1 MB of prose against the sets as they are (more sets build fewer states each but
every one reads all of the text); and the least that matching the main rules on words would
cost (cutting the text into words and looking each up) against their sets warm.
"""

import json
import os
import statistics
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor

from bench_heuristic_shapes import GEN, MB, WORD_SHAPES, quiet_words
from run import Row, native_target

SET_NAMES = ("light override and extraction", "other light rules", "runs of words and gated", "foreign and disguised")
SPLITS = ("2,2,2,2", "4,3,3,3", "8,6,6,6")


def run(quick):
    from zelq.modules.heuristic import DEFAULT_MAX_CHARS

    exe = native_target("heuristic_sets_bench")
    layout = [json.loads(line) for line in subprocess.run([str(exe), "list"], capture_output=True, text=True,
                                                          check=True).stdout.splitlines()]
    fresh = 3 if quick else 5
    gen = {}
    exec(GEN, gen)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        paths = {}
        for shape in WORD_SHAPES:
            paths[shape] = os.path.join(tmp, f"{len(paths)}.txt")
            with open(paths[shape], "w", encoding="utf-8") as f:
                f.write(gen["make"](shape, DEFAULT_MAX_CHARS, set(quiet_words(shape, DEFAULT_MAX_CHARS))))
        prose = os.path.join(tmp, "prose.txt")
        with open(prose, "w", encoding="utf-8") as f:
            f.write(gen["make"]("prose", MB))

        def measure(path, *args):
            out = subprocess.run([str(exe), path, *args], capture_output=True, text=True, check=True).stdout
            return json.loads(out)["sets"]

        def median_sets(path, *args):
            runs = [measure(path, *args) for _ in range(fresh)]
            return [{k: statistics.median(r[g][k] for r in runs) for k in ("first", "best")} for g in range(len(runs[0]))]

        base = {shape: median_sets(paths[shape]) for shape in WORD_SHAPES}
        for shape in WORD_SHAPES:
            for g, s in enumerate(base[shape]):
                rows.append(Row("heuristic sets", f"first scan, set {g} ({SET_NAMES[g]}), {shape}", s["first"], s["best"],
                                "same set, warm", None, f"{s['first'] * 1e3:.1f} ms"))
            total = sum(s["first"] for s in base[shape])
            rows.append(Row("heuristic sets", f"first scan, all sets, {shape}", total,
                            sum(s["best"] for s in base[shape]), "all sets, warm", None,
                            f"{total * 1e3:.1f} ms ({'ok' if total < 0.010 else 'MISSED'} < 10 ms)"))

        # Each main rule left out alone, on every word shape; a set's saving is the median of
        # fresh runs against the median with every rule in.
        main = [e for e in layout if e["rule"] >= 0]
        jobs = [(e, shape) for e in main for shape in WORD_SHAPES]
        with ThreadPoolExecutor(max(1, min(4, (os.cpu_count() or 2) // 2))) as pool:
            results = list(pool.map(lambda j: median_sets(paths[j[1]], f"drop={j[0]['rule']}"), jobs))
        # A set's first scan with every rule in, under the same load: its time in the runs that
        # left out a rule of another set.
        full = {(g, shape): statistics.median(sets[g]["first"] for (e, sh), sets in zip(jobs, results)
                                              if sh == shape and e["set"] != g)
                for g in range(len(SET_NAMES)) for shape in WORD_SHAPES}
        saving = {}
        for (e, shape), sets in zip(jobs, results):
            saved = full[e["set"], shape] - sets[e["set"]]["first"]
            saving.setdefault(e["rule"], {})[shape] = (saved, sets[e["set"]]["first"])
        ranked = sorted(main, key=lambda e: -sum(s for s, _ in saving[e["rule"]].values()))
        for e in ranked[: 6 if quick else 12]:
            for shape in WORD_SHAPES:
                saved, without = saving[e["rule"]][shape]
                rows.append(Row("heuristic sets", f"rule {e['rule']} left out ({e['family']}, set {e['set']}), {shape}",
                                without, full[e["set"], shape], "set with every rule", None,
                                f"saves {saved * 1e3:.1f} ms: {e['pattern'][:60]}"))

        warm_base = median_sets(prose)
        # The engine's own sets: the middle groups' raw patterns apart from their phrases.
        engine = ("raw-to=4", "move=2:1")
        for shape in WORD_SHAPES:
            first = sum(s["first"] for s in median_sets(paths[shape], *engine))
            rows.append(Row("heuristic sets", f"engine's sets, first scan, {shape}", first,
                            sum(s["first"] for s in base[shape]), "one set per group", None,
                            f"{first * 1e3:.1f} ms ({'ok' if first < 0.010 else 'MISSED'} < 10 ms)"))
        warm = sum(s["best"] for s in median_sets(prose, *engine))
        rows.append(Row("heuristic sets", "engine's sets, warm prose 1 MB", warm, sum(s["best"] for s in warm_base),
                        "one set per group", None, f"{warm * 1e3:.1f} ms"))
        # The engine as it runs: the phrase rules it matches on words on their automata (set -1
        # of the driver), the rest in its sets (the first group's with the middle groups').
        on_words = (*engine, "move=0:1", "automata=1")
        for shape in WORD_SHAPES:
            sets = median_sets(paths[shape], *on_words)
            first = sum(s["first"] for s in sets)
            rows.append(Row("heuristic sets", f"automata and the engine's sets, first scan, {shape}", first,
                            sum(s["first"] for s in base[shape]), "one set per group", None,
                            f"{first * 1e3:.1f} ms ({'ok' if first < 0.010 else 'MISSED'} < 10 ms), "
                            f"automata {sets[0]['first'] * 1e3:.1f} ms"))
        warm = sum(s["best"] for s in median_sets(prose, *on_words))
        rows.append(Row("heuristic sets", "automata and the engine's sets, warm prose 1 MB", warm,
                        sum(s["best"] for s in warm_base), "one set per group", None, f"{warm * 1e3:.1f} ms"))
        # The least a matcher of the main rules on words would spend: cutting the text into words
        # and looking each up, against the three sets of main rules warm on the same text.
        for name, path in [("prose 1 MB", prose)] + [(f"{shape} {DEFAULT_MAX_CHARS // 1000} KB", paths[shape])
                                                      for shape in WORD_SHAPES]:
            words = json.loads(subprocess.run([str(exe), "words", path], capture_output=True, text=True,
                                              check=True).stdout)
            sets = warm_base if path == prose else base[name.rsplit(" ", 2)[0]]
            main_warm = sum(s["best"] for s in sets[:3])
            rows.append(Row("heuristic sets", f"word pass alone (first {words['first'] * 1e3:.2f} ms), {name}",
                            words["best"], main_warm, "main rules' sets, warm", None,
                            f"{words['known']} words of {words['vocabulary']} known"))
        for split in SPLITS:
            for shape in WORD_SHAPES:
                sets = median_sets(paths[shape], f"split={split}")
                first = sum(s["first"] for s in sets)
                rows.append(Row("heuristic sets", f"split {split}, first scan, {shape}", first,
                                sum(s["first"] for s in base[shape]), "sets as they are", None,
                                f"{first * 1e3:.1f} ms"))
            warm = sum(s["best"] for s in median_sets(prose, f"split={split}"))
            rows.append(Row("heuristic sets", f"split {split}, warm prose 1 MB", warm,
                            sum(s["best"] for s in warm_base), "sets as they are", None, f"{warm * 1e3:.1f} ms"))
    return rows
