"""IntentSieve construction: the boundary, and the one-time choice between active,
simulation and disabled mode with its log message, on the real ONNX Runtime."""

import json
import logging
import os
import pathlib
import subprocess
import sys
import textwrap
import types

import pytest

from zelq.modules import intent_sieve as sieve_module
from zelq.modules.intent_sieve import IntentSieve

ort = pytest.importorskip("onnxruntime")
onnx = pytest.importorskip("onnx")

SRC = pathlib.Path(sieve_module.__file__).resolve().parent.parent.parent
DATA_DIR = os.path.join(os.path.dirname(os.path.dirname(sieve_module.__file__)), "data")
LOADED = "IntentSieve: AI Model Loaded Successfully via ONNX."
NO_RUNTIME = "IntentSieve: 'onnxruntime' not installed. AI protection disabled."


def missing(path):
    return f"IntentSieve: Model file missing at {path}. Entering SIMULATION MODE for demonstration."


def failed(text):
    return f"IntentSieve: Initialization Failed: {text}. AI protection disabled."


def mode(sieve):
    return sieve.enabled, sieve.simulation_mode, sieve.session


def sieve_entries(exc):
    """The traceback entries of the guard's methods, outermost first, as (name, line)."""
    entries, tb = [], exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == "zelq/modules/intent_sieve":
            entries.append((tb.tb_frame.f_code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries


@pytest.fixture
def messages(caplog):
    """The guard's log records as (level name, message)."""
    caplog.set_level(logging.DEBUG, logger="zelq.modules.neural")

    def recorded():
        return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "zelq.modules.neural"]

    return recorded


@pytest.fixture(scope="module")
def model_file(tmp_path_factory):
    """A small valid model: one Identity node."""
    from onnx import TensorProto, helper

    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])
    graph = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "identity", [x], [y])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    onnx.checker.check_model(model)
    path = tmp_path_factory.mktemp("model") / "tiny.onnx"
    onnx.save(model, str(path))
    return path


def test_no_model_is_shipped():
    assert not os.path.exists(os.path.join(DATA_DIR, "guard_model.onnx"))


def test_simulation_mode_without_model_file(messages):
    sieve = IntentSieve()
    assert vars(sieve) == {"model_path": "guard_model.onnx", "threshold": 0.7, "session": None,
                           "enabled": True, "simulation_mode": True}
    full_path = os.path.join(str(SRC / "zelq"), "data", "guard_model.onnx")
    assert messages() == [("WARNING", missing(full_path))]


def test_active_mode_with_a_valid_model(model_file, messages):
    sieve = IntentSieve(str(model_file))  # an absolute path replaces the data directory
    enabled, simulation, session = mode(sieve)
    assert (enabled, simulation) == (True, False)
    assert isinstance(session, ort.InferenceSession)
    assert [i.name for i in session.get_inputs()] == ["x"]
    assert messages() == [("INFO", LOADED)]


def test_relative_model_path_is_below_the_data_directory(model_file, messages):
    relative = os.path.relpath(model_file, DATA_DIR)
    assert not os.path.isabs(relative)
    sieve = IntentSieve(relative)
    assert sieve.enabled and not sieve.simulation_mode and sieve.session is not None
    IntentSieve(os.path.join("models", "guard.onnx"))
    assert messages() == [("INFO", LOADED),
                          ("WARNING", missing(os.path.join(DATA_DIR, "models", "guard.onnx")))]


def test_damaged_model_is_disabled_with_the_runtime_error(tmp_path, messages):
    bad = tmp_path / "damaged.onnx"
    bad.write_bytes(b"\x08\x07 this is not a model")
    with pytest.raises(Exception) as runtime_error:
        ort.InferenceSession(str(bad))
    sieve = IntentSieve(str(bad))
    assert mode(sieve) == (False, False, None)
    assert messages() == [("ERROR", failed(runtime_error.value))]
    assert str(runtime_error.value) in messages()[0][1]


def test_mode_is_settled_once_and_reloading_changes_what_the_steps_set(model_file, messages):
    sieve = IntentSieve("absent.onnx")
    sieve.model_path = str(model_file)
    assert mode(sieve)[:2] == (True, True)
    assert sieve._load_model() is None
    assert mode(sieve)[:2] == (True, False) and sieve.session is not None
    sieve.model_path = "absent.onnx"
    sieve._load_model()
    # The simulation branch leaves the session it finds.
    assert sieve.simulation_mode and sieve.session is not None
    assert [m[0] for m in messages()] == ["WARNING", "INFO", "WARNING"]


class FakeRuntime(types.ModuleType):
    """Stands in for onnxruntime in sys.modules; records how the session is opened."""

    def __init__(self, session_error=None):
        super().__init__("onnxruntime")
        self.calls = []
        self.session_error = session_error

    def InferenceSession(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.session_error is not None:
            raise self.session_error
        return "session object"


def test_session_opened_with_the_full_path_only(model_file, monkeypatch, messages):
    fake = FakeRuntime()
    monkeypatch.setitem(sys.modules, "onnxruntime", fake)
    sieve = IntentSieve(str(model_file), 0.5)
    assert fake.calls == [((str(model_file),), {})]
    assert mode(sieve) == (True, False, "session object")
    assert messages() == [("INFO", LOADED)]


@pytest.mark.parametrize("error, text", [
    (RuntimeError("cannot open"), "cannot open"),
    (ValueError(), ""),
    (ModuleNotFoundError("a provider library is missing"), None),  # an import error
])
def test_session_failures(model_file, monkeypatch, messages, error, text):
    monkeypatch.setitem(sys.modules, "onnxruntime", FakeRuntime(error))
    sieve = IntentSieve(str(model_file))
    assert mode(sieve) == (False, False, None)
    if text is None:
        assert messages() == [("WARNING", NO_RUNTIME)]
    else:
        assert messages() == [("ERROR", failed(text))]


def test_failing_path_helpers_are_initialisation_failures(monkeypatch, messages):
    def broken(path):
        raise OSError("no such directory")

    monkeypatch.setattr(os.path, "exists", broken)
    sieve = IntentSieve()
    assert mode(sieve) == (False, False, None)
    assert messages() == [("ERROR", failed("no such directory"))]


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit])
def test_interrupts_while_loading_propagate(model_file, monkeypatch, messages, exc):
    monkeypatch.setitem(sys.modules, "onnxruntime", FakeRuntime(exc()))
    with pytest.raises(exc) as info:
        IntentSieve(str(model_file))
    assert sieve_entries(info.value) == [("intent_sieve.IntentSieve.__init__", 39),
                                         ("intent_sieve.IntentSieve._load_model", 60)]
    assert messages() == []


def test_failing_message_in_the_error_branch_propagates(model_file, monkeypatch):
    class Unprintable(Exception):
        def __str__(self):
            raise LookupError("no text")

    monkeypatch.setitem(sys.modules, "onnxruntime", FakeRuntime(Unprintable()))
    with pytest.raises(LookupError) as info:
        IntentSieve(str(model_file))
    assert isinstance(info.value.__context__, Unprintable)


def test_constructor_calls_load_model_through_the_instance(messages):
    calls = []

    class Quiet(IntentSieve):
        def _load_model(self):
            calls.append(vars(self).copy())

    sieve = Quiet("x.onnx", 2)
    assert calls == [{"model_path": "x.onnx", "threshold": 2.0, "session": None,
                      "enabled": False, "simulation_mode": False}]
    assert mode(sieve) == (False, False, None) and messages() == []


class Half:
    def __float__(self):
        return 0.5


@pytest.mark.parametrize("threshold, stored", [(1, 1.0), (True, 1.0), (Half(), 0.5), (0.25, 0.25),
                                               (-3, -3.0), (float("inf"), float("inf"))])
def test_threshold_stored_as_a_plain_float(threshold, stored, messages):
    sieve = IntentSieve(threshold=threshold)
    assert type(sieve.threshold) is float and sieve.threshold == stored


class Text(str):
    pass


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((None,), {}, TypeError, "Argument 'model_path' has incorrect type (expected str, got NoneType)"),
    ((Text("guard_model.onnx"),), {}, TypeError,
     "Argument 'model_path' has incorrect type (expected str, got Text). This boundary refuses "
     "subclasses of built-in types, which is stricter than PEP 484."),
    ((b"guard_model.onnx",), {}, TypeError,
     "Argument 'model_path' has incorrect type (expected str, got bytes)"),
    (("m.onnx", "0.5"), {}, TypeError, "must be real number, not str"),
    # Conversions come before checks.
    ((None, "x"), {}, TypeError, "must be real number, not str"),
    ((), {"threshold": None}, TypeError, "must be real number, not NoneType"),
    ((), {"threshold": 1 << 2000}, OverflowError, "int too large to convert to float"),
    (("a", 0.5, "b"), {}, TypeError, "__init__() takes at most 3 positional arguments (4 given)"),
    (("a",), {"model_path": "b"}, TypeError, "__init__() got multiple values for keyword argument 'model_path'"),
    ((), {"path": "b"}, TypeError, "__init__() got an unexpected keyword argument 'path'"),
])
def test_boundary_refusals_set_and_log_nothing(args, kwargs, error, message, messages):
    sieve = IntentSieve.__new__(IntentSieve)
    with pytest.raises(error) as info:
        IntentSieve.__init__(sieve, *args, **kwargs)
    assert str(info.value) == message
    assert vars(sieve) == {} and messages() == []
    assert sieve_entries(info.value) == [("intent_sieve.IntentSieve.__init__", 31)]


def test_load_model_takes_only_the_instance(messages):
    sieve = IntentSieve()
    with pytest.raises(TypeError) as info:
        sieve._load_model(1)
    assert str(info.value) == "_load_model() takes exactly 1 positional argument (2 given)"


# ---------------------------------------------------------------- runtime blocked

BLOCKED = textwrap.dedent("""
    import json, logging, os.path, sys

    how, model_path = sys.argv[1], sys.argv[2]
    if how == "registry":
        sys.modules["onnxruntime"] = None
    else:
        class Broken:
            def find_spec(self, name, path=None, target=None):
                if name == "onnxruntime":
                    raise ImportError("DLL load failed while importing onnxruntime")
        sys.meta_path.insert(0, Broken())

    from zelq.modules.intent_sieve import IntentSieve

    records = []
    class Keep(logging.Handler):
        def emit(self, record):
            records.append([record.name, record.levelname, record.getMessage()])
    logging.getLogger().addHandler(Keep())
    logging.getLogger().setLevel(logging.DEBUG)

    touched = []
    for name in ("dirname", "join", "exists", "isfile", "abspath"):
        def spy(*args, _name=name, _real=getattr(os.path, name)):
            touched.append(_name)
            return _real(*args)
        setattr(os.path, name, spy)

    sieve = IntentSieve(*([model_path] if model_path else []))
    print(json.dumps({"records": records, "touched": touched,
                      "state": [sieve.enabled, sieve.simulation_mode, sieve.session]}))
""")


@pytest.mark.parametrize("how", ["registry", "finder"])
@pytest.mark.parametrize("model", ["default", "present"])
def test_runtime_not_importable(how, model, model_file):
    model_path = str(model_file) if model == "present" else ""
    env = dict(os.environ, PYTHONPATH=str(SRC))
    done = subprocess.run([sys.executable, "-c", BLOCKED, how, model_path], capture_output=True,
                          text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    assert out["records"] == [["zelq.modules.neural", "WARNING", NO_RUNTIME]]
    assert out["touched"] == []
    assert out["state"] == [False, False, None]
