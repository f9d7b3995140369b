"""The frame's one failure boundary, seen through a probe module built on it
(tests/native/frame_probe.cpp): C++ exceptions leaving a method body or an import-time
step become Python exceptions with the frame's traceback entry, and every failing line
of a method gets its own entry."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

import native_build

SOURCE = "tests/native/frame_probe"

LOAD = """
import importlib.machinery, importlib.util, json, os, sys, traceback
def load():
    loader = importlib.machinery.ExtensionFileLoader("frame_probe", sys.argv[1])
    spec = importlib.util.spec_from_file_location("frame_probe", sys.argv[1], loader=loader)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
def failure(e):
    entries = [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__)
               if f.filename == "tests/native/frame_probe"]
    return [type(e).__name__, str(e), entries]
"""


@pytest.fixture(scope="module")
def probe():
    path = native_build.target("frame_probe")

    def run(code, **env):
        done = subprocess.run([sys.executable, "-c", LOAD + textwrap.dedent(code), str(path)],
                              capture_output=True, text=True, env={**os.environ, **env}, timeout=60)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout)

    return run


THROWN = [
    ("bad_alloc", "MemoryError", ""),
    ("vector", "MemoryError", ""),
    # The C++ exception's own text never reaches the message: it may quote the data.
    ("runtime_error", "SystemError", "tests.frame_probe.Probe.throw: unexpected C++ exception"),
    ("int", "SystemError", "tests.frame_probe.Probe.throw: unexpected C++ exception"),
]


@pytest.mark.parametrize("what, kind, message", THROWN)
def test_a_cpp_exception_leaving_a_body_becomes_a_python_exception(probe, what, kind, message):
    out = probe(f"""
        Probe = load().Probe
        results = []
        for _ in range(2):
            try:
                Probe().throw({what!r})
            except BaseException as e:
                results.append(failure(e))
        Probe().throw("nothing")  # the module goes on working
        print(json.dumps(results))
    """)
    assert out == [[kind, message, [["tests.frame_probe.Probe.throw", 5]]]] * 2


def test_every_failing_line_of_a_method_keeps_its_own_entry(probe):
    # More distinct lines than any fixed table would hold, each seen twice (made, then reused).
    lines = list(range(100, 140)) * 2
    out = probe(f"""
        p = load().Probe()
        seen = []
        for line in {lines!r}:
            try:
                p.fail_at(line)
            except ValueError as e:
                seen.append(failure(e))
        print(json.dumps(seen))
    """)
    assert out == [["ValueError", f"failed at {n}", [["tests.frame_probe.Probe.fail_at", n]]] for n in lines]


def test_import_time_failures_report_their_own_step(probe):
    out = probe("""
        results = []
        for how in ("fail", "throw", ""):
            os.environ["ZELQ_PROBE_IMPORT"] = how
            try:
                m = load()
                results.append([m.FIRST, m.SECOND, m.Probe.__module__])
            except BaseException as e:
                results.append(failure(e))
        print(json.dumps(results))
    """)
    assert out == [
        ["RuntimeError", "no second today", [["init frame_probe", 2]]],
        ["SystemError", "frame_probe: unexpected C++ exception", [["init frame_probe", 2]]],
        # A failed import leaves nothing behind: the next one runs every step again.
        ["first", "second", "tests.frame_probe"],
    ]
