"""Event-loop lag of a real uvicorn app screening prompts with a 20 ms module.

    python bench/bench_aio.py [--requests 50] [--rounds 5]

Starts the app below in a uvicorn process once per mode, sends rounds of concurrent
requests from an httpx client and reads the worst lag the app's own loop saw (a task
that sleeps 1 ms and measures how late it wakes up). Modes:

- ``baseline``: the endpoint does no screening (the no-guard baseline);
- ``aio``: ``await zelq.aio.process_input(...)``;
- ``sync``: ``guard.process_input(...)`` called in the async endpoint (what not to do).

The figure to read is each mode's worst lag as a ratio of the baseline's, measured in
the same run (goal for ``aio``: within 2x).
"""

import argparse
import asyncio
import contextlib
import os
import socket
import subprocess
import sys
import time

MODES = ["baseline", "aio", "sync"]


# ---------------------------------------------------------------- the app


def make_app(mode: str):
    import logging

    from fastapi import FastAPI
    from pydantic import BaseModel

    import zelq.aio
    from zelq import GovernanceCoordinator

    logging.getLogger("zelq.audit").disabled = True

    class TwentyMs:
        refusal_message = "refused"

        def scan(self, content, metadata=None):
            time.sleep(0.020)
            return content

    guard = GovernanceCoordinator(timeout_ms=10_000)
    guard.register_input_guard(TwentyMs())
    worst = [0.0]

    async def monitor():
        while True:
            start = time.perf_counter()
            await asyncio.sleep(0.001)
            worst[0] = max(worst[0], time.perf_counter() - start - 0.001)

    @contextlib.asynccontextmanager
    async def lifespan(app):
        task = asyncio.create_task(monitor())
        yield
        task.cancel()

    app = FastAPI(lifespan=lifespan)

    class Prompt(BaseModel):
        message: str

    @app.get("/healthz")
    async def healthz():
        return {"ok": True}

    @app.get("/lag")
    async def lag():
        value, worst[0] = worst[0], 0.0
        return {"worst_lag_s": value}

    @app.post("/chat")
    async def chat(prompt: Prompt):
        if mode == "aio":
            text = await zelq.aio.process_input(prompt.message, guard=guard)
        elif mode == "sync":
            text = guard.process_input(prompt.message)
        else:
            text = prompt.message
        return {"text": text}

    return app


# ---------------------------------------------------------------- the driver


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def drive(base: str, requests: int, rounds: int):
    import httpx

    limits = httpx.Limits(max_connections=requests, max_keepalive_connections=requests)
    async with httpx.AsyncClient(base_url=base, limits=limits, timeout=60) as client:
        # One round first, so that no mode's figure includes starting its threads.
        await asyncio.gather(*[client.post("/chat", json={"message": "warm"}) for _ in range(requests)])
        await client.get("/lag")
        worst, elapsed = 0.0, []
        for _ in range(rounds):
            start = time.perf_counter()
            replies = await asyncio.gather(*[client.post("/chat", json={"message": f"question {i}"})
                                             for i in range(requests)])
            elapsed.append(time.perf_counter() - start)
            assert all(r.status_code == 200 for r in replies)
            worst = max(worst, (await client.get("/lag")).json()["worst_lag_s"])
        return worst, min(elapsed)


def measure(mode: str, requests: int, rounds: int):
    import httpx

    port = free_port()
    env = dict(os.environ)  # the same zelq as this process
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    server = subprocess.Popen([sys.executable, __file__, "--serve", mode, "--port", str(port)], env=env)
    base = f"http://127.0.0.1:{port}"
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                if httpx.get(base + "/healthz", timeout=1).status_code == 200:
                    break
            except httpx.TransportError:
                pass
            if server.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"the {mode} server did not start")
            time.sleep(0.1)
        return asyncio.run(drive(base, requests, rounds))
    finally:
        server.terminate()
        server.wait(timeout=10)


def fmt(seconds: float) -> str:
    return f"{seconds * 1e3:.2f} ms"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--requests", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--serve", choices=MODES, help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.serve:
        import uvicorn

        uvicorn.run(make_app(args.serve), host="127.0.0.1", port=args.port, log_level="warning")
        return 0

    results = {mode: measure(mode, args.requests, args.rounds) for mode in MODES}
    base_lag = results["baseline"][0]
    print(f"{args.requests} concurrent requests x {args.rounds} rounds, a 20 ms input module; "
          "worst event-loop lag in the app")
    print(f"| {'mode':<9} | {'worst lag':>10} | {'vs baseline':>11} | {'50 requests':>11} | goal |")
    print(f"|{'-' * 11}|{'-' * 12}|{'-' * 13}|{'-' * 13}|------|")
    for mode in MODES:
        lag, elapsed = results[mode]
        ratio = lag / base_lag if base_lag > 0 else float("inf")
        goal = ("ok" if ratio <= 2 else "MISS") + " <= 2x" if mode == "aio" else ""
        print(f"| {mode:<9} | {fmt(lag):>10} | {ratio:>10.2f}x | {fmt(elapsed):>11} | {goal} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
