"""The output shield's number and address rules run on hand-written matchers
(src/engines/shield_numbers.cpp). A native driver generates texts full of digit groups,
separators, brackets, extensions, IBAN, card, SSN, phone and address shapes, and requires
an engine on the matchers and one on the RE2 rules they stand for to agree on every
finding, on every step of the streaming interface (where a step stops, what it holds open,
the phone budget it leaves), and that both passes really run on the matchers."""

import subprocess

import pytest

import native_build

pytestmark = pytest.mark.slow  # compiles the driver first


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_matchers_find_what_the_rules_find(seed):
    exe = native_build.target("shield_numbers_check")
    done = subprocess.run([str(exe), str(seed), "3000"], capture_output=True, text=True, errors="replace")
    assert done.returncode == 0, (done.stdout + done.stderr)[:4000]
    assert done.stdout.strip() == "3000 texts agree"
