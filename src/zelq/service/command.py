"""``zelq serve``: its options, and uvicorn started on the app factory.

Every option has a ``ZELQ_*`` environment variable (the option wins). The settings are
written back into the environment so that each of uvicorn's worker processes builds the
same app from it.
"""

import argparse
import dataclasses
import ipaddress
import os
import shutil
import signal
import sys
import tempfile
from typing import Any

from zelq.service.settings import ENV, Settings, SettingsError

__all__ = ["add_arguments", "run", "serve"]


def _env(name: str) -> str:
    return f" (env {ENV[name]})"


def add_arguments(parser: argparse.ArgumentParser) -> None:
    d = Settings()
    add = parser.add_argument
    add("--host", help=f"address to bind (default {d.host})" + _env("host"))
    add("--port", type=int, help=f"port to bind (default {d.port})" + _env("port"))
    add("--workers", type=int, help="worker processes, each with its own coordinator (default 1)" + _env("workers"))
    add("--timeout-ms", type=int, help=f"time limit per screening module in milliseconds (default {d.timeout_ms})" + _env("timeout_ms"))
    add("--audit-mode", action="store_const", const=True, help="record detections without changing or refusing anything" + _env("audit_mode"))
    add("--classifier", action="store_const", const=True, help="add the ONNX injection classifier (zelq.modules.classifier) to the prompt screening" + _env("classifier"))
    add("--upstream", metavar="URL", help="OpenAI-compatible API that /v1/chat/completions forwards to, e.g. https://api.example.com/v1" + _env("upstream"))
    add("--upstream-timeout", type=float, metavar="SECONDS", help=f"time to connect to the upstream and between two reads of its answer (default {d.upstream_timeout:g})" + _env("upstream_timeout"))
    add("--max-body", type=int, metavar="BYTES", help=f"largest request body accepted (default {d.max_body}, 1 MiB)" + _env("max_body"))
    add("--api-key", metavar="KEY", help="require this key in the X-Zelq-Key header (or Authorization: Bearer on /v1/screen/*); prefer the environment variable, which ps does not show" + _env("api_key"))
    add("--audit-log", metavar="FILE", help="append audit events to FILE as JSON lines instead of standard error" + _env("audit_log"))
    add("--access-log", action="store_const", const=True, help="log one line per request (method, path, status; never bodies or headers)" + _env("access_log"))
    add("--log-level", choices=("critical", "error", "warning", "info", "debug"), help="level of the server's own log (default info)" + _env("log_level"))


def settings_from(args: argparse.Namespace) -> Settings:
    overrides = {name: getattr(args, name, None) for name in ENV}
    return Settings.from_env(**overrides)


def serve(settings: Settings) -> int:
    """Run the service in the foreground until it is interrupted."""
    import uvicorn

    from zelq.service.screening import load_classifier

    if settings.classifier:
        load_classifier()  # fail now, with its message, rather than in every worker
    if settings.api_key is None and not _loopback(settings.host):
        sys.stderr.write(
            f"zelq serve: warning: listening on {settings.host} without an API key; anyone who can reach it "
            "can use the screening endpoints and the proxy (set ZELQ_API_KEY)\n"
        )
    scratch = None
    if settings.workers > 1 and settings.metrics_dir is None:
        scratch = tempfile.mkdtemp(prefix="zelq-metrics-")
        settings = dataclasses.replace(settings, metrics_dir=scratch)
    os.environ.update(settings.to_env())
    # uvicorn stops gracefully on SIGTERM and then raises the signal again into the handler
    # it found: make that handler end the command normally, so that the clean-up below runs.
    previous = signal.signal(signal.SIGTERM, _stopped)
    try:
        _run_uvicorn(uvicorn, settings)
    except _Stopped:
        pass
    finally:
        signal.signal(signal.SIGTERM, previous)
        if scratch is not None:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


class _Stopped(Exception):
    pass


def _stopped(signum: int, frame: Any) -> None:
    raise _Stopped()


def _run_uvicorn(uvicorn: Any, settings: Settings) -> None:
    uvicorn.run(
        "zelq.service.app:app_from_env",
        factory=True,
        host=settings.host,
        port=settings.port,
        workers=settings.workers,
        access_log=settings.access_log,
        log_level=settings.log_level,
        proxy_headers=False,
        server_header=False,
        timeout_graceful_shutdown=10,
    )


def _loopback(host: str) -> bool:
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def run(args: argparse.Namespace) -> int:
    from zelq.cli import UsageError
    from zelq.service.screening import ClassifierUnavailable

    try:
        settings = settings_from(args)
    except SettingsError as exc:
        raise UsageError(str(exc)) from None
    try:
        import fastapi  # noqa: F401
        import uvicorn  # noqa: F401
    except ImportError as exc:
        raise UsageError(f"zelq serve needs the serve extra: pip install \"zelq[serve]\" ({exc})") from None
    try:
        return serve(settings)
    except ClassifierUnavailable as exc:
        raise UsageError(str(exc)) from None
