"""The module zelq.modules.intent_sieve as the host sees it: its namespace, the
documentation texts, the method objects, and the class statement with a base."""

import inspect
import json
import logging
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import zelq.modules.intent_sieve as module
from zelq.core.interfaces import SecurityModule
from zelq.modules.intent_sieve import IntentSieve

SRC = pathlib.Path(module.__file__).resolve().parent.parent.parent
SOURCE = "zelq/modules/intent_sieve"

MODULE_DOC = (
    "\nzelq.modules.intent_sieve\n~~~~~~~~~~~~~~~~~~~~~~~~~\n\n"
    "The AI Defense Layer.\n"
    "Leverages local Small Language Models (SLM) via ONNX Runtime to perform\n"
    "semantic analysis of input prompts, detecting intent-based attacks that\n"
    "bypass heuristic regex filters.\n"
)
CLASS_DOC = (
    "\n    Semantic Analysis Guard using ONNX Runtime.\n    \n    Attributes:\n"
    "        threshold (float): Confidence score above which an input is blocked (0.0 - 1.0).\n    "
)
LOAD_DOC = (
    "\n        Loads the ONNX model. \n"
    "        Fail-Safe: If libraries are missing or file is absent (common in lightweight installs),\n"
    + " " * 19 + "it gracefully disables itself or enters Simulation Mode for demonstration.\n        "
)


def test_namespace():
    names = list(vars(module))
    assert names[names.index("__builtins__"):] == [
        "__builtins__", "os", "logging", "Any", "Optional", "Dict", "SecurityModule", "setup_logger",
        "logger", "IntentSieve", "__test__"]
    import typing
    assert (module.os, module.logging, module.Any, module.Optional, module.Dict) == (
        os, logging, typing.Any, typing.Optional, typing.Dict)
    assert module.__builtins__ is __import__("builtins")
    assert module.__test__ == {} and module.__name__ == "zelq.modules.intent_sieve"
    assert module.logger is logging.getLogger("zelq.modules.neural")
    assert module.__doc__ == MODULE_DOC


def test_class():
    assert IntentSieve.__bases__ == (SecurityModule,) and IntentSieve.__module__ == "intent_sieve"
    assert IntentSieve.__qualname__ == "IntentSieve" and IntentSieve.__doc__ == CLASS_DOC
    assert "__orig_bases__" not in vars(IntentSieve)
    own = [k for k in vars(IntentSieve) if k in {"__module__", "__doc__", "__init__", "_load_model", "scan"}]
    assert own == ["__module__", "__doc__", "__init__", "_load_model", "scan"]
    assert not IntentSieve.__abstractmethods__

    class Derived(IntentSieve):
        pass

    d = Derived("absent.onnx")
    d.extra = 1
    assert d.simulation_mode or not d.enabled


@pytest.mark.parametrize("name, line, defaults, annotations, doc, signature", [
    ("__init__", 31, ("guard_model.onnx", 0.7), {"model_path": "str", "threshold": "float"}, None,
     "(self, model_path: 'str' = 'guard_model.onnx', threshold: 'float' = 0.7)"),
    ("_load_model", 41, None, {"return": "None"}, LOAD_DOC, "(self) -> 'None'"),
    ("scan", 77, (None,), {"content": "Any", "metadata": "Optional[Dict[str, Any]]", "return": "Any"}, None,
     "(self, content: 'Any', metadata: 'Optional[Dict[str, Any]]' = None) -> 'Any'"),
])
def test_method_objects(name, line, defaults, annotations, doc, signature):
    f = vars(IntentSieve)[name]
    assert getattr(IntentSieve, name) is f
    assert (f.__name__, f.__qualname__, f.__module__) == (name, f"IntentSieve.{name}", "intent_sieve")
    assert f.__defaults__ == defaults and f.__kwdefaults__ is None
    assert f.__annotations__ == annotations and list(f.__annotations__) == list(annotations)
    assert f.__doc__ == doc and f.__globals__ is vars(module)
    code = f.__code__
    assert (code.co_filename, code.co_name, code.co_firstlineno) == (SOURCE, name, line)
    assert str(inspect.signature(f)) == signature
    sieve = IntentSieve.__new__(IntentSieve)
    bound = getattr(sieve, name)
    assert bound.__self__ is sieve and bound.__func__ is f


# ---------------------------------------------------------------- import-time statements

IMPORT = textwrap.dedent("""
    import json, sys, traceback
    import zelq.core.interfaces as interfaces
    import zelq.utils.logger as zlogger

    scenario = sys.argv[1]
    out = {}

    class Base:
        def scan(self, content, metadata=None):
            return content

    if scenario == "mro_entries":
        class Alias:
            def __mro_entries__(self, bases):
                out["mro_entries_got"] = [type(b).__name__ for b in bases]
                return (Base,)
        interfaces.SecurityModule = Alias()
    elif scenario == "mro_entries_list":
        class Alias:
            def __mro_entries__(self, bases):
                return [Base]
        interfaces.SecurityModule = Alias()
    elif scenario == "prepare":
        class Recording(dict):
            pass
        class Meta(type):
            @classmethod
            def __prepare__(mcls, name, bases):
                out["prepare"] = [name, [b.__name__ for b in bases]]
                return Recording()
            def __new__(mcls, name, bases, ns):
                out["namespace"] = [type(ns).__name__, list(ns)]
                return super().__new__(mcls, name, bases, dict(ns))
        interfaces.SecurityModule = Meta("Prepared", (), {})
    elif scenario == "conflict":
        class M1(type): pass
        class M2(type): pass
        class Two:
            def __mro_entries__(self, bases):
                return (M1("A", (), {}), M2("B", (), {}))
        interfaces.SecurityModule = Two()
    elif scenario == "missing_name":
        del interfaces.SecurityModule
    elif scenario == "logger_fails":
        def broken(name):
            raise RuntimeError("no logger for " + name)
        zlogger.setup_logger = broken
    elif scenario == "logger_once":
        calls = []
        real = zlogger.setup_logger
        def counting(name):
            calls.append(name)
            return real(name)
        zlogger.setup_logger = counting

    def attempt():
        try:
            import zelq.modules.intent_sieve as m
            return m
        except Exception as e:
            tb = traceback.extract_tb(e.__traceback__)
            out["error"] = [type(e).__name__, str(e)]
            out["entries"] = [[f.name, f.filename, f.lineno] for f in tb if f.filename.startswith("zelq/")]
            out["registered"] = "zelq.modules.intent_sieve" in sys.modules
            return None

    m = attempt()
    if m is not None:
        cls = m.IntentSieve
        out["bases"] = [b.__name__ for b in cls.__bases__]
        out["orig_bases"] = [type(b).__name__ for b in cls.__dict__.get("__orig_bases__", ())]
        out["metaclass"] = type(cls).__name__
    if scenario == "missing_name":
        interfaces.SecurityModule = Base
        m = attempt()
        out["retry"] = [b.__name__ for b in m.IntentSieve.__bases__]
    if scenario == "logger_once":
        del sys.modules["zelq.modules.intent_sieve"]
        again = attempt()
        out["same_module"] = again is m
        out["calls"] = calls
    print(json.dumps(out))
""")

METHODS = ["__module__", "__qualname__", "__doc__", "__init__", "_load_model", "scan"]
CONFLICT = ("metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass "
            "of the metaclasses of all its bases")
INIT23 = [["init intent_sieve", SOURCE, 23]]


@pytest.mark.parametrize("scenario, expected", [
    ("mro_entries", {"mro_entries_got": ["Alias"], "bases": ["Base"], "orig_bases": ["Alias"],
                     "metaclass": "type"}),
    ("mro_entries_list", {"error": ["TypeError", "__mro_entries__ must return a tuple"],
                          "entries": INIT23, "registered": False}),
    ("prepare", {"prepare": ["IntentSieve", ["Prepared"]], "namespace": ["Recording", METHODS],
                 "bases": ["Prepared"], "orig_bases": [], "metaclass": "Meta"}),
    ("conflict", {"error": ["TypeError", CONFLICT], "entries": INIT23, "registered": False}),
    ("missing_name", {"error": ["ImportError", "cannot import name SecurityModule"],
                      "entries": [["init intent_sieve", SOURCE, 17]], "registered": False,
                      "retry": ["Base"]}),
    ("logger_fails", {"error": ["RuntimeError", "no logger for zelq.modules.neural"],
                      "entries": [["init intent_sieve", SOURCE, 21]], "registered": False}),
    ("logger_once", {"bases": ["SecurityModule"], "orig_bases": [], "metaclass": "ABCMeta",
                     "same_module": True, "calls": ["zelq.modules.neural"]}),
])
def test_import_time_statements(scenario, expected):
    env = dict(os.environ, PYTHONPATH=str(SRC))
    done = subprocess.run([sys.executable, "-c", IMPORT, scenario], capture_output=True, text=True,
                          env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == expected
