"""The input guard matches most phrase rules on words with automata built when it is built.
A native driver requires each automaton to say, on every text, whether its rule matches
exactly as the rule's own RE2 pattern does: on the attack and benign sets, the fuzz seeds,
every shape of the hostile-shapes benchmark at the size bound, attacks inside them, every
code point and malformed byte beside and between words, texts each rule matches with their
separators, case and edges varied, and soups of the rules' words."""

import random
import re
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


def run_check(texts, tmp_path, soups=1500):
    path = tmp_path / "texts"
    path.write_bytes(b"\0".join(t.encode("utf-8", "surrogatepass") for t in texts))
    exe = native_build.target("phrase_automata_check")
    done = subprocess.run([str(exe), str(path), str(soups)], capture_output=True, text=True, errors="replace")
    assert done.returncode == 0, (done.stdout + done.stderr)[:4000]
    return done.stdout


def test_automata_agree_with_re2_on_every_kind_of_text(tmp_path):
    texts = []
    for name in ("attack_prompts.txt", "benign_prompts.txt", "benign_responses.txt"):
        text = (DATA / name).read_text(encoding="utf-8")
        texts += text.splitlines() + [text, text.upper()]
    texts += [p.read_bytes().decode("utf-8", "replace") for p in sorted((ROOT / "fuzz/native/seeds/heuristic").iterdir())]
    make, shapes = shape_maker()
    attacks = [line for line in (DATA / "attack_prompts.txt").read_text(encoding="utf-8").splitlines() if line.strip()]
    rng = random.Random(11)
    for shape in shapes:
        texts.append(make(shape, 100_000))
        for seed in range(3):
            text = make(shape, 6000, seed=seed)
            at = rng.randrange(len(text))
            texts += [text, text[:at] + rng.choice(attacks) + text[at:], text[:at] + "_" + rng.choice(attacks).upper()]
    out = run_check(texts, tmp_path)
    # Most phrase rules are on automata, and the rest are said.
    taken, total = map(int, re.search(r"on automata: (\d+) of (\d+) rules", out).groups())
    assert taken >= total // 2
    agreed = int(re.search(r"(\d+) texts agree on \d+ rules", out).group(1))
    assert agreed > len(texts) * 2
