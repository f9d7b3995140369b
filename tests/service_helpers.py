"""A fake OpenAI-compatible upstream and a `zelq serve` process, for the service tests and bench.

The fake upstream takes its answer from the request itself (fields that the proxy forwards
unchanged): ``fake_reply`` (the text), ``fake_chunks`` (the texts of a streamed answer) and
``model`` choosing a behaviour: "plain" (default), "error-401", "error-500", "hang",
"hang-mid-stream", "slow" (a chunk every 0.1 s, for disconnects), "not-json", "drop".
Everything binds 127.0.0.1 and stops by itself: waits are bounded, servers are shut down.
"""

import contextlib
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time
from typing import Dict, Iterator, List, Optional

import httpx

HOLD_SECONDS = 5.0  # longest a "hang" answer waits


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def completion(text: str, model: str = "fake") -> dict:
    return {
        "id": "chatcmpl-fake",
        "object": "chat.completion",
        "created": 1700000000,
        "model": model,
        "choices": [{"index": 0, "message": {"role": "assistant", "content": text}, "logprobs": None, "finish_reason": "stop"}],
        "usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2},
    }


def chunk(content: Optional[str], finish: Optional[str] = None, role: Optional[str] = None) -> dict:
    delta: dict = {}
    if role:
        delta["role"] = role
    if content is not None:
        delta["content"] = content
    return {
        "id": "chatcmpl-fake",
        "object": "chat.completion.chunk",
        "created": 1700000000,
        "model": "fake",
        "choices": [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish}],
    }


class FakeUpstream:
    """A threaded HTTP server answering POST /v1/chat/completions; keeps what it received."""

    def __init__(self) -> None:
        self.requests: List[Dict] = []
        self.disconnected = threading.Event()
        self.stop = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def log_message(self, *args) -> None:
                pass

            def do_POST(self) -> None:
                length = int(self.headers.get("content-length") or 0)
                body = json.loads(self.rfile.read(length) or b"{}")
                owner.requests.append({"headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
                owner.answer(self, body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/v1"
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)

    def __enter__(self) -> "FakeUpstream":
        self.thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self.stop.set()
        self.server.shutdown()
        self.server.server_close()

    @staticmethod
    def _send(handler, status: int, body: bytes, kind: str = "application/json", extra: Optional[dict] = None) -> None:
        handler.send_response(status)
        handler.send_header("content-type", kind)
        handler.send_header("x-request-id", "req-fake")
        handler.send_header("set-cookie", "upstream=1")
        for name, value in (extra or {}).items():
            handler.send_header(name, value)
        handler.send_header("content-length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def answer(self, h, body: dict) -> None:
        model = body.get("model", "plain")
        if model == "hang":
            self.stop.wait(HOLD_SECONDS)
            return self._send(h, 200, json.dumps(completion("late")).encode())
        if model.startswith("error-"):
            status = int(model[6:])
            error = {"error": {"message": f"fake error {status}, ask admin@example.com", "type": "fake"}}
            return self._send(h, status, json.dumps(error).encode(), extra={"retry-after": "1"} if status == 429 else None)
        if model == "not-json":
            return self._send(h, 200, b"<html>", "text/html")
        if model == "drop":
            h.close_connection = True
            h.connection.shutdown(socket.SHUT_RDWR)
            return
        tool_args = body.get("fake_tool_args")  # argument fragments of one tool call
        if not body.get("stream"):
            answer = completion(body.get("fake_reply", "Hello."), model)
            if tool_args is not None:
                message = answer["choices"][0]["message"]
                message["content"] = None
                message["refusal"] = body.get("fake_refusal")
                message["tool_calls"] = [{"id": "call_1", "type": "function", "function": {"name": "send", "arguments": "".join(tool_args)}}]
            return self._send(h, 200, json.dumps(answer).encode())
        h.send_response(200)
        h.send_header("content-type", "text/event-stream")
        h.send_header("connection", "close")
        h.end_headers()
        h.close_connection = True
        texts = body.get("fake_chunks", ["Hel", "lo."])
        events = [chunk("", role="assistant")] + [chunk(t) for t in texts] + [chunk(None, finish="stop")]
        if tool_args is not None:
            calls = [chunk(None) for _ in tool_args]
            for i, (event, fragment) in enumerate(zip(calls, tool_args)):
                call = {"index": 0, "function": {"arguments": fragment}}
                if i == 0:
                    call.update({"id": "call_1", "type": "function"})
                    call["function"]["name"] = "send"
                event["choices"][0]["delta"]["tool_calls"] = [call]
            events = [chunk(None, role="assistant")] + calls + [chunk(None, finish="tool_calls")]
        if model == "slow":
            events = [chunk("", role="assistant")] + [chunk(f"word{i} ") for i in range(100)] + [chunk(None, finish="stop")]
        try:
            for i, event in enumerate(events):
                h.wfile.write(b"data: " + json.dumps(event).encode() + b"\n\n")
                h.wfile.flush()
                if model == "slow":
                    if self.stop.wait(0.1):
                        return
                if model == "hang-mid-stream" and i == 1:
                    self.stop.wait(HOLD_SECONDS)
                    return
            h.wfile.write(b"data: [DONE]\n\n")
            h.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.disconnected.set()


def child_env(**extra: str) -> dict:
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELQ_")}
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    env.update(extra)
    return env


class ZelqServer:
    """`python -m zelq serve` on a free port, its output in ``log_path``."""

    def __init__(self, *args: str, log_path: str, env: Optional[dict] = None, startup: float = 60.0) -> None:
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.log_path = log_path
        self.args = ["--port", str(self.port), *args]
        self.env = child_env(**(env or {}))
        self.startup = startup
        self.proc: Optional[subprocess.Popen] = None

    def __enter__(self) -> "ZelqServer":
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "zelq", "serve", *self.args],
            stdout=self._log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=self.env,
        )
        deadline = time.monotonic() + self.startup
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"zelq serve exited with {self.proc.returncode}:\n{self.log()}")
            with contextlib.suppress(httpx.HTTPError):
                if httpx.get(self.url + "/readyz", timeout=1.0).status_code == 200:
                    return self
            time.sleep(0.1)
        self.__exit__()
        raise RuntimeError(f"zelq serve did not become ready:\n{self.log()}")

    def __exit__(self, *exc) -> None:
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self._log.close()

    def log(self) -> str:
        with open(self.log_path, "rb") as fh:
            return fh.read().decode("utf-8", "replace")


@contextlib.contextmanager
def serving(*args: str, log_path: str, env: Optional[dict] = None) -> Iterator[ZelqServer]:
    with ZelqServer(*args, log_path=log_path, env=env) as server:
        yield server
