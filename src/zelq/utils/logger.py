"""Logging and audit records for zelq.

``setup_logger`` hands out the standard :mod:`logging` logger of a name and follows
the library convention: the package attaches a ``NullHandler`` to its top logger and
never forces a handler on the application.

``log_audit`` records one security decision as one JSON object, emitted through
the dedicated audit logger ``zelq.audit`` at INFO level. Route audit records with any
standard handler on that logger, or call :func:`add_audit_file` to append them as
JSON lines to a file. A record holds a UTC timestamp, the event name, the name of
the logger that reported it and the event's details, in that order; callers never
put the screened text or the request metadata into the details.

The sink never changes a verdict: ``log_audit`` does not raise. A handler that fails
is reported once on standard error and the other handlers still get the event; a
disabled ``zelq.audit`` logger (``logging.config`` applied with its default
``disable_existing_loggers=True``) is reported once with the fix. Text values of the
details are passed through the output shield's redaction and capped at
``MAX_DETAIL_CHARS`` characters, so an exception text that quotes a secret is
recorded as ``[REDACTED_...]``. Each record also carries the event as attributes:
``zelq_event`` (the name) and ``zelq_audit`` (the mapping that the JSON text holds),
so JSON formatters get fields.
"""

import atexit
import contextlib
import datetime
import io
import json
import logging
import logging.handlers
import os
import queue
import sys
import threading
import weakref
from collections.abc import Iterator
from typing import Any, cast

__all__ = ["AUDIT_LOGGER_NAME", "add_audit_file", "audit_record", "log_audit", "setup_logger"]

AUDIT_LOGGER_NAME = "zelq.audit"

logging.getLogger("zelq").addHandler(logging.NullHandler())
_audit_logger = logging.getLogger(AUDIT_LOGGER_NAME)
# Audit events are INFO records; the logger passes them on to whatever handlers the
# application attaches (here or on an ancestor) without further level set-up.
_audit_logger.setLevel(logging.INFO)


def setup_logger(name: str) -> logging.Logger:
    """Return the standard logger ``name``; handlers are the application's choice."""
    return logging.getLogger(name)


def audit_record(logger: logging.Logger, event: str, details: dict[str, Any]) -> dict[str, Any]:
    """Build the mapping that :func:`log_audit` serialises, keys in their final order."""
    record: dict[str, Any] = {
        "timestamp": datetime.datetime.now(datetime.UTC).isoformat(timespec="microseconds"),
        "event": event,
        "logger": getattr(logger, "name", str(logger)),
    }
    for key, value in details.items():
        if key not in record:
            record[key] = value
    return record


MAX_DETAIL_CHARS = 500
# Only this much of a long text is screened: no more than MAX_DETAIL_CHARS of it is kept.
_SCREEN_CHARS = 20_000
# The coordinator's own labels and words, which hold nothing to redact.
_PLAIN_VALUES = frozenset({
    "InputHeuristic", "InputNeural", "Output", "BLOCKED", "AUDIT_ONLY", "FAIL_OPEN",
})

_notice_lock = threading.Lock()
_noticed: set[Any] = set()
_failed_handlers: "weakref.WeakSet[logging.Handler]" = weakref.WeakSet()
_shield_lock = threading.Lock()
_shield: Any = None


def _notice(key: Any, text: str) -> None:
    """Writes `text` to standard error the first time `key` is seen; never raises."""
    with _notice_lock:
        if key in _noticed:
            return
        _noticed.add(key)
    try:
        sys.stderr.write(text + "\n")
        sys.stderr.flush()
    except Exception:  # noqa: BLE001, S110 (a closed stderr must not fail the screening)
        pass


def _redactor() -> Any:
    global _shield
    if _shield is None:
        with _shield_lock:
            if _shield is None:
                from zelq.modules.shield import OutputShield

                _shield = OutputShield()
    return _shield


def use_redactor(shield: Any) -> None:
    """Makes `shield` (a default ``OutputShield``) the one that screens event details, if
    none is in use yet."""
    global _shield
    with _shield_lock:
        if _shield is None:
            _shield = shield


def _screened(value: str) -> str:
    """`value` with personal data and secrets redacted, capped at MAX_DETAIL_CHARS."""
    if value in _PLAIN_VALUES:
        return value
    try:
        text = _redactor().scan(value[:_SCREEN_CHARS], None)
        if type(text) is not str:
            raise TypeError(f"the output shield returned {type(text).__name__}")
    except Exception as exc:  # noqa: BLE001 (any failure withholds the value)
        _notice(("shield", type(exc)), "zelq: audit details could not be screened for secrets "
                f"({type(exc).__name__}); such values are recorded as withheld.")
        return f"[WITHHELD: {len(value)} characters that could not be screened]"
    if len(text) > MAX_DETAIL_CHARS:
        text = text[:MAX_DETAIL_CHARS] + f"... [{len(text) - MAX_DETAIL_CHARS} more characters]"
    return text


def _describe(exc: BaseException) -> str:
    return f"{type(exc).__name__}: {_screened(str(exc))[:200]}"


def _handler_failed(handler: logging.Handler, exc: Exception) -> None:
    try:
        with _notice_lock:
            if handler in _failed_handlers:
                return
            _failed_handlers.add(handler)
        sys.stderr.write(
            f"zelq: the audit handler {handler!r} failed ({_describe(exc)}); the events it "
            "did not write are lost, the screening goes on. Reported once per handler.\n")
        sys.stderr.flush()
    except Exception:  # noqa: BLE001, S110 (a closed stderr must not fail the screening)
        pass


def _call_handlers(audit: logging.Logger, record: logging.LogRecord) -> None:
    # The handler walk of Logger.callHandlers, with each handler on its own: one that
    # raises neither stops the others nor reaches the screening.
    node: logging.Logger | None = audit
    while node is not None:
        for handler in node.handlers:
            if record.levelno >= handler.level:
                try:
                    handler.handle(record)
                except Exception as exc:  # noqa: BLE001 (one handler must not stop the rest)
                    _handler_failed(handler, exc)
        if not node.propagate:
            break
        node = node.parent


def _emit(logger: logging.Logger, event: str, details: dict[str, Any]) -> None:
    audit = _audit_logger
    if audit.disabled:
        _notice("disabled", "zelq: the audit logger 'zelq.audit' is disabled, so audit events "
                "are dropped. A logging configuration applied after 'import zelq' disables it "
                "unless it keeps existing loggers: pass disable_existing_loggers=False to "
                "logging.config.dictConfig / fileConfig (or name 'zelq' in the configuration).")
        return
    if not audit.isEnabledFor(logging.INFO):
        return
    screened = {k: _screened(v) if type(v) is str else v for k, v in details.items()}
    fields = audit_record(logger, event, screened)
    message = json.dumps(fields, ensure_ascii=False, default=lambda o: _screened(str(o)))
    try:
        fn, lno, func, _ = audit.findCaller(False, 3)
    except ValueError:
        fn, lno, func = "(unknown file)", 0, "(unknown function)"
    record = audit.makeRecord(audit.name, logging.INFO, fn, lno, message, (), None, func,
                              {"zelq_event": event, "zelq_audit": fields})
    if audit.filter(record):
        _call_handlers(audit, record)


def log_audit(logger: logging.Logger, event: str, details: dict[str, Any]) -> None:
    """Emit one audit event as a JSON object through the ``zelq.audit`` logger.

    Never raises an ordinary exception: a failure is reported once on standard error.
    """
    try:
        _emit(logger, event, details)
    except Exception as exc:  # noqa: BLE001 (the sink never changes a verdict)
        _notice(("log_audit", type(exc)), f"zelq: an audit event could not be recorded "
                f"({_describe(exc)}); the screening goes on. Reported once per kind of failure.")


class _OwnerOnlyFiles:
    """Opens the log owner-only; a rotated file keeps that mode (it is renamed)."""

    baseFilename: str
    mode: str
    encoding: str | None
    errors: str | None

    def _open(self) -> io.TextIOWrapper:
        fd = os.open(self.baseFilename, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        return cast(io.TextIOWrapper, os.fdopen(fd, self.mode, encoding=self.encoding, errors=self.errors))

    def format(self, record: logging.LogRecord) -> str:
        return record.getMessage()


class _JsonLinesFileHandler(_OwnerOnlyFiles, logging.FileHandler):
    """Appends each audit record's JSON text as one line; the file is owner-only."""


class _RotatingJsonLinesFileHandler(_OwnerOnlyFiles, logging.handlers.RotatingFileHandler):
    """The same, rotated at a size; the rotated files stay owner-only."""


class _AuditFileQueue(logging.handlers.QueueHandler):
    """Hands records to a listener thread that writes the file, so that a slow disk
    never holds a scan. Closing it writes what is queued, then closes the file."""

    def __init__(self, target: logging.Handler) -> None:
        super().__init__(queue.SimpleQueue())
        self.target = target
        self.listener: logging.handlers.QueueListener | None = None
        self._listen()
        _open_queues.add(self)

    def _listen(self) -> None:
        self.listener = logging.handlers.QueueListener(self.queue, self.target, respect_handler_level=True)
        self.listener.start()

    def _after_fork_in_child(self) -> None:
        # The writing thread stayed with the parent: a fresh queue and thread here.
        if self.listener is not None:
            self.queue = queue.SimpleQueue()
            self._listen()

    def prepare(self, record: logging.LogRecord) -> logging.LogRecord:
        return record  # the message is final already; the record goes as it is

    def close(self) -> None:
        listener, self.listener = self.listener, None
        if listener is not None:
            listener.stop()
            self.target.close()
        _open_queues.discard(self)
        super().close()


_open_queues: "weakref.WeakSet[_AuditFileQueue]" = weakref.WeakSet()


def _restart_audit_files() -> None:
    for handler in list(_open_queues):
        try:
            handler._after_fork_in_child()
        except Exception as exc:  # noqa: BLE001 (reported; the child goes on)
            _notice(("fork", type(exc)), f"zelq: an audit file could not be reopened after fork "
                    f"({_describe(exc)}); its events in this process are lost.")


os.register_at_fork(after_in_child=_restart_audit_files)


@atexit.register
def _flush_audit_files() -> None:
    for handler in list(_open_queues):
        try:
            handler.close()
        except Exception:  # noqa: BLE001, S110 (one file must not keep the others unwritten)
            pass


def add_audit_file(path: "os.PathLike[str] | str", level: int = logging.INFO,
                   max_bytes: int = 0, backup_count: int = 0) -> logging.Handler:
    """Append every audit event to ``path`` as JSON lines and return the handler.

    The file is created with owner-only permissions (0600). A thread of its own writes
    it, so a slow disk never holds a scan; what is queued is written at exit, and when
    the handler is closed. With ``max_bytes``, the file is rotated at that size, keeping
    ``backup_count`` older files (``path.1`` ...), owner-only as well. Remove the handler
    from ``logging.getLogger("zelq.audit")`` and close it to stop writing.
    """
    target: logging.Handler
    if max_bytes > 0:
        target = _RotatingJsonLinesFileHandler(os.fspath(path), mode="a", maxBytes=max_bytes,
                                               backupCount=backup_count, encoding="utf-8")
    else:
        target = _JsonLinesFileHandler(os.fspath(path), mode="a", encoding="utf-8", delay=False)
    target.setLevel(level)
    handler = _AuditFileQueue(target)
    handler.setLevel(level)
    _audit_logger.addHandler(handler)
    if _audit_logger.level == logging.NOTSET or _audit_logger.level > level:
        _audit_logger.setLevel(level)
    return handler


# --- reading audit events back: one call's events, and a readable line for one ---------

__all__ += ["capture_audit", "format_event"]


class _ThreadListHandler(logging.Handler):
    """Keeps the messages that one thread logs."""

    def __init__(self, sink: list[str]) -> None:
        super().__init__(logging.INFO)
        self.sink = sink
        self.thread = threading.get_ident()

    def emit(self, record: logging.LogRecord) -> None:
        if record.thread == self.thread:
            self.sink.append(record.getMessage())


@contextlib.contextmanager
def capture_audit() -> Iterator[list[str]]:
    """Collect the JSON text of every audit event this thread writes inside the block.

    The coordinator writes a call's events on the calling thread, so events of calls
    made meanwhile on other threads are left out. The records still reach every other
    handler of ``zelq.audit`` (an audit file the application attached keeps them).
    """
    events: list[str] = []
    handler = _ThreadListHandler(events)
    audit_logger = logging.getLogger(AUDIT_LOGGER_NAME)
    audit_logger.addHandler(handler)
    try:
        yield events
    finally:
        audit_logger.removeHandler(handler)


_DETAIL_ORDER = {
    "THREAT_DETECTED": ("outcome", "size_bytes"),
    "TIMEOUT": ("limit_sec", "action"),
    "INTERNAL_MODULE_ERROR": ("error", "action"),
}
_RECORD_KEYS = ("timestamp", "event", "logger", "module")


def format_event(line: str) -> str:
    """One readable line for an audit record given as its JSON text."""
    try:
        record = json.loads(line)
    except ValueError:
        return "audit  " + line
    if not isinstance(record, dict):
        return "audit  " + line
    event = str(record.get("event", "?"))
    parts = ["audit", f"{event:<21}", f"{record.get('module', '-')!s:<14}"]
    keys = list(_DETAIL_ORDER.get(event, ()))
    keys += [k for k in record if k not in _RECORD_KEYS and k not in keys]
    for key in keys:
        if key in record:
            value = record[key]
            text = json.dumps(value, ensure_ascii=False) if isinstance(value, str) and key == "error" else str(value)
            parts.append(f"{key}={text}")
    return "  ".join(parts).rstrip()
