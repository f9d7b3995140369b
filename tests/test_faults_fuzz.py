"""A short run of every fuzz target (fuzz/run.py), so CI sees a mismatch or crash.
`python fuzz/run.py --seconds 60` runs them longer."""

import os
import subprocess
import sys

import pytest

import zelq

pytest.importorskip("atheris")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
pytestmark = pytest.mark.slow

SECONDS = os.environ.get("ZELQ_FUZZ_SECONDS", "4")


@pytest.mark.parametrize("target", ["binding", "coordinator", "sieve", "guards", "chain"])
def test_fuzz_target_short_run(target, tmp_path):
    env = dict(os.environ)
    # The targets import the zelq under test from where this test imported it.
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(zelq.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package_parent, env.get("PYTHONPATH")) if p)
    p = subprocess.run([sys.executable, os.path.join(ROOT, "fuzz", "run.py"), "--seconds", SECONDS,
                        "--artifacts", str(tmp_path), target],
                       capture_output=True, text=True, env=env, timeout=300)
    assert p.returncode == 0, p.stdout + p.stderr
    status = p.stdout.splitlines()[1].split()
    assert status[1] == "ok" and int(status[2]) > 0, p.stdout
