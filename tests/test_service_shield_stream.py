"""The service with modules made for the test: an output shield that streams by itself (text
goes out as it is cleared, the redaction is recorded, a shield that breaks ends the answer
instead of leaking it), and a guard that hangs, which /readyz reports.

The service runs under uvicorn on a thread of this process, so that its coordinator can hold
shields made for the test."""

import contextlib
import json
import logging
import os
import sys
import threading
import time

import pytest

httpx = pytest.importorskip("httpx")
uvicorn = pytest.importorskip("uvicorn")
pytest.importorskip("fastapi")
pytest.importorskip("prometheus_client")

sys.path.insert(0, os.path.dirname(__file__))
from service_helpers import FakeUpstream, free_port  # noqa: E402
from test_service_stream import ShieldWithStream  # noqa: E402

from zelq import GovernanceCoordinator  # noqa: E402
from zelq.modules.heuristic import HeuristicGuard  # noqa: E402
from zelq.modules.shield import OutputShield  # noqa: E402
from zelq.service.app import create_app  # noqa: E402
from zelq.service.settings import Settings  # noqa: E402

CHUNKS = ["Hello there, ", "your key is AKIAZ7Q", "W3RTY5UIO2PLM, ", "bye now."]


class BreakingShield(ShieldWithStream):
    def stream(self):
        inner = super().stream()

        class Breaks:
            calls = 0

            def feed(self, chunk):
                Breaks.calls += 1
                if Breaks.calls == 2:
                    raise RuntimeError("stream scanner broke")
                return inner.feed(chunk)

            def close(self):
                return inner.close()

        return Breaks()


@contextlib.contextmanager
def service(shield, upstream, input_guard=None, timeout_ms=50):
    coordinator = GovernanceCoordinator(timeout_ms=timeout_ms)
    coordinator.register_input_guard(input_guard or HeuristicGuard())
    coordinator.register_output_shield(shield)
    port = free_port()
    app = create_app(Settings(port=port, upstream=None if upstream is None else upstream.url), coordinator=coordinator)
    server = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning", lifespan="on"))
    thread = threading.Thread(target=server.run, daemon=True)
    thread.start()
    deadline = time.monotonic() + 30
    while not server.started and time.monotonic() < deadline:
        time.sleep(0.02)
    try:
        yield f"http://127.0.0.1:{port}"
    finally:
        server.should_exit = True
        thread.join(10)


class Events(logging.Handler):
    def __init__(self):
        super().__init__(logging.INFO)
        self.records = []

    def emit(self, record):
        self.records.append(json.loads(record.getMessage()))


@pytest.fixture
def audit():
    handler = Events()
    logger = logging.getLogger("zelq.audit")
    logger.addHandler(handler)
    yield handler.records
    logger.removeHandler(handler)


def stream(url, chunks):
    payload = {"model": "plain", "stream": True, "fake_chunks": chunks, "messages": [{"role": "user", "content": "Hi"}]}
    r = httpx.post(url + "/v1/chat/completions", json=payload, timeout=15)
    events = [json.loads(line[6:]) for line in r.text.splitlines() if line.startswith("data: {")]
    return r, events


def test_text_goes_out_as_the_shield_clears_it(audit):
    with FakeUpstream() as upstream, service(ShieldWithStream(), upstream) as url:
        r, events = stream(url, CHUNKS)
        metrics = httpx.get(url + "/metrics").text
    contents = [e["choices"][0]["delta"].get("content") or "" for e in events]
    assert contents[1] == "Hello there, "  # sent before the rest of the answer was screened
    assert "".join(contents) == OutputShield().scan("".join(CHUNKS))
    assert "W3RTY5UIO2PLM" not in r.text
    assert [(e["event"], e["module"], e["outcome"]) for e in audit] == [("THREAT_DETECTED", "Output", "BLOCKED")]
    assert 'zelq_screened_total{stage="Output",verdict="changed"} 1.0' in metrics


def test_a_breaking_shield_cuts_the_answer_off(audit):
    with FakeUpstream() as upstream, service(BreakingShield(), upstream) as url:
        r, events = stream(url, CHUNKS)
    assert events[-1]["error"]["type"] == "screening_error"
    assert "AKIAZ7Q" not in r.text and "bye now" not in r.text
    assert "[DONE]" not in r.text
    assert [(e["event"], e["module"], e["error"]) for e in audit] == [("INTERNAL_MODULE_ERROR", "Output", "stream scanner broke")]


class Hangs:
    refusal_message = "No."

    def __init__(self):
        self.release = threading.Event()

    def scan(self, content, metadata=None):
        self.release.wait(2)
        return content


def test_readyz_reports_a_guard_that_fails_open(audit):
    guard = Hangs()
    try:
        with service(OutputShield(), None, input_guard=guard, timeout_ms=20) as url:
            r = httpx.get(url + "/readyz", timeout=10)
            assert httpx.get(url + "/healthz").status_code == 200
    finally:
        guard.release.set()
    assert r.status_code == 503
    assert r.json()["error"]["message"] == "the input screening failed open (TIMEOUT); it is not protecting"
    # The warm-up at start-up timed out too, and said so.
    assert {(e["event"], e["module"]) for e in audit} == {("TIMEOUT", "InputHeuristic")}
