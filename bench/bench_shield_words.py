"""The output shield's e-mail and assignment rules on their hand-written matchers (with the
assignments' pass trying its other rules only where their gates open) against the same
rules all on RE2, in one process (the native driver of bench_shield_numbers):
ShieldEngine::find over 1 MB of each shape of bench_shield that these rules read, best of
several alternating runs. The speed-up is RE2's time over the matchers'; the note gives
both in ms per MB (the whole scan, every pass)."""

import os
import subprocess
import tempfile

from bench_shield import MB, shape
from run import Row, native_target

SHAPES = ["a@b. repeated", "password=x repeated", "nested refused values (password=$)",
          "nested refused values (-u=a:$)", "nested refused values (?token=$)", "URL-ish runs",
          "spelled-out e-mails", "one long line of words", "random printable", "prose"]


def run(quick):
    exe = native_target("shield_numbers_bench")
    repeat = 3 if quick else 7
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in SHAPES:
            path = os.path.join(tmp, "text")
            data = shape(name, MB).encode()
            with open(path, "wb") as f:
                f.write(data)
            out = subprocess.run([str(exe), path, str(repeat), "words"], capture_output=True, text=True, check=True)
            native, reference = (float(x) for x in out.stdout.split())
            scale = 1e3 * MB / len(data)  # seconds to ms per MB
            rows.append(Row("shield words", f"1 MB: {name}", native, reference, "RE2 rules", None,
                            f"{native * scale:.1f} ms per MB (RE2 rules {reference * scale:.1f})"))
    return rows
