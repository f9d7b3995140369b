"""Builds the native test drivers of tests/native with CMake, once per test run."""

import contextlib
import fcntl
import functools
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
BUILD = ROOT / "build" / "native-checks"


@contextlib.contextmanager
def build_lock(build_dir):
    """Holds a lock on `build_dir` while it is built: test processes running side by side
    (pytest -n) would otherwise build into it at the same time."""
    build_dir.parent.mkdir(parents=True, exist_ok=True)
    with open(build_dir.parent / (build_dir.name + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


@functools.lru_cache(maxsize=None)
def _configured():
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    generator = ["-G", "Ninja"] if shutil.which("ninja") and not (BUILD / "Makefile").exists() else []
    with build_lock(BUILD):
        done = subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(BUILD), *generator, "-DZELQ_NATIVE_CHECKS=ON",
             f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
            capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return BUILD


@functools.lru_cache(maxsize=None)
def target(name):
    """Builds target `name` and returns the path of what it made."""
    build = _configured()
    with build_lock(build):
        done = subprocess.run(["cmake", "--build", str(build), "--target", name, "-j", str(min(4, os.cpu_count() or 1))],
                              capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    out = build / "tests" / "native"
    made = sorted(p for p in out.glob(f"{name}*") if p.is_file() and p.suffix in ("", ".so"))
    assert made, f"{name} built nothing in {out}"
    return made[0]
