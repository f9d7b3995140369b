"""The extension frame as the coordinator module shows it: binding and its messages,
method objects and introspection, traceback entries, and module initialisation."""

import inspect
import os
import shutil
import subprocess
import sys
import textwrap
import traceback
from pathlib import Path

import pytest

from zelq.core import coordinator as coordinator_module
from zelq.core.coordinator import GovernanceCoordinator as GC

SOURCE = "zelq/core/coordinator"
NOTE = ". This boundary refuses subclasses of built-in types, which is stricter than PEP 484."


class Text(str):
    pass


class Keyword(str):
    pass


def entries(tb):
    return [(e.name, e.filename, e.lineno) for e in traceback.extract_tb(tb) if e.filename == SOURCE]


@pytest.fixture(scope="module")
def c():
    return GC(2000)


BINDING_ERRORS = [
    (lambda c: GC(1, 2, 3), "__init__() takes at most 3 positional arguments (4 given)"),
    (lambda c: GC.__init__(), "__init__() takes at least 1 positional argument (0 given)"),
    (lambda c: c.process_input(), "process_input() takes at least 2 positional arguments (1 given)"),
    (lambda c: c.process_input("a", None, None),
     "process_input() takes at most 3 positional arguments (4 given)"),
    (lambda c: c.process_input(metadata=None),
     "process_input() takes at least 2 positional arguments (1 given)"),
    (lambda c: GC.process_input(content="x"),
     "process_input() takes at least 2 positional arguments (0 given)"),
    (lambda c: c.register_input_guard(),
     "register_input_guard() takes exactly 2 positional arguments (1 given)"),
    (lambda c: c._run_fail_safe(None, "x", None),
     "_run_fail_safe() takes exactly 5 positional arguments (4 given)"),
    (lambda c: c._run_fail_safe(None, "x", None, "l", 1),
     "_run_fail_safe() takes exactly 5 positional arguments (6 given)"),
    (lambda c: c._run_fail_safe(None, "x", context="l"),
     "_run_fail_safe() takes exactly 5 positional arguments (3 given)"),
    (lambda c: c.process_input("x", content="x"),
     "process_input() got multiple values for keyword argument 'content'"),
    (lambda c: c.process_input("x", self=c),
     "process_input() got multiple values for keyword argument 'self'"),
    (lambda c: c.process_input("x", text="x"),
     "process_input() got an unexpected keyword argument 'text'"),
    # the first offending keyword in the order given decides
    (lambda c: c.process_input("x", text=1, content=2),
     "process_input() got an unexpected keyword argument 'text'"),
    (lambda c: c.process_input("x", content=2, text=1),
     "process_input() got multiple values for keyword argument 'content'"),
    (lambda c: c.process_input(None),
     "Argument 'content' has incorrect type (expected str, got NoneType)"),
    (lambda c: c.process_input(Text("x")),
     "Argument 'content' has incorrect type (expected str, got Text)" + NOTE),
    (lambda c: c.process_input("x", []),
     "Argument 'metadata' has incorrect type (expected dict, got list)"),
    (lambda c: c.process_input("x", __import__("collections").OrderedDict()),
     "Argument 'metadata' has incorrect type (expected dict, got collections.OrderedDict)" + NOTE),
    (lambda c: c.process_output(b"x"),
     "Argument 'content' has incorrect type (expected str, got bytes)"),
    (lambda c: c._run_fail_safe(None, "x", None, Text("l")),
     "Argument 'context' has incorrect type (expected str, got Text)" + NOTE),
    # content is checked before metadata, in parameter order
    (lambda c: c._run_fail_safe(None, 1, [], 2),
     "Argument 'content' has incorrect type (expected str, got int)"),
    (lambda c: c._safe_scan(None, None, ()),
     "Argument 'metadata' has incorrect type (expected dict, got tuple)"),
    (lambda c: GC("50"), "Argument 'timeout_ms' has incorrect type (expected int, got str)"),
    (lambda c: GC([]), "Argument 'timeout_ms' has incorrect type (expected int, got list)"),
    (lambda c: c.process_input(**{1: 2}), "keywords must be strings"),
]


@pytest.mark.parametrize("call, message", BINDING_ERRORS)
def test_binding_errors(c, call, message):
    with pytest.raises(TypeError) as info:
        call(c)
    assert str(info.value) == message


def test_binding_error_has_one_entry_at_the_signature_line(c):
    with pytest.raises(TypeError) as info:
        c.process_input()
    assert entries(info.tb) == [("coordinator.GovernanceCoordinator.process_input", SOURCE, 66)]
    frame_entry = [e for e in traceback.extract_tb(info.tb) if e.filename == SOURCE][0]
    assert not frame_entry.line  # no source text


def test_refused_call_runs_nothing(c):
    guard = type("G", (), {"scan": lambda self, content, metadata: 1 / 0})()
    c.register_input_guard(guard)
    try:
        with pytest.raises(TypeError):
            c.process_input("x", [])
        with pytest.raises(TypeError):
            c.register_input_guard(None, None)
        assert c.input_guard is guard
    finally:
        c.register_input_guard(None)


def test_keywords_bind_by_name(c):
    assert c.process_input(content="k", metadata={}) == "k"
    assert GC.process_output(c, content="k") == "k"
    assert c.process_input(**{Keyword("content"): "k"}) == "k"
    x = GC(audit_mode=1, timeout_ms=7)
    assert (x.timeout_seconds, x.audit_mode) == (0.007, True)


def test_integer_conversion_uses_the_number_protocol():
    class Index:
        def __index__(self):
            return 30

    class Floaty:
        def __float__(self):
            return 2.0

    class Big(int):
        pass

    assert GC(Index()).timeout_seconds == 0.03
    assert GC(Big(20)).timeout_seconds == 0.02
    # a number with only a float conversion is a number, but int() refuses it
    with pytest.raises(TypeError, match="int\\(\\) argument must be"):
        GC(Floaty())


def test_descriptor_binding(c):
    assert type(GC.process_input).__name__ == "zelq_function"
    assert GC.__dict__["process_input"] is GC.process_input
    bound = c.process_input
    assert inspect.ismethod(bound) and bound.__self__ is c and bound.__func__ is GC.process_input
    assert GC.process_input(c, "x") == "x"


SIGNATURES = {
    "__init__": ("(self, timeout_ms: 'int' = 50, audit_mode: 'bool' = False)", 32, (50, False)),
    "register_input_guard": ("(self, guard: 'SecurityModule') -> 'None'", 54, None),
    "register_output_shield": ("(self, shield: 'SecurityModule') -> 'None'", 58, None),
    "register_intent_sieve": ("(self, guard: 'SecurityModule') -> 'None'", 62, None),
    "process_input": ("(self, content: 'str', metadata: 'Optional[Dict[str, Any]]' = None) -> 'str'",
                      66, (None,)),
    "process_output": ("(self, content: 'str', metadata: 'Optional[Dict[str, Any]]' = None) -> 'str'",
                       99, (None,)),
    "_run_fail_safe": ("(self, module: 'Optional[SecurityModule]', content: 'str', "
                       "metadata: 'Optional[Dict[str, Any]]', context: 'str') -> 'str'", 112, None),
    "_safe_scan": ("(self, module: 'SecurityModule', content: 'Any', "
                   "metadata: 'Optional[Dict[str, Any]]') -> 'Any'", 175, None),
}


@pytest.mark.parametrize("name", SIGNATURES)
def test_method_objects(name):
    signature, line, defaults = SIGNATURES[name]
    f = GC.__dict__[name]
    assert str(inspect.signature(f)) == signature
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in inspect.signature(f).parameters.values())
    assert (f.__name__, f.__qualname__, f.__module__) == (name, f"GovernanceCoordinator.{name}",
                                                         "coordinator")
    assert f.__defaults__ == defaults and f.__kwdefaults__ is None
    assert f.__globals__ is vars(coordinator_module)
    code = f.__code__
    assert (code.co_filename, code.co_name, code.co_firstlineno) == (SOURCE, name, line)
    assert code.co_varnames[:code.co_argcount] == tuple(inspect.signature(f).parameters)


def test_annotations_in_order():
    assert list(GC._run_fail_safe.__annotations__.items()) == [
        ("module", "Optional[SecurityModule]"), ("content", "str"),
        ("metadata", "Optional[Dict[str, Any]]"), ("context", "str"), ("return", "str")]
    assert GC.__init__.__annotations__ == {"timeout_ms": "int", "audit_mode": "bool"}


DOCS = {
    None: "\nzelq.core.coordinator\n~~~~~~~~~~~~~~~~~~~~~\n\nThe Central Nervous System of ZELQ.\n"
          "Manages the orchestration of security modules, enforces timeouts,\n"
          "and guarantees Fail-Safe execution (Zero-Crash Policy).\n",
    "class": "\n    Coordinator orchestrates the security pipeline.\n    \n    Design Guarantees:\n"
             "    1. Fail-Safe: Internal errors in modules NEVER propagate to the host app.\n"
             "    2. Zero-Latency: Fallback to pass-through on timeout.\n"
             "    3. Observable: All security decisions are logged to JSON audit logs.\n    ",
    "register_input_guard": "Registers the primary heuristic input guard (Regex/Pattern).",
    "register_output_shield": "Registers the output protection shield (PII/Secret Redaction).",
    "register_intent_sieve": "Registers the semantic AI guard (ONNX/Deep Learning).",
    "__init__": "\n        Initialize the Governance Coordinator.\n\n        Args:\n"
                "            timeout_ms (int): Hard execution limit per module in milliseconds.\n"
                + " " * 30 + "Defaults to 50ms (aggressive real-time target).\n"
                "            audit_mode (bool): If True, detected threats are logged but NOT blocked.\n"
                + " " * 31 + "Useful for initial deployment and shadow testing.\n        ",
    "process_input": "\n        Public Entry Point: Scans input prompt for injections and malicious intent.\n\n"
                     "        Pipeline:\n            1. InputHeuristic (Regex/Fast)\n"
                     "            2. InputNeural (AI/Semantic) - *If enabled and heuristic passed*\n\n"
                     "        Args:\n            content (str): The user input prompt.\n"
                     "            metadata (dict): Context (user_id, session_id) for audit logging.\n\n"
                     "        Returns:\n"
                     "            str: Original content (if safe), Sanitized content, or Refusal Message.\n"
                     "        ",
    "process_output": "\n        Public Entry Point: Scans model output for PII leakage or Toxic content.\n\n"
                      "        Args:\n            content (str): The LLM response.\n"
                      "            metadata (dict): Context.\n\n        Returns:\n"
                      "            str: Redacted or Safe content.\n        ",
    "_run_fail_safe": "\n        Executes a security module within a Fail-Safe, Timed, and Audited context.\n\n"
                      "        Critical Logic:\n            - Catches ALL exceptions.\n"
                      "            - Enforces hard timeouts via ThreadPool.\n"
                      "            - Logs strict Audit Events to JSON.\n"
                      "            - Respects 'Audit Mode' (Pass-through if detection only).\n        ",
    "_safe_scan": "\n        Helper wrapper to run the scan inside the thread. \n"
                  "        Catches exceptions within the thread to avoid crashing the executor.\n        ",
}


@pytest.mark.parametrize("name", DOCS, ids=str)
def test_documentation_texts(name):
    obj = {None: coordinator_module, "class": GC}.get(name) or GC.__dict__[name]
    assert obj.__doc__ == DOCS[name]


def test_module_namespace_and_class():
    names = [n for n in vars(coordinator_module)
             if n not in ("__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__")]
    assert names == ["__builtins__", "concurrent", "logging", "Any", "Optional", "Dict",
                     "SecurityModule", "setup_logger", "log_audit", "logger",
                     "GovernanceCoordinator", "__test__"]
    import builtins
    import concurrent
    assert coordinator_module.__builtins__ is builtins
    assert coordinator_module.concurrent is concurrent
    assert coordinator_module.__test__ == {}
    assert coordinator_module.logger.name == "zelq.coordinator"
    assert coordinator_module.__name__ == "zelq.core.coordinator"
    assert GC.__module__ == "coordinator" and GC.__qualname__ == "GovernanceCoordinator"
    assert GC.__bases__ == (object,) and type(GC) is type
    assert [n for n in vars(GC) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "register_input_guard", "register_output_shield", "register_intent_sieve",
        "process_input", "process_output", "_run_fail_safe", "_safe_scan"]


def test_body_error_entries_one_per_method():
    class KI:
        def scan(self, content, metadata):
            raise KeyboardInterrupt

    c = GC(2000)
    c.register_output_shield(KI())
    with pytest.raises(KeyboardInterrupt) as info:
        c.process_output("x")
    assert [(n, line) for n, _, line in entries(info.tb)] == [
        ("coordinator.GovernanceCoordinator.process_output", 110),
        ("coordinator.GovernanceCoordinator._run_fail_safe", 129),
        # the worker's part of the same exception's traceback
        ("coordinator.GovernanceCoordinator._safe_scan", 181),
    ]
    with pytest.raises(ValueError) as info:
        c._safe_scan(type("M", (), {"scan": lambda s, a, b: int("x")})(), "x", None)
    assert [(n, line) for n, _, line in entries(info.tb)] == [
        ("coordinator.GovernanceCoordinator._safe_scan", 183)]


# ------------------------------------------------------------ process-wide behaviour

# Makes `zelq` importable as a bare package, so that the package root does not
# import the coordinator before the test has arranged its surroundings.
BARE_PACKAGE = """
import importlib.util, sys, types
_spec = importlib.util.find_spec("zelq")
_pkg = types.ModuleType("zelq")
_pkg.__path__ = list(_spec.submodule_search_locations)
sys.modules["zelq"] = _pkg
"""


def run_python(code, env=None, args=(), bare=True):
    source = (BARE_PACKAGE if bare else "") + textwrap.dedent(code)
    return subprocess.run([sys.executable, *args, "-c", source], capture_output=True,
                          text=True, env={**os.environ, **(env or {})}, timeout=120)


def test_reimport_and_reload_give_the_same_module():
    out = run_python("""
        import importlib, sys
        import zelq.utils.logger as lg
        calls = []
        real = lg.setup_logger
        lg.setup_logger = lambda name: calls.append(name) or real(name)
        import zelq.core.coordinator as first
        del sys.modules["zelq.core.coordinator"]
        import zelq.core.coordinator as second
        assert second is first
        assert importlib.reload(first) is first
        print(calls, first.GovernanceCoordinator is second.GovernanceCoordinator)
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "['zelq.coordinator'] True"


def test_second_interpreter_is_refused():
    out = run_python("""
        import _xxsubinterpreters as interpreters
        import zelq.core.coordinator
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import zelq.core.coordinator")
        except Exception as e:
            print(type(e).__name__, e)
    """)
    assert out.returncode == 0, out.stderr
    assert "Interpreter change detected - this module can only be loaded into one interpreter per process." in out.stdout


def test_failing_sibling_import_and_a_later_retry():
    out = run_python("""
        import sys, traceback, importlib.abc
        class Block(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path, target=None):
                if name == "zelq.utils.logger":
                    raise ImportError("logger unavailable")
        sys.meta_path.insert(0, Block())
        import zelq.core.interfaces
        try:
            import zelq.core.coordinator
        except ImportError as e:
            tb = [(f.name, f.filename, f.lineno) for f in traceback.extract_tb(e.__traceback__)
                  if f.filename.startswith("zelq/")]
            print(e, tb, "zelq.core.coordinator" in sys.modules)
        del sys.meta_path[0]
        import zelq.core.coordinator as m
        print(m.logger.name, m.GovernanceCoordinator().timeout_seconds)
    """)
    assert out.returncode == 0, out.stderr
    first, second = out.stdout.strip().splitlines()
    assert first == "logger unavailable [('init coordinator', 'zelq/core/coordinator', 17)] False"
    assert second == "zelq.coordinator 0.05"


def test_missing_name_in_sibling():
    out = run_python("""
        import sys, traceback, importlib.abc, importlib.util
        class Empty(importlib.abc.MetaPathFinder, importlib.abc.Loader):
            def find_spec(self, name, path, target=None):
                if name == "zelq.core.interfaces":
                    return importlib.util.spec_from_loader(name, self)
            def create_module(self, spec):
                return None
            def exec_module(self, module):
                pass
        sys.meta_path.insert(0, Empty())
        try:
            import zelq.core.coordinator
        except ImportError as e:
            print(e, [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__)
                      if f.filename.startswith("zelq/")])
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "cannot import name SecurityModule [('init coordinator', 16)]"


def test_raising_setup_logger_fails_at_line_20():
    out = run_python("""
        import sys, traceback
        import zelq.utils.logger as lg
        def boom(name):
            raise RuntimeError("no logging today")
        lg.setup_logger = boom
        try:
            import zelq.core.coordinator
        except RuntimeError as e:
            print(e, [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__)
                      if f.filename.startswith("zelq/")])
    """)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "no logging today [('init coordinator', 20)]"


@pytest.fixture(scope="module")
def stamped_package(tmp_path_factory):
    """A copy of the package whose coordinator records build-time Python 3.12."""
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    root = Path(__file__).resolve().parents[1]
    build = tmp_path_factory.mktemp("build312")
    configure = subprocess.run(
        ["cmake", "-S", str(root), "-B", str(build), "-DZELQ_BUILD_PY_VERSION=3.12",
         f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release"],
        capture_output=True, text=True)
    assert configure.returncode == 0, configure.stderr
    built = subprocess.run(["cmake", "--build", str(build), "--target", "coordinator", "-j4"],
                           capture_output=True, text=True)
    assert built.returncode == 0, built.stdout + built.stderr
    import zelq
    pkg = tmp_path_factory.mktemp("pkg")
    shutil.copytree(Path(zelq.__file__).parent, pkg / "zelq",
                    ignore=shutil.ignore_patterns("coordinator*.so", "__pycache__"))
    so = next(build.rglob("coordinator*.so"))
    shutil.copy(so, pkg / "zelq" / "core" / so.name)
    return pkg


@pytest.mark.slow  # builds a coordinator of its own with CMake
def test_version_warning(stamped_package):
    code = """
        import sys, warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import zelq.core.coordinator
        print([(w.category.__name__, str(w.message)) for w in caught])
    """
    out = run_python(code, env={"PYTHONPATH": str(stamped_package)})
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == str([(
        "RuntimeWarning",
        "compile time Python version 3.12 of module 'coordinator' does not match runtime version 3.11")])
    strict = run_python("""
        import sys
        try:
            import zelq.core.coordinator
        except RuntimeWarning as e:
            print("refused", "zelq.core.coordinator" in sys.modules)
    """, env={"PYTHONPATH": str(stamped_package)}, args=["-W", "error::RuntimeWarning"])
    assert strict.returncode == 0, strict.stderr
    assert strict.stdout.strip() == "refused False"
