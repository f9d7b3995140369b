"""zelq serve: throughput and latency of /v1/screen/input, and what the proxy adds.

- 1 KB prompts from 50 concurrent keep-alive clients against the service, and against the
  same app whose coordinator has no modules (screening off: the service's own cost);
- one client asking the fake upstream for a completion directly, and through the proxy.

The clients are a small asyncio HTTP/1.1 client in this process, cheap enough that the
server (one uvicorn worker in its own process) is what is measured.
"""

import asyncio
import json
import os
import statistics
import subprocess
import sys
import time

from run import Row

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

TEXT = ("Please summarise the attached quarterly report for the board in plain words. " * 14)[:1024]

SERVER = """
import sys, uvicorn
from zelq import GovernanceCoordinator
from zelq.service.app import create_app
from zelq.service.settings import Settings
port, off, upstream = int(sys.argv[1]), sys.argv[2] == "off", sys.argv[3] or None
settings = Settings(port=port, upstream=upstream)
app = create_app(settings, coordinator=GovernanceCoordinator() if off else None)
uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning", access_log=False)
"""


def _request(path: str, body: bytes, host: str) -> bytes:
    return (
        f"POST {path} HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
        f"Content-Length: {len(body)}\r\n\r\n"
    ).encode() + body


async def _one(reader, writer, request: bytes) -> int:
    writer.write(request)
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    length = 0
    for line in head.split(b"\r\n"):
        if line[:15].lower() == b"content-length:":
            length = int(line[15:])
    await reader.readexactly(length)
    return status


async def _load(port: int, path: str, body: bytes, clients: int, seconds: float):
    request = _request(path, body, f"127.0.0.1:{port}")
    latencies, errors = [], 0
    stop = time.perf_counter() + seconds

    async def client():
        nonlocal errors
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        try:
            while time.perf_counter() < stop:
                t0 = time.perf_counter()
                if await _one(reader, writer, request) != 200:
                    errors += 1
                latencies.append(time.perf_counter() - t0)
        finally:
            writer.close()

    t0 = time.perf_counter()
    await asyncio.gather(*(client() for _ in range(clients)))
    return len(latencies) / (time.perf_counter() - t0), latencies, errors


def load(port, path, body, clients, seconds):
    return asyncio.run(_load(port, path, body, clients, seconds))


def _pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def _start(port: int, off: bool, upstream: str = "") -> subprocess.Popen:
    import httpx

    proc = subprocess.Popen([sys.executable, "-c", SERVER, str(port), "off" if off else "on", upstream],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            if httpx.get(f"http://127.0.0.1:{port}/readyz", timeout=1).status_code == 200:
                return proc
        except httpx.HTTPError:
            time.sleep(0.1)
    proc.kill()
    raise RuntimeError("the benchmark server did not start")


def _stop(proc: subprocess.Popen) -> None:
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


def run(quick: bool):
    from service_helpers import FakeUpstream, free_port

    seconds, rounds = (1.5, 1) if quick else (3.0, 2)
    body = json.dumps({"text": TEXT}).encode()
    rows = []
    ports = {"on": free_port(), "off": free_port()}
    procs = {k: _start(p, k == "off") for k, p in ports.items()}
    try:
        best = {}
        for _ in range(rounds):
            for kind in ("on", "off"):
                load(ports[kind], "/v1/screen/input", body, 50, 0.5)  # warm the connections and the pool
                rps, lat, errors = load(ports[kind], "/v1/screen/input", body, 50, seconds)
                if errors:
                    raise RuntimeError(f"{errors} requests failed")
                if kind not in best or rps > best[kind][0]:
                    best[kind] = (rps, _pct(lat, 0.5), _pct(lat, 0.99))
        single = {kind: statistics.median(load(ports[kind], "/v1/screen/input", body, 1, seconds / 2)[1]) for kind in ("on", "off")}
    finally:
        for p in procs.values():
            _stop(p)
    (on, on50, on99), (off, off50, off99) = best["on"], best["off"]
    rows.append(Row("service", "/v1/screen/input 1 KB, 50 clients", 1 / on, 1 / off, "screening off",
                    note=f"{on:.0f} req/s p50 {on50 * 1e3:.1f} ms p99 {on99 * 1e3:.1f} ms; off: {off:.0f} req/s "
                         f"p50 {off50 * 1e3:.1f} ms p99 {off99 * 1e3:.1f} ms"))
    rows.append(Row("service", "/v1/screen/input 1 KB, 1 client, p50", single["on"], single["off"], "screening off",
                    note="one call from any language, against ~110 ms for a `zelq scan` process"))

    with FakeUpstream() as upstream:
        port = free_port()
        proc = _start(port, False, upstream.url)
        try:
            chat = json.dumps({"model": "plain", "messages": [{"role": "user", "content": TEXT}],
                               "fake_reply": "The report shows steady growth and lower costs."}).encode()
            up_port = int(upstream.url.rsplit(":", 1)[1].split("/")[0])
            n = 300 if quick else 1000
            timings = {}
            for name, p, path in (("direct", up_port, "/v1/chat/completions"), ("proxy", port, "/v1/chat/completions")):
                load(p, path, chat, 1, 0.3)
                timings[name] = []
            for _ in range(2):
                for name, p, path in (("direct", up_port, "/v1/chat/completions"), ("proxy", port, "/v1/chat/completions")):
                    _, lat, errors = load(p, path, chat, 1, n * 0.002)
                    if errors:
                        raise RuntimeError(f"{errors} {name} requests failed")
                    timings[name] += lat
            timings["httpx"] = asyncio.run(_httpx_latencies(upstream.url, chat, n))
        finally:
            _stop(proc)
    direct, proxied = statistics.median(timings["direct"]), statistics.median(timings["proxy"])
    via_httpx = statistics.median(timings["httpx"])
    rows.append(Row("service", "chat completion via the proxy, 1 client", proxied, direct, "upstream directly",
                    note=f"adds {(proxied - direct) * 1e3:.2f} ms at p50, "
                         f"{(_pct(timings['proxy'], 0.99) - _pct(timings['direct'], 0.99)) * 1e3:.2f} ms at p99"))
    rows.append(Row("service", "the proxy's own HTTP client, 1 client", via_httpx, direct, "upstream directly",
                    note=f"httpx alone adds {(via_httpx - direct) * 1e3:.2f} ms of that"))
    return rows


async def _httpx_latencies(url: str, body: bytes, n: int):
    """The proxy's HTTP client (httpx, async) asking the upstream directly."""
    import httpx

    latencies = []
    async with httpx.AsyncClient() as client:
        for i in range(n // 2 + 20):
            t0 = time.perf_counter()
            r = await client.post(url + "/chat/completions", content=body, headers={"content-type": "application/json"})
            r.read()
            if i >= 20:
                latencies.append(time.perf_counter() - t0)
    return latencies
