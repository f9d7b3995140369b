"""The input guard's built-in rules on one Hyperscan database (compiled ahead of time, as
they are) against the guard's RE2 sets, on the hostile shapes of bench_heuristic_shapes:
the first scan of the default size bound in a fresh process (the driver loads the database,
then builds the guard, which warms its RE2 sets), and the best warm scan of 1 MB.
A speed-up above 1 means the Hyperscan database is quicker. The database is compiled once
and kept in the native build directory (about a minute the first time; printed below).
"""

import json
import os
import subprocess
import tempfile

from bench_heuristic_shapes import GEN, MB, SHAPES, quiet_words
from run import Row, native_target



def run(quick):
    from zelq.modules.heuristic import DEFAULT_MAX_CHARS

    exe = native_target("heuristic_hyperscan_bench")
    db = exe.parent / "heuristic_rules.hsdb"
    gen = {}
    exec(GEN, gen)
    rows, info = [], None
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "text")

        def measure(shape, size, repeat):
            with open(path, "w", encoding="utf-8") as f:
                f.write(gen["make"](shape, size, set(quiet_words(shape, size))))
            out = subprocess.run([str(exe), str(db), path, str(repeat)], capture_output=True, text=True, check=True)
            return json.loads(out.stdout)

        for shape in SHAPES:
            r = measure(shape, DEFAULT_MAX_CHARS, 1)
            info = info or r
            rows.append(Row("heuristic hyperscan", f"cold {shape} {DEFAULT_MAX_CHARS // 1000} KB", r["hs_first"],
                            r["re2_first"], "RE2 sets, first scan", None,
                            f"Hyperscan {r['hs_first'] * 1e3:.1f} ms, RE2 {r['re2_first'] * 1e3:.1f} ms"))
        for shape in SHAPES:
            r = measure(shape, MB, 3 if quick else 5)
            rows.append(Row("heuristic hyperscan", f"warm {shape} 1 MB", r["hs_best"], r["re2_best"], "RE2 sets, warm",
                            None, f"Hyperscan {r['hs_best'] * 1e3:.1f} ms, RE2 {r['re2_best'] * 1e3:.1f} ms per MB"
                            + ("" if r["hs_fires"] == r["re2_fires"] else " (FINDINGS DIFFER)")))
    rows.append(Row("heuristic hyperscan", "load database vs build guard", info["hs_load"], info["re2_build"],
                    "RE2 sets compiled and warmed", None,
                    f"{info['expressions']} expressions, compiled in {info['compile']:.0f} s; database "
                    f"{info['db_bytes'] / 1e6:.1f} MB, scratch {info['scratch_bytes'] / 1e3:.0f} KB per thread"))
    return rows
