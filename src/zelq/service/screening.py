"""Screening for the service: the coordinator it builds, verdicts, and each request's audit events.

A request's audit events are collected by one handler on ``zelq.audit`` that appends each
record to the list held by a context variable. The variable is set inside the worker thread
that screens for the request, and the coordinator writes its events on that same thread, so
requests screened at the same time never see each other's events. The records still reach
every other handler (the replica's audit log).
"""

import contextvars
import json
import logging
import threading
import time
from typing import Any

from zelq.core.coordinator import GovernanceCoordinator
from zelq.modules.heuristic import HeuristicGuard
from zelq.modules.shield import OutputShield
from zelq.utils.logger import AUDIT_LOGGER_NAME, log_audit, setup_logger

__all__ = [
    "SEMANTIC_REFUSAL",
    "ClassifierUnavailable",
    "build_coordinator",
    "events_of_this_request",
    "open_output_stream",
    "screen",
]

SEMANTIC_REFUSAL = "[BLOCKED_BY_AI] Request unsafe."
logger = setup_logger("zelq.service")

_request_events: contextvars.ContextVar[list[str] | None] = contextvars.ContextVar("zelq_request_events", default=None)


class _RequestEventsHandler(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.INFO)

    def emit(self, record: logging.LogRecord) -> None:
        sink = _request_events.get()
        if sink is not None:
            sink.append(record.getMessage())


_handler_lock = threading.Lock()
_handler: _RequestEventsHandler | None = None


def _install_handler() -> None:
    global _handler
    with _handler_lock:
        if _handler is None:
            _handler = _RequestEventsHandler()
            logging.getLogger(AUDIT_LOGGER_NAME).addHandler(_handler)


class events_of_this_request:
    """``with events_of_this_request() as events:`` collects the JSON texts of the audit
    events written in this context (this thread, this request) inside the block."""

    def __enter__(self) -> list[str]:
        _install_handler()
        self._events: list[str] = []
        self._token = _request_events.set(self._events)
        return self._events

    def __exit__(self, *exc: object) -> None:
        _request_events.reset(self._token)


class ClassifierUnavailable(RuntimeError):
    """``--classifier`` was asked for but the classifier module cannot be loaded."""


def load_classifier() -> Any:
    try:
        from zelq.modules.classifier import InjectionClassifier
    except ImportError as exc:
        raise ClassifierUnavailable(
            "--classifier needs zelq.modules.classifier (the ONNX injection classifier), "
            f"which cannot be imported here: {exc}. Install zelq with the classifier extra, or leave --classifier off."
        ) from None
    try:
        return InjectionClassifier()
    except Exception as exc:  # noqa: BLE001 (reported as a usage error with its text)
        raise ClassifierUnavailable(f"--classifier: the injection classifier could not be built: {exc}") from None


def build_coordinator(timeout_ms: int = 50, audit_mode: bool = False, classifier: bool = False) -> GovernanceCoordinator:
    """A coordinator with the modules of ``zelq.guard`` (and the classifier when asked)."""
    coordinator = GovernanceCoordinator(timeout_ms=timeout_ms, audit_mode=audit_mode)
    coordinator.register_input_guard(HeuristicGuard())
    coordinator.register_output_shield(OutputShield())
    if classifier:
        coordinator.register_intent_sieve(load_classifier())
    return coordinator


def _refusals(coordinator: GovernanceCoordinator) -> tuple[str | None, ...]:
    sieve = coordinator.intent_sieve
    return (
        getattr(coordinator.input_guard, "refusal_message", None),
        getattr(sieve, "refusal_message", SEMANTIC_REFUSAL) if sieve is not None else None,
    )


def verdict_of(coordinator: GovernanceCoordinator, text: str, result: str | None, stage: str) -> str:
    if result is None:
        return "refused"
    if result == text:
        return "pass"
    if stage == "input" and any(r and result == r for r in _refusals(coordinator)):
        return "refused"
    return "changed"


def screen(
    coordinator: GovernanceCoordinator, stage: str, text: str, metadata: dict[str, Any] | None = None
) -> tuple[str, str | None, list[dict[str, Any]]]:
    """Screen ``text`` as a prompt (``stage`` "input") or a response ("output").

    Blocks for up to the coordinator's time limit per stage: call it on a worker thread.
    Returns (verdict, screened text, the audit events this call wrote as mappings).
    """
    with events_of_this_request() as lines:
        if stage == "input":
            result = coordinator.process_input(text, metadata)
        else:
            result = coordinator.process_output(text, metadata)
    return verdict_of(coordinator, text, result, stage), result, [_parse(line) for line in lines]


def _parse(line: str) -> dict[str, Any]:
    try:
        value = json.loads(line)
    except ValueError:
        return {"event": "UNPARSED", "text": line}
    return value if isinstance(value, dict) else {"event": "UNPARSED", "text": line}


# --- a response screened as it streams ----------------------------------------------------


class _HeldBack:
    """Holds every chunk back and screens the whole text through the coordinator at close.

    Correct (the coordinator's limit, fail-open and audit events apply) but not incremental:
    the text reaches the client only when the answer ends.
    """

    incremental = False

    def __init__(self, coordinator: GovernanceCoordinator) -> None:
        self._coordinator = coordinator
        self._parts: list[str] = []

    def feed(self, chunk: str) -> str:
        self._parts.append(chunk)
        return ""

    def close(self) -> str:
        text = "".join(self._parts)
        self._parts.clear()
        if not text:
            return ""
        result = self._coordinator.process_output(text)
        return "" if result is None else result


class _PassedThrough:
    """Audit mode (or no shield): the chunks go out as they come; the whole text is screened
    at close so that its detections are recorded like those of any other response."""

    incremental = True

    def __init__(self, coordinator: GovernanceCoordinator) -> None:
        self._coordinator = coordinator
        self._parts: list[str] = []

    def feed(self, chunk: str) -> str:
        self._parts.append(chunk)
        return chunk

    def close(self) -> str:
        text = "".join(self._parts)
        self._parts.clear()
        if text:
            self._coordinator.process_output(text)  # audit mode returns the text itself
        return ""


class _ShieldStream:
    """The output shield's own streaming scanner, with the audit event that a whole
    response's screening would have written when it redacted something."""

    incremental = True

    def __init__(self, coordinator: GovernanceCoordinator, inner: Any, on_done: Any) -> None:
        self._inner = inner
        self._pending = ""  # fed but not yet given back, while nothing was redacted
        self._size = 0
        self._changed = False
        self._on_done = on_done
        self._started = time.perf_counter()

    def feed(self, chunk: str) -> str:
        out: str = self._inner.feed(chunk)
        self._note(chunk, out)
        return out

    def close(self) -> str:
        out: str = self._inner.close()
        self._note("", out)
        if self._pending:
            self._changed = True  # part of the text never came back
        if self._changed:
            log_audit(logger, "THREAT_DETECTED", {"module": "Output", "outcome": "BLOCKED", "size_bytes": self._size})
        if self._on_done is not None:
            self._on_done("changed" if self._changed else "pass", time.perf_counter() - self._started)
        return out

    def _note(self, chunk: str, out: str) -> None:
        # The output equals the input exactly when nothing was redacted; compare as we go,
        # by lengths and characters of what has gone in and come out so far.
        self._size += len(chunk.encode("utf-8", "surrogatepass"))
        if not self._changed:
            pending = self._pending + chunk
            if pending.startswith(out):
                self._pending = pending[len(out):]
            else:
                self._changed = True
                self._pending = ""


def open_output_stream(coordinator: GovernanceCoordinator, on_done: Any = None) -> Any:
    """An object with ``feed(chunk) -> str`` (text safe to send now) and ``close() -> str``
    (the rest) for one streamed response; what it returns, joined, is the screened response."""
    shield = coordinator.output_shield
    if coordinator.audit_mode or shield is None:
        return _PassedThrough(coordinator)  # nothing to hold back for
    opener = getattr(shield, "stream", None)
    if callable(opener):
        return _ShieldStream(coordinator, opener(), on_done)
    return _HeldBack(coordinator)
