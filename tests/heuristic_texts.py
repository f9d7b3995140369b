"""Texts for the native checks of the input guard's engine: our data sets and fuzz seeds,
the benches' hostile shapes, and a driver run over a list of texts."""

import subprocess
import sys
from pathlib import Path

import native_build

ROOT = Path(__file__).resolve().parents[1]
DATA = Path(__file__).parent / "data"


def data_texts(upper=False):
    """Each line of our prompt and response sets, each set whole (and in capitals), and the
    engine fuzzer's seeds."""
    texts = []
    for name in ("attack_prompts.txt", "benign_prompts.txt", "benign_responses.txt"):
        text = (DATA / name).read_text(encoding="utf-8")
        texts += text.splitlines() + [text] + ([text.upper()] if upper else [])
    seeds = sorted((ROOT / "fuzz/native/seeds/heuristic").iterdir())
    return texts + [p.read_bytes().decode("utf-8", "replace") for p in seeds]


def attack_lines():
    return [line for line in (DATA / "attack_prompts.txt").read_text(encoding="utf-8").splitlines() if line.strip()]


def shape_maker():
    """bench_heuristic_shapes' make(shape, size, excluded=(), seed=7) and its shapes."""
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        from bench_heuristic_shapes import GEN, SHAPES
    finally:
        sys.path.pop(0)
    gen = {}
    exec(GEN, gen)
    return gen["make"], SHAPES


def run_driver(name, texts, tmp_path, *args):
    """Runs native driver `name` on `texts` (NUL-separated in a file) and returns its output;
    a driver that reports a disagreement exits non-zero, which fails the test."""
    path = tmp_path / "texts"
    path.write_bytes(b"\0".join(t.encode("utf-8", "surrogatepass") for t in texts))
    exe = native_build.target(name)
    done = subprocess.run([str(exe), str(path), *map(str, args)], capture_output=True, text=True, errors="replace")
    assert done.returncode == 0, (done.stdout + done.stderr)[:4000]
    return done.stdout
