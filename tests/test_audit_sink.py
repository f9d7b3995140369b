"""The audit sink (zelq.utils.logger) never changes a verdict and never leaks content:
failing handlers and a disabled logger are reported, detail texts are redacted and
capped, the audit file is written off the scan's thread and rotated owner-only, and
records carry their fields for JSON formatters and for `zelq report`."""

import io
import json
import logging
import logging.config
import os
import stat
import subprocess
import sys
import threading
import time

import pytest

from zelq import report
from zelq.core.coordinator import GovernanceCoordinator
from zelq.utils import logger as logger_module
from zelq.utils.logger import MAX_DETAIL_CHARS, add_audit_file, log_audit

AUDIT = logging.getLogger("zelq.audit")
SECRET_TEXT = "key AKIAZ7QW3RTY5UIO2PLM mail jane.doe@example.com card 4111 1111 1111 1111"


class Redacts:
    def scan(self, content, metadata):
        return "[redacted]"


class QuotesContent:
    """A module whose exception quotes the content, as careless code does."""

    def __init__(self, how):
        self.how = how

    def scan(self, content, metadata):
        if self.how == "repr":
            raise ValueError(f"bad {content!r}")
        raise KeyError(content)


class Lines(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def lines():
    handler = Lines()
    AUDIT.addHandler(handler)
    yield handler.records
    AUDIT.removeHandler(handler)


@pytest.fixture(autouse=True)
def fresh_notices(monkeypatch):
    monkeypatch.setattr(logger_module, "_noticed", set())


def test_failing_handler_is_reported_once_and_the_others_still_write(lines, capsys):
    class Broken(logging.Handler):
        def emit(self, record):
            raise RuntimeError("handler down")

    broken = Broken()
    AUDIT.addHandler(broken)
    try:
        c = GovernanceCoordinator(timeout_ms=2000)
        c.register_output_shield(Redacts())
        assert [c.process_output("reply") for _ in range(3)] == ["[redacted]"] * 3
    finally:
        AUDIT.removeHandler(broken)
    assert [r.zelq_event for r in lines] == ["THREAT_DETECTED"] * 3
    err = capsys.readouterr().err
    assert err.count("zelq: the audit handler <Broken (NOTSET)> failed (RuntimeError: handler down)") == 1


@pytest.mark.parametrize("how", ["repr", "key"])
def test_exception_text_that_quotes_content_is_redacted_and_capped(lines, how):
    c = GovernanceCoordinator(timeout_ms=2000)
    c.register_output_shield(QuotesContent(how))
    content = SECRET_TEXT + " " + "filler " * 10_000
    assert c.process_output(content) == content
    (record,) = lines
    error = record.zelq_audit["error"]
    for leaked in ("AKIAZ7QW3RTY5UIO2PLM", "jane.doe@example.com", "4111 1111 1111 1111"):
        assert leaked not in record.getMessage()
    assert "[REDACTED_AWS_ACCESS_KEY]" in error and "[REDACTED_EMAIL]" in error
    assert "[REDACTED_CREDIT_CARD]" in error
    assert len(error) < MAX_DETAIL_CHARS + 40 and error.endswith("more characters]")
    assert len(record.getMessage().encode()) < 1000


def test_written_events_keep_their_exact_text(lines):
    log_audit(logging.getLogger("zelq.coordinator"), "TIMEOUT",
              {"module": "InputNeural", "limit_sec": 0.05, "action": "FAIL_OPEN"})
    text = lines[0].getMessage()
    assert text.endswith('"event": "TIMEOUT", "logger": "zelq.coordinator", '
                         '"module": "InputNeural", "limit_sec": 0.05, "action": "FAIL_OPEN"}')
    assert json.loads(text) == lines[0].zelq_audit


def test_a_redaction_failure_withholds_the_value(lines, monkeypatch, capsys):
    class BrokenShield:
        def scan(self, content, metadata):
            raise MemoryError("no room")

    monkeypatch.setattr(logger_module, "_shield", BrokenShield())
    log_audit(logging.getLogger("zelq.coordinator"), "INTERNAL_MODULE_ERROR",
              {"module": "Output", "error": SECRET_TEXT, "action": "FAIL_OPEN"})
    assert lines[0].zelq_audit["error"] == f"[WITHHELD: {len(SECRET_TEXT)} characters that could not be screened]"
    assert "could not be screened" in capsys.readouterr().err


def test_sink_failure_itself_never_raises(monkeypatch, capsys):
    def broken(*args):
        raise TypeError("cannot build")

    monkeypatch.setattr(logger_module, "audit_record", broken)
    for _ in range(2):
        log_audit(logging.getLogger("zelq.coordinator"), "TIMEOUT", {"module": "Output"})
    assert capsys.readouterr().err.count("an audit event could not be recorded (TypeError: cannot build)") == 1


def test_disabled_audit_logger_is_reported_once_with_the_fix(capsys):
    loggers = [x for x in logging.root.manager.loggerDict.values() if isinstance(x, logging.Logger)]
    before = [x.disabled for x in loggers]
    logging.config.dictConfig({"version": 1})
    try:
        assert AUDIT.disabled
        for _ in range(3):
            log_audit(logging.getLogger("zelq.coordinator"), "TIMEOUT", {"module": "Output"})
    finally:
        for x, disabled in zip(loggers, before):
            x.disabled = disabled
    err = capsys.readouterr().err
    assert err.count("the audit logger 'zelq.audit' is disabled") == 1
    assert "disable_existing_loggers=False" in err


def test_json_formatter_gets_fields_and_report_reads_its_lines(tmp_path):
    jsonlogger = pytest.importorskip("pythonjsonlogger.json")
    stream = io.StringIO()
    handler = logging.StreamHandler(stream)
    handler.setFormatter(jsonlogger.JsonFormatter())
    AUDIT.addHandler(handler)
    try:
        c = GovernanceCoordinator(timeout_ms=2000)
        c.register_output_shield(Redacts())
        c.process_output("reply")
    finally:
        AUDIT.removeHandler(handler)
    line = json.loads(stream.getvalue())
    assert line["zelq_event"] == "THREAT_DETECTED"
    assert line["zelq_audit"]["outcome"] == "BLOCKED" and line["zelq_audit"]["module"] == "Output"
    # zelq report: the formatter's line, a line with only the message, and a plain one.
    only_message = json.dumps({"levelname": "INFO", "message": json.dumps(line["zelq_audit"])})
    path = tmp_path / "audit.jsonl"
    path.write_text("\n".join([json.dumps(line), only_message, json.dumps(line["zelq_audit"])]) + "\n")
    s = report.summarise(str(path)).as_dict()
    assert (s["events"], s["malformed_lines"]) == (3, 0)


def test_audit_file_is_written_off_the_scan_thread(tmp_path, monkeypatch):
    slow = threading.Event()
    real_emit = logger_module._JsonLinesFileHandler.emit

    def slow_emit(self, record):
        slow.wait(0.2)
        real_emit(self, record)

    monkeypatch.setattr(logger_module._JsonLinesFileHandler, "emit", slow_emit)
    path = tmp_path / "audit.jsonl"
    handler = add_audit_file(path)
    coordinator_logger = logging.getLogger("zelq.coordinator")
    try:
        start = time.monotonic()
        for n in range(10):
            log_audit(coordinator_logger, "TIMEOUT", {"module": "Output", "limit_sec": n})
        assert time.monotonic() - start < 0.5
    finally:
        AUDIT.removeHandler(handler)
        handler.close()  # writes what is queued
    written = [json.loads(x) for x in path.read_text().splitlines()]
    assert [e["limit_sec"] for e in written] == list(range(10))
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600


def test_rotated_audit_files_stay_owner_only(tmp_path):
    path = tmp_path / "audit.jsonl"
    handler = add_audit_file(path, max_bytes=400, backup_count=2)
    try:
        for n in range(30):
            log_audit(logging.getLogger("zelq.coordinator"), "TIMEOUT", {"module": "Output", "limit_sec": n})
    finally:
        AUDIT.removeHandler(handler)
        handler.close()
    files = sorted(p.name for p in tmp_path.iterdir())
    assert files == ["audit.jsonl", "audit.jsonl.1", "audit.jsonl.2"]
    for name in files:
        assert stat.S_IMODE(os.stat(tmp_path / name).st_mode) == 0o600


def test_queued_audit_lines_are_written_at_exit(tmp_path):
    path = tmp_path / "audit.jsonl"
    script = (
        "import logging, sys\n"
        "from zelq.utils.logger import add_audit_file, log_audit\n"
        f"add_audit_file({str(path)!r})\n"
        "for n in range(500):\n"
        "    log_audit(logging.getLogger('zelq.coordinator'), 'TIMEOUT', {'module': 'Output', 'limit_sec': n})\n"
        "sys.exit(0)\n"
    )
    subprocess.run([sys.executable, "-c", script], check=True, timeout=60)
    assert len(path.read_text().splitlines()) == 500


def test_audit_file_keeps_writing_in_a_forked_child(tmp_path):
    path = tmp_path / "audit.jsonl"
    handler = add_audit_file(path)
    coordinator_logger = logging.getLogger("zelq.coordinator")
    try:
        log_audit(coordinator_logger, "TIMEOUT", {"module": "Output", "limit_sec": 1})
        pid = os.fork()
        if pid == 0:
            try:
                log_audit(coordinator_logger, "TIMEOUT", {"module": "Output", "limit_sec": 2})
                logger_module._flush_audit_files()
            finally:
                os._exit(0)
        os.waitpid(pid, 0)
        log_audit(coordinator_logger, "TIMEOUT", {"module": "Output", "limit_sec": 3})
    finally:
        AUDIT.removeHandler(handler)
        handler.close()
    written = sorted(json.loads(x)["limit_sec"] for x in path.read_text().splitlines())
    assert written == [1, 2, 3]
