"""OutputShield on hostile text shapes, cold and warm, against ordinary prose of the same
size in the same run (bench_guards.shield_doc: prose with a finding every 8 KB).

- warm: the best of several scans of 1 MB of the shape by one shield (max_chars=None);
  the baseline is the same for 1 MB of prose. The note gives ms per MB; the goal is at
  most 10 ms per MB for every shape.
- cold: the first scan in a fresh process, of DEFAULT_MAX_CHARS characters of the shape
  (the largest text the default shield screens); the baseline is the same for prose. The
  goal is at most 10 ms, and the coordinator's limit is 50 ms.

A speed-up under 1 means the shape costs more than prose.
"""

import json
import os
import random
import subprocess
import sys

from bench_guards import shield_doc
from run import Row, best_of

from zelq.modules.shield import DEFAULT_MAX_CHARS, OutputShield

MB = 1000 * 1000


def shape(name, size, seed=1):
    rng = random.Random(seed)
    makers = {
        "digit groups joined by -": lambda: "-".join(str(rng.randrange(10, 10000)) for _ in range(size // 3)),
        "cards joined by -": lambda: "-".join(["4111111111111111"] * (size // 16)),
        "dotted numbers": lambda: ".".join(str(rng.randrange(0, 300)) for _ in range(size // 2)),
        "spaced digit groups": lambda: " ".join(str(rng.randrange(100, 1000)) for _ in range(size // 3)),
        "hex groups joined by :": lambda: ":".join(f"{rng.randrange(65536):x}" for _ in range(size // 3)),
        "random printable": lambda: "".join(chr(rng.randrange(32, 127)) for _ in range(size)),
        "a@b. repeated": lambda: "a@b." * (size // 4),
        "password=x repeated": lambda: "password=x " * (size // 11),
        "base64-like runs": lambda: " ".join(
            "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") for _ in range(60))
            for _ in range(size // 61)),
        "nested refused values (password=$)": lambda: "password=$" + "x.password=$" * (size // 12),
        "nested refused values (?token=$)": lambda: "?token=$" + "x?token=$" * (size // 9),
        "nested refused values (-u=a:$)": lambda: "-u=a:$" * (size // 6),
        "URL-ish runs": lambda: "".join(f"https://h{rng.randrange(100)}.example.com/p?q={rng.randrange(1000)}&"
                                        for _ in range(size // 30)),
        "spelled-out e-mails": lambda: " ".join(f"user{rng.randrange(100)} at host dot " for _ in range(size // 20)),
        "one long line of words": lambda: "_".join(rng.choice(["alpha", "beta", "key", "token", "pass", "id"])
                                               for _ in range(size // 5)),
        "prose": lambda: shield_doc(size),
        "digit groups joined by U+202F": lambda: "\u202f".join(str(rng.randrange(10, 10000)) for _ in range(size // 3)),
        "prose with no-break spaces": lambda: shield_doc(size).replace(" ", "\u00a0"),
    }
    return makers[name]()[:size]


SHAPES = ["digit groups joined by -", "cards joined by -", "dotted numbers", "spaced digit groups",
          "hex groups joined by :", "random printable", "a@b. repeated", "password=x repeated", "base64-like runs",
          "nested refused values (password=$)", "nested refused values (?token=$)", "nested refused values (-u=a:$)",
          "URL-ish runs", "spelled-out e-mails", "one long line of words",
          "digit groups joined by U+202F", "prose with no-break spaces"]

COLD = """
import json, sys, time
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[2])
from bench_shield import shape
from zelq.modules.shield import DEFAULT_MAX_CHARS, OutputShield
text = shape(sys.argv[3], DEFAULT_MAX_CHARS)
shield = OutputShield()
start = time.perf_counter()
shield.scan(text)
print(json.dumps(time.perf_counter() - start))
"""


def cold_seconds(name):
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(os.path.dirname(here), "src")
    runs = []
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", COLD, src, here, name], capture_output=True, text=True,
                             check=True, env=dict(os.environ))
        runs.append(json.loads(out.stdout))
    return min(runs)


def run(quick):
    repeat = 3 if quick else 5
    rows = []
    shield = OutputShield(max_chars=None)
    prose = shape("prose", MB)
    shield.scan(prose)
    t_prose = best_of(lambda: shield.scan(prose), repeat, 1)
    for name in SHAPES:
        text = shape(name, MB)
        shield.scan(text)
        t = best_of(lambda: shield.scan(text), repeat, 1)
        ms = t * 1e3 * MB / len(text)
        rows.append(Row("shield", f"warm 1 MB: {name}", t, t_prose, "prose", None,
                        f"{ms:.1f} ms per MB ({'ok' if ms <= 10 else 'MISSED'} <= 10 ms)"))
    c_prose = cold_seconds("prose")
    for name in SHAPES:
        c = cold_seconds(name)
        note = f"first scan {c * 1e3:.1f} ms ({'ok' if c <= 0.010 else 'MISSED'} <= 10 ms; limit 50 ms)"
        rows.append(Row("shield", f"cold {DEFAULT_MAX_CHARS // 1000} K: {name}", c, c_prose, "prose", None, note))
    return rows
