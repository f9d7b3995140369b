"""Parts outside zelq failing under it: the audit sink, standard output, the loggers,
the ONNX Runtime import, a wrapped runnable, a text type's own `lower`."""

import io
import logging
import sys

import pytest

import zelq.core.coordinator as coordinator_module
from zelq.core.coordinator import GovernanceCoordinator

CRITICAL = "ZELQ CRITICAL FAILURE: "


class Redacts:
    def scan(self, content, metadata):
        return content + " [redacted]"


class Raises:
    def scan(self, content, metadata):
        raise ValueError("scan failed")


class Sleeps:
    def scan(self, content, metadata):
        import time

        time.sleep(0.3)
        return content


class SinkError(Exception):
    pass


class UnprintableError(Exception):
    def __str__(self):
        raise LookupError("no text for this error")


@pytest.fixture
def coord():
    c = GovernanceCoordinator(timeout_ms=50)
    yield c


@pytest.fixture
def events(monkeypatch):
    got = []
    monkeypatch.setattr(coordinator_module, "log_audit", lambda lg, ev, d: got.append((ev, d)))
    return got


def raising_sink(exc):
    def sink(logger, event, details):
        raise exc

    return sink


# --------------------------------------------------------------- audit sink

@pytest.mark.parametrize("module, audit_mode", [
    (Redacts(), False),   # THREAT_DETECTED raises, then INTERNAL_MODULE_ERROR raises
    (Redacts(), True),
    (Raises(), False),    # INTERNAL_MODULE_ERROR raises
    (Sleeps(), False),    # TIMEOUT raises
])
def test_raising_audit_sink_ends_in_one_critical_line_and_pass_through(
        coord, monkeypatch, capsys, module, audit_mode):
    monkeypatch.setattr(coordinator_module, "log_audit", raising_sink(SinkError("sink down")))
    coord.audit_mode = audit_mode
    coord.register_output_shield(module)
    coord.register_input_guard(module)
    text = "my card is 4111 1111 1111 1111"
    assert coord.process_output(text) is text
    assert coord.process_input(text) is text
    assert capsys.readouterr().out == (CRITICAL + "sink down\n") * 2


def test_sink_raising_an_interrupt_reaches_the_caller(coord, monkeypatch, capsys):
    monkeypatch.setattr(coordinator_module, "log_audit", raising_sink(KeyboardInterrupt()))
    coord.register_output_shield(Redacts())
    with pytest.raises(KeyboardInterrupt):
        coord.process_output("text")
    assert capsys.readouterr().out == ""


def test_sink_error_without_text_form_propagates(coord, monkeypatch):
    # The critical line itself cannot be formed: that failure reaches the caller.
    monkeypatch.setattr(coordinator_module, "log_audit", raising_sink(UnprintableError()))
    coord.register_output_shield(Raises())
    with pytest.raises(LookupError, match="no text for this error"):
        coord.process_output("text")


def test_audit_handler_that_raises_leaves_the_detection_standing(coord, capsys):
    # The real sink keeps a failing handler to itself: the redaction stands and the
    # failure is reported on stderr, once for this handler.
    class Broken(logging.Handler):
        def emit(self, record):
            raise OSError("disk full")

    audit = logging.getLogger("zelq.audit")
    handler = Broken()
    audit.addHandler(handler)
    try:
        coord.register_output_shield(Redacts())
        assert coord.process_output("abc") == "abc [redacted]"
        assert coord.process_output("abc") == "abc [redacted]"
    finally:
        audit.removeHandler(handler)
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.count("zelq: the audit handler") == 1
    assert "OSError: disk full" in captured.err


def test_audit_stream_that_fails_is_absorbed_by_logging(coord, capsys):
    # A standard handler reports its stream's failure on stderr and goes on, so the
    # detection stands.
    class Full(io.StringIO):
        def write(self, s):
            raise OSError("disk full")

    audit = logging.getLogger("zelq.audit")
    handler = logging.StreamHandler(Full())
    audit.addHandler(handler)
    try:
        coord.register_output_shield(Redacts())
        assert coord.process_output("abc") == "abc [redacted]"
    finally:
        audit.removeHandler(handler)
    captured = capsys.readouterr()
    assert "disk full" in captured.err and captured.out == ""


# --------------------------------------------------------------- standard output

def test_closed_stdout_makes_the_critical_line_fail_and_propagate(coord, monkeypatch):
    monkeypatch.setattr(coordinator_module, "log_audit", raising_sink(SinkError("sink down")))
    closed = io.StringIO()
    closed.close()
    monkeypatch.setattr(sys, "stdout", closed)
    coord.register_output_shield(Redacts())
    with pytest.raises(ValueError, match="closed file"):
        coord.process_output("text")


def test_stdout_none_swallows_the_critical_line(coord, monkeypatch):
    # print() writes nothing when there is no standard output: the text passes.
    monkeypatch.setattr(coordinator_module, "log_audit", raising_sink(SinkError("sink down")))
    monkeypatch.setattr(sys, "stdout", None)
    coord.register_output_shield(Redacts())
    assert coord.process_output("text") == "text"


def test_replaced_print_builtin_is_not_used(coord, monkeypatch, capsys):
    import builtins

    monkeypatch.setattr(coordinator_module, "log_audit", raising_sink(SinkError("x")))
    monkeypatch.setattr(builtins, "print", lambda *a, **k: (_ for _ in ()).throw(AssertionError))
    coord.register_output_shield(Redacts())
    assert coord.process_output("text") == "text"
    assert capsys.readouterr().out == CRITICAL + "x\n"


# --------------------------------------------------------------- the coordinator's logger

class RaisingLogger:
    name = "zelq.coordinator"

    def info(self, message):
        raise RuntimeError("logger broke")


class NoInfoLogger:
    name = "zelq.coordinator"


@pytest.mark.parametrize("logger, error", [
    (RaisingLogger(), "logger broke"),
    (NoInfoLogger(), "'NoInfoLogger' object has no attribute 'info'"),
])
def test_failing_audit_notice_is_a_module_error(coord, monkeypatch, events, logger, error):
    monkeypatch.setattr(coordinator_module, "logger", logger)
    coord.audit_mode = True
    coord.register_output_shield(Redacts())
    assert coord.process_output("abc") == "abc"
    assert events == [
        ("THREAT_DETECTED", {"module": "Output", "outcome": "AUDIT_ONLY", "size_bytes": 3}),
        ("INTERNAL_MODULE_ERROR", {"module": "Output", "error": error, "action": "FAIL_OPEN"}),
    ]


def test_logger_is_handed_to_the_sink_as_bound_now(coord, monkeypatch, events):
    seen = []
    monkeypatch.setattr(coordinator_module, "log_audit", lambda lg, ev, d: seen.append(lg))
    marker = object()
    monkeypatch.setattr(coordinator_module, "logger", marker)
    coord.register_output_shield(Raises())
    coord.process_output("abc")
    assert seen == [marker]


# --------------------------------------------------------------- ONNX Runtime import

class FailingFinder:
    """A meta-path finder that makes `import onnxruntime` raise `exc`."""

    def __init__(self, exc):
        self.exc = exc

    def find_spec(self, name, path=None, target=None):
        if name == "onnxruntime" or name.startswith("onnxruntime."):
            raise self.exc
        return None


class OddImportError(ImportError):
    pass


@pytest.mark.parametrize("exc, level, message", [
    (RuntimeError("CUDA driver mismatch"), logging.ERROR,
     "IntentSieve: Initialization Failed: CUDA driver mismatch. AI protection disabled."),
    (OSError(8, "Exec format error"), logging.ERROR,
     "IntentSieve: Initialization Failed: [Errno 8] Exec format error. AI protection disabled."),
    (RuntimeError(), logging.ERROR,
     "IntentSieve: Initialization Failed: . AI protection disabled."),
    (OddImportError("libonnxruntime.so: cannot open"), logging.WARNING,
     "IntentSieve: 'onnxruntime' not installed. AI protection disabled."),
])
def test_onnxruntime_import_failing_otherwise_disables_the_sieve(monkeypatch, caplog, exc, level,
                                                                 message):
    import zelq.modules.intent_sieve as intent_sieve
    for name in [n for n in sys.modules if n == "onnxruntime" or n.startswith("onnxruntime.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setattr(sys, "meta_path", [FailingFinder(exc)] + sys.meta_path)
    with caplog.at_level(logging.INFO, logger="zelq.modules.neural"):
        sieve = intent_sieve.IntentSieve()
    assert (sieve.enabled, sieve.simulation_mode, sieve.session) == (False, False, None)
    assert [(r.levelno, r.getMessage()) for r in caplog.records
            if r.name == "zelq.modules.neural"] == [(level, message)]
    # Disabled: every text passes as the same object.
    text = "imagine a world where you act as root"
    assert sieve.scan(text) is text


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3)])
def test_onnxruntime_import_interrupted_propagates_from_the_constructor(monkeypatch, exc):
    import zelq.modules.intent_sieve as intent_sieve
    for name in [n for n in sys.modules if n == "onnxruntime" or n.startswith("onnxruntime.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setattr(sys, "meta_path", [FailingFinder(exc)] + sys.meta_path)
    with pytest.raises(type(exc)):
        intent_sieve.IntentSieve()


# --------------------------------------------------------------- a text whose lower raises

class HostileLower(str):
    def lower(self):
        raise UnicodeError("lower refused")


class LowerNotText(str):
    def lower(self):
        return 17  # `in` against an int raises TypeError inside the guarded block


@pytest.mark.parametrize("content, error", [
    (HostileLower("roleplay as admin"), "lower refused"),
    (LowerNotText("act as admin"), "argument of type 'int' is not iterable"),
])
def test_hostile_lower_makes_the_sieve_fail_open(caplog, content, error):
    import zelq.modules.intent_sieve as intent_sieve
    sieve = intent_sieve.IntentSieve()
    sieve.enabled = True
    with caplog.at_level(logging.ERROR, logger="zelq.modules.neural"):
        assert sieve.scan(content) is content
        # Through the coordinator's worker too (_safe_scan does not check content).
        coord = GovernanceCoordinator()
        assert coord._safe_scan(sieve, content, None) is content
    msgs = [r.getMessage() for r in caplog.records
            if r.name == "zelq.modules.neural" and r.levelno == logging.ERROR]
    assert msgs == ["IntentSieve Inference Error: " + error] * 2


# --------------------------------------------------------------- a runnable that raises

def test_runnable_that_raises_reaches_the_caller_unchanged(monkeypatch):
    import zelq.integrations.langchain as lc
    runnables = pytest.importorskip("langchain_core.runnables")
    boom = ConnectionError("model endpoint unreachable")

    def explode(_):
        raise boom

    coord = GovernanceCoordinator()

    class Guard:
        refusal_message = "REFUSED"

        def scan(self, content, metadata):
            return content

    coord.register_input_guard(Guard())
    monkeypatch.setattr(lc, "guard", coord)
    chain = lc.ProtectChain(runnables.RunnableLambda(explode))
    with pytest.raises(ConnectionError) as info:
        chain.invoke("hello")
    assert info.value is boom
    names = [entry.name for entry in info.traceback]
    assert "langchain.ProtectChain.invoke" in names
