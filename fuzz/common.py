"""Set-up shared by the fuzz targets: import paths, quiet loggers and output, and a
small check helper that reports a mismatch as a crash with its inputs."""

import io
import logging
import os
import sys
import warnings

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for p in (os.path.join(ROOT, "tests"), os.path.join(ROOT, "fuzz")):
    if p not in sys.path:
        sys.path.insert(0, p)
try:
    import zelq  # noqa: F401 - installed or on PYTHONPATH
except ImportError:
    sys.path.insert(0, os.path.join(ROOT, "src"))


def quiet():
    """Loggers and the critical-failure line write nowhere; warnings are errors, so
    both sides of a comparison raise them alike."""
    for name in ("zelq", "zelq.audit", "zelq.coordinator", "zelq.modules.neural"):
        lg = logging.getLogger(name)
        lg.handlers[:] = [logging.NullHandler()]
        lg.propagate = False
    warnings.simplefilter("error")
    sys.stdout = io.StringIO()
    preload()


def preload():
    """Imports what a target's calls would import on first use (ONNX Runtime, LangChain),
    so that libFuzzer's per-input leak check under AddressSanitizer does not count
    the allocations those packages keep from their import."""
    for name in ("onnxruntime", "langchain_core.runnables", "langchain_core.messages"):
        try:
            __import__(name)
        except ImportError:
            pass


def reset_stdout():
    if sys.stdout.tell() > 1 << 20:
        sys.stdout.seek(0)
        sys.stdout.truncate()


class Mismatch(AssertionError):
    pass


def check(ok, what, **context):
    if not ok:
        lines = [what] + [f"  {k} = {v!r}"[:2000] for k, v in context.items()]
        raise Mismatch("\n".join(lines))


def optional(modname, clsname):
    """The class, or None when that module has not been built."""
    import importlib

    try:
        return getattr(importlib.import_module(modname), clsname)
    except ImportError:
        return None
