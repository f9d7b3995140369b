"""The output shield's number and address rules run on hand-written matchers
(src/engines/shield_numbers.cpp). A native driver requires an engine on the matchers and
one on the RE2 rules they stand for to agree on every finding, on every step of the
streaming interface (where a step stops, what it holds open, the phone budget it leaves),
and that both passes really run on the matchers: on generated texts full of digit groups,
separators, brackets, extensions, IBAN, card, SSN, phone and address shapes, and on the
benign responses."""

import subprocess
from pathlib import Path

import pytest

import native_build

pytestmark = pytest.mark.slow  # compiles the driver first

DATA = Path(__file__).parent / "data"


def run_check(*args):
    exe = native_build.target("shield_numbers_check")
    done = subprocess.run([str(exe), *args], capture_output=True, text=True, errors="replace")
    assert done.returncode == 0, (done.stdout + done.stderr)[:4000]
    return done.stdout.strip()


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_matchers_find_what_the_rules_find(seed):
    assert run_check(str(seed), "3000") == "3000 texts agree"


def test_matchers_agree_on_the_benign_responses(tmp_path):
    text = (DATA / "benign_responses.txt").read_text(encoding="utf-8")
    texts = text.splitlines() + [text]
    path = tmp_path / "texts"
    path.write_bytes(b"\0".join(t.encode() for t in texts))
    assert run_check("--file", str(path)) == f"{len(texts)} texts agree"
