"""Where OutputShield's scan of each hostile shape of bench_shield spends its time: the
whole ShieldEngine::find over 1 MB, then each rule pass over the same text alone and the
private-key scan (a native driver built with the tests' native checks), best of several
runs. The baseline is the same part's time on 1 MB of prose, so a speed-up under 1 shows
the pass that a shape makes slow; the note gives ms per MB.

The passes of the default rules, in the order find() merges them: keys and tokens,
assignments (name = value), addresses and URLs, numbers (IBAN, card, SSN, phone), IP
addresses."""

import os
import subprocess
import tempfile

from bench_shield import MB, SHAPES, shape
from run import Row, native_target

PASSES = ["keys", "assignments", "addresses", "numbers", "IP addresses"]


def parts(exe, name, repeat, tmp):
    path = os.path.join(tmp, "text")
    data = shape(name, MB).encode()
    with open(path, "wb") as f:
        f.write(data)
    out = subprocess.run([str(exe), path, str(repeat)], capture_output=True, text=True, check=True)
    times = [float(x) for x in out.stdout.split()]
    names = ["find"] + (PASSES if len(times) == len(PASSES) + 2 else [f"pass {k}" for k in range(len(times) - 2)])
    return dict(zip(names + ["private keys"], times)), len(data)


def run(quick):
    exe = native_target("shield_passes_bench")
    repeat = 3 if quick else 5
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        prose, _ = parts(exe, "prose", repeat, tmp)
        for name in SHAPES:
            times, size = parts(exe, name, repeat, tmp)
            for part, t in times.items():
                rows.append(Row("shield passes", f"1 MB {name}: {part}", t, prose[part], "prose", None,
                                f"{t * 1e3 * MB / size:.1f} ms per MB"))
    return rows
