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
"""

import contextlib
import datetime
import io
import json
import logging
import os
import threading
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


def log_audit(logger: logging.Logger, event: str, details: dict[str, Any]) -> None:
    """Emit one audit event as a JSON object through the ``zelq.audit`` logger."""
    if not _audit_logger.isEnabledFor(logging.INFO):
        return
    message = json.dumps(audit_record(logger, event, details), ensure_ascii=False, default=str)
    _audit_logger.info(message, extra={"zelq_event": event})


class _JsonLinesFileHandler(logging.FileHandler):
    """Appends each audit record's JSON text as one line; the file is owner-only."""

    def _open(self) -> io.TextIOWrapper:
        fd = os.open(self.baseFilename, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        return cast(io.TextIOWrapper, os.fdopen(fd, self.mode, encoding=self.encoding, errors=self.errors))

    def format(self, record: logging.LogRecord) -> str:
        return record.getMessage()


def add_audit_file(path: "os.PathLike[str] | str", level: int = logging.INFO) -> logging.Handler:
    """Append every audit event to ``path`` as JSON lines and return the handler.

    The file is created with owner-only permissions (0600). Remove the handler from
    ``logging.getLogger("zelq.audit")`` and close it to stop writing.
    """
    handler = _JsonLinesFileHandler(os.fspath(path), mode="a", encoding="utf-8", delay=False)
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
