"""The output shield's number and address rules on their hand-written matchers against the
same rules on RE2, in one process (a native driver built with the tests' native checks):
ShieldEngine::find over 1 MB of each hostile shape of bench_shield, best of several runs.
The speed-up is RE2's time over the matchers'; the note gives both in ms per MB (the whole
scan: every pass, not only the number passes)."""

import os
import subprocess
import tempfile

from bench_shield import MB, shape
from run import Row, native_target

SHAPES = ["digit groups joined by -", "cards joined by -", "dotted numbers", "spaced digit groups",
          "hex groups joined by :", "random printable", "prose", "digit groups joined by U+202F",
          "prose with no-break spaces"]


def matchers_against_re2(area, shapes, quick, *driver_args):
    """Rows of the native driver's time with the hand-written matchers against RE2 alone, per shape."""
    exe = native_target("shield_numbers_bench")
    repeat = 3 if quick else 7
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in shapes:
            path = os.path.join(tmp, "text")
            data = shape(name, MB).encode()
            with open(path, "wb") as f:
                f.write(data)
            out = subprocess.run([str(exe), path, str(repeat), *driver_args], capture_output=True, text=True,
                                 check=True)
            native, reference = (float(x) for x in out.stdout.split())
            per_mb = lambda s, n=len(data): s * 1e3 * MB / n
            rows.append(Row(area, f"1 MB: {name}", native, reference, "RE2 rules", None,
                            f"{per_mb(native):.1f} ms per MB (RE2 rules {per_mb(reference):.1f})"))
    return rows


def run(quick):
    return matchers_against_re2("shield numbers", SHAPES, quick)
