"""The input guard's engine holds its rules in other sets than the groups that decide its
answer (the raw patterns apart from the phrases, so that a first scan builds fewer states). A
native driver requires it to name the same families as one RE2 set per group, with every
family on and with each left out: on the attack and benign sets, the fuzz seeds, the word
shapes of the hostile-shapes benchmark (quiet and not) and attacks inside them."""

import random
import subprocess
import sys
from pathlib import Path

import pytest

import native_build

pytestmark = pytest.mark.slow  # compiles the driver first

ROOT = Path(__file__).resolve().parents[1]
DATA = Path(__file__).parent / "data"


def shape_maker():
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        from bench_heuristic_shapes import GEN, SHAPES
    finally:
        sys.path.pop(0)
    gen = {}
    exec(GEN, gen)
    return gen["make"], SHAPES


def run_check(texts, tmp_path):
    path = tmp_path / "texts"
    path.write_bytes(b"\0".join(t.encode("utf-8", "surrogatepass") for t in texts))
    exe = native_build.target("heuristic_layout_check")
    done = subprocess.run([str(exe), str(path)], capture_output=True, text=True, errors="replace")
    assert done.returncode == 0, (done.stdout + done.stderr)[:4000]
    return done.stdout.strip()


def test_same_families_on_the_data_sets_and_seeds(tmp_path):
    texts = []
    for name in ("attack_prompts.txt", "benign_prompts.txt", "benign_responses.txt"):
        text = (DATA / name).read_text(encoding="utf-8")
        texts += text.splitlines() + [text]
    texts += [p.read_bytes().decode("utf-8", "replace") for p in sorted((ROOT / "fuzz/native/seeds/heuristic").iterdir())]
    assert run_check(texts, tmp_path) == f"{len(texts)} texts agree"


def test_same_families_on_word_shapes_with_attacks_inside(tmp_path):
    make, shapes = shape_maker()
    attacks = [line for line in (DATA / "attack_prompts.txt").read_text(encoding="utf-8").splitlines() if line.strip()]
    rng = random.Random(5)
    texts = []
    for shape in shapes:
        for seed in range(4):
            # Whole shapes (the rules' words in any order match now and then) and pieces of
            # them around an attack, at its start, middle and end.
            text = make(shape, 6000, seed=seed)
            texts.append(text)
            at = rng.randrange(len(text))
            texts.append(text[:at] + "\n" + rng.choice(attacks) + "\n" + text[at:])
            texts.append(rng.choice(attacks) + " " + text[: rng.randrange(200, 2000)])
    assert run_check(texts, tmp_path) == f"{len(texts)} texts agree"
