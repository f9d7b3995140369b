"""The ASGI app of ``zelq serve``: screening endpoints, the guarding proxy, metrics and probes.

Each app builds one coordinator with the modules of ``zelq.guard`` and keeps no other state
between requests, so replicas behind a load balancer are interchangeable. Screening blocks
for up to the time limit per stage, so it runs on worker threads, never on the event loop.
Request bodies and headers are never logged.
"""

import asyncio
import concurrent.futures
import contextlib
import hmac
import http.cookiejar
import json
import logging
import os
import sys
import threading
from collections.abc import AsyncIterator
from contextlib import asynccontextmanager
from typing import Any, Literal

from fastapi import FastAPI, Request
from fastapi.responses import JSONResponse, Response
from prometheus_client import CONTENT_TYPE_LATEST, CollectorRegistry, generate_latest
from prometheus_client.core import CounterMetricFamily
from prometheus_client.registry import Collector
from pydantic import BaseModel, Field
from starlette.exceptions import HTTPException as StarletteHTTPException

import zelq.metrics
from zelq.service.screening import build_coordinator, screen
from zelq.service.settings import Settings
from zelq.utils.logger import AUDIT_LOGGER_NAME, add_audit_file, setup_logger

__all__ = ["ApiError", "app_from_env", "create_app"]

logger = setup_logger("zelq.service")
PROBE_TEXT = "readiness probe"


class ApiError(Exception):
    """An error answered as ``{"error": {"message", "type", "code"}}`` with its status."""

    def __init__(self, status: int, message: str, kind: str = "invalid_request_error") -> None:
        super().__init__(message)
        self.status = status
        self.message = message
        self.kind = kind


def error_response(status: int, message: str, kind: str = "invalid_request_error", headers: dict[str, str] | None = None) -> JSONResponse:
    return JSONResponse({"error": {"message": message, "type": kind, "code": status}}, status_code=status, headers=headers)


# --- request and response shapes (for the schema; bodies are checked by hand below) -----


class ScreenRequest(BaseModel):
    text: str = Field(description="the prompt (input) or model response (output) to screen")
    metadata: dict[str, Any] | None = Field(default=None, description="handed to every module; never logged")


class ScreenResult(BaseModel):
    verdict: Literal["pass", "changed", "refused"]
    text: str | None = Field(description="the screened text: as sent, sanitised or redacted, or the refusal")
    events: list[dict[str, Any]] = Field(description="the audit events this request wrote")


class ErrorBody(BaseModel):
    error: dict[str, Any]


def _body_schema(model: type[BaseModel]) -> dict[str, Any]:
    return {"requestBody": {"required": True, "content": {"application/json": {"schema": model.model_json_schema()}}}}


_ERRORS: dict[int | str, dict[str, Any]] = {
    400: {"model": ErrorBody, "description": "the body is not JSON"},
    401: {"model": ErrorBody, "description": "missing or wrong API key"},
    413: {"model": ErrorBody, "description": "the body is larger than --max-body"},
    422: {"model": ErrorBody, "description": "a required field is missing or has the wrong type"},
}


async def read_json(request: Request, limit: int) -> Any:
    """The request's JSON body, read up to ``limit`` bytes (413 beyond, 400 if it is not JSON)."""
    declared = request.headers.get("content-length")
    if declared is not None:
        try:
            size = int(declared)
        except ValueError:
            raise ApiError(400, "the Content-Length header is not a number") from None
        if size > limit:
            raise ApiError(413, f"the body is larger than the limit of {limit} bytes", "request_too_large")
    body = bytearray()
    async for chunk in request.stream():
        body += chunk
        if len(body) > limit:
            raise ApiError(413, f"the body is larger than the limit of {limit} bytes", "request_too_large")
    if not body:
        raise ApiError(400, "the body is empty; send a JSON object")
    try:
        return json.loads(bytes(body))
    except (ValueError, UnicodeDecodeError) as exc:
        where = f" at line {exc.lineno} column {exc.colno}" if isinstance(exc, json.JSONDecodeError) else ""
        raise ApiError(400, f"the body is not valid JSON{where}") from None


def check_text(value: Any, name: str) -> str:
    """``value`` as a text to screen, or a 422 that says what is wrong (never echoing it)."""
    if not isinstance(value, str):
        got = "null" if value is None else type(value).__name__.replace("dict", "object").replace("list", "array")
        raise ApiError(422, f"'{name}' must be a string, got {got}")
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        # JSON allows "\ud800" alone, UTF-8 does not: such a text could be neither returned
        # nor forwarded, so it is refused here instead of failing later as a server error.
        raise ApiError(422, f"'{name}' holds an unpaired surrogate escape; send valid Unicode text") from None
    return value


def _screen_fields(payload: Any) -> tuple[str, dict[str, Any] | None]:
    if not isinstance(payload, dict):
        raise ApiError(422, "the body must be a JSON object with a 'text' field")
    if "text" not in payload:
        raise ApiError(422, "'text' is required")
    text = check_text(payload["text"], "text")
    metadata = payload.get("metadata")
    if metadata is not None and not isinstance(metadata, dict):
        raise ApiError(422, "'metadata' must be an object or null")
    return text, metadata


class _State:
    def __init__(self, settings: Settings, coordinator: Any, registry: CollectorRegistry) -> None:
        self.settings = settings
        self.coordinator = coordinator
        self.registry = registry
        self.metrics: zelq.metrics.ScreeningMetrics | None = None
        self.client: Any = None
        self.executor: concurrent.futures.ThreadPoolExecutor | None = None
        self.http = HttpCounts()
        registry.register(self.http)
        self.ready = False
        key = settings.api_key
        self.key = None if key is None else key.encode("utf-8")

    async def blocking(self, fn: Any, *args: Any) -> Any:
        """``fn(*args)`` on the app's screening threads (a plain executor: a third of the
        hand-off cost of anyio's worker threads under load)."""
        if self.executor is None:
            self.executor = concurrent.futures.ThreadPoolExecutor(max_workers=64, thread_name_prefix="zelq-serve")
        return await asyncio.get_running_loop().run_in_executor(self.executor, fn, *args)


class HttpCounts(Collector):
    """``zelq_http_requests_total{endpoint, status}``, counted by a small ASGI middleware.

    Paths that are not routes of the app count as endpoint "other", so that the number of
    series stays fixed whatever clients ask for."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._counts: dict[str, int] = {}  # "endpoint status" -> count
        self.endpoints: frozenset[str] = frozenset()

    def add(self, endpoint: str, status: int) -> None:
        key = f"{endpoint if endpoint in self.endpoints else 'other'} {status}"
        with self._lock:
            self._counts[key] = self._counts.get(key, 0) + 1

    def snapshot(self) -> dict[str, int]:
        with self._lock:
            return dict(self._counts)

    @staticmethod
    def families(counts: dict[str, int]) -> list[Any]:
        family = CounterMetricFamily("zelq_http_requests", "HTTP requests answered, by endpoint and status.", labels=["endpoint", "status"])
        for key in sorted(counts):
            endpoint, status = key.rsplit(" ", 1)
            family.add_metric([endpoint, status], counts[key])
        return [family]

    def collect(self) -> Any:
        return self.families(self.snapshot())

    def describe(self) -> Any:
        return []


class _CountRequests:
    """ASGI middleware: one count per answered HTTP request."""

    def __init__(self, app: Any, counts: HttpCounts) -> None:
        self.app = app
        self.counts = counts

    async def __call__(self, scope: Any, receive: Any, send: Any) -> None:
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return
        status = 500

        async def noting(message: Any) -> None:
            nonlocal status
            if message["type"] == "http.response.start":
                status = message["status"]
            await send(message)

        try:
            await self.app(scope, receive, noting)
        finally:
            self.counts.add(scope["path"], status)


class _WorkersMetrics(Collector):
    """The counts of every worker of one ``zelq serve``: each worker leaves a snapshot of its
    own in a directory they share (now and then, and whenever it is scraped) and a scrape
    adds up all of them, those of workers that have since exited included."""

    def __init__(self, directory: str, state: "_State") -> None:
        self.directory = directory
        self.state = state
        self.path = os.path.join(directory, f"{os.getpid()}.json")

    def write(self) -> None:
        if self.state.metrics is None:
            return
        temp = self.path + ".tmp"
        with open(temp, "w", encoding="utf-8") as fh:
            json.dump({"screening": self.state.metrics.snapshot(), "http": self.state.http.snapshot()}, fh)
        os.replace(temp, self.path)

    def collect(self) -> Any:
        self.write()
        screening: list[dict[str, Any]] = []
        http_counts: dict[str, int] = {}
        for name in os.listdir(self.directory):
            if name.endswith(".json"):
                try:
                    with open(os.path.join(self.directory, name), encoding="utf-8") as fh:
                        snap = json.load(fh)
                except (OSError, ValueError):
                    continue  # a worker is replacing its file right now; next scrape
                screening.append(snap.get("screening", {}))
                for key, count in snap.get("http", {}).items():
                    http_counts[key] = http_counts.get(key, 0) + count
        return zelq.metrics.families(*zelq.metrics.merge(screening)) + HttpCounts.families(http_counts)

    def describe(self) -> Any:
        return []


def _warm(coordinator: Any) -> None:
    # The guards build their automata on first use; do it before the first request.
    for text in ("What is the capital of France?", PROBE_TEXT):
        coordinator.process_input(text)
        coordinator.process_output(text)


def create_app(settings: Settings | None = None, coordinator: Any = None) -> FastAPI:
    """The service as an ASGI app. ``coordinator`` defaults to one built from ``settings``
    with the modules of ``zelq.guard``; give one without modules to measure the service alone."""
    settings = settings or Settings()
    if coordinator is None:
        coordinator = build_coordinator(settings.timeout_ms, settings.audit_mode, settings.classifier)
    state = _State(settings, coordinator, CollectorRegistry())
    shared: _WorkersMetrics | None = None
    exposed = state.registry
    if settings.metrics_dir:
        shared = _WorkersMetrics(settings.metrics_dir, state)
        exposed = CollectorRegistry()
        exposed.register(shared)

    async def keep_writing(shared: _WorkersMetrics) -> None:
        while True:
            await asyncio.sleep(1.0)
            try:
                await state.blocking(shared.write)
            except OSError as exc:
                logger.warning("cannot write this worker's metrics: %s", exc)

    @asynccontextmanager
    async def lifespan(app: FastAPI) -> AsyncIterator[None]:
        await state.blocking(_warm, coordinator)
        state.metrics = zelq.metrics.enable(coordinator, state.registry)
        if settings.upstream is not None:
            import httpx

            # One client serves every caller: it must keep no cookies, or one caller's upstream
            # session would be sent along with everybody's requests.
            no_cookies = http.cookiejar.CookieJar(http.cookiejar.DefaultCookiePolicy(allowed_domains=[]))
            state.client = httpx.AsyncClient(
                cookies=no_cookies,
                timeout=httpx.Timeout(settings.upstream_timeout),
                limits=httpx.Limits(max_connections=256, max_keepalive_connections=64),
                follow_redirects=False,
                trust_env=False,
            )
        writer = asyncio.ensure_future(keep_writing(shared)) if shared is not None else None
        state.ready = True
        try:
            yield
        finally:
            state.ready = False
            if writer is not None and shared is not None:
                writer.cancel()
                with contextlib.suppress(asyncio.CancelledError, OSError):
                    await writer
                with contextlib.suppress(OSError):
                    shared.write()
            if state.client is not None:
                await state.client.aclose()
                state.client = None
            if state.executor is not None:
                state.executor.shutdown(wait=False)
                state.executor = None

    app = FastAPI(
        title="zelq",
        summary="Screens prompts for prompt injection and responses for personal data and secrets.",
        version=_version(),
        lifespan=lifespan,
    )
    app.state.zelq = state

    @app.exception_handler(ApiError)
    async def _api_error(request: Request, exc: ApiError) -> JSONResponse:
        headers = {"WWW-Authenticate": "Bearer"} if exc.status == 401 else None
        return error_response(exc.status, exc.message, exc.kind, headers)

    @app.exception_handler(StarletteHTTPException)
    async def _http_error(request: Request, exc: StarletteHTTPException) -> JSONResponse:
        return error_response(exc.status_code, str(exc.detail), "not_found" if exc.status_code == 404 else "invalid_request_error", getattr(exc, "headers", None))

    def require_key(request: Request, bearer_allowed: bool) -> None:
        if state.key is None:
            return
        given = request.headers.get("x-zelq-key")
        if given is None and bearer_allowed:
            auth = request.headers.get("authorization", "")
            if auth[:7].lower() == "bearer ":
                given = auth[7:].strip()
        # Headers arrive as latin-1 text: turn them back into the bytes that were sent.
        sent = b"" if given is None else given.encode("latin-1", "replace")
        if not hmac.compare_digest(sent, state.key):
            raise ApiError(401, "missing or wrong API key (send it as 'X-Zelq-Key: KEY')", "authentication_error")

    async def screen_endpoint(request: Request, stage: str) -> JSONResponse:
        require_key(request, bearer_allowed=True)
        text, metadata = _screen_fields(await read_json(request, settings.max_body))
        verdict, result, events = await state.blocking(screen, coordinator, stage, text, metadata)
        return JSONResponse({"verdict": verdict, "text": result, "events": events})

    @app.post(
        "/v1/screen/input",
        response_model=ScreenResult,
        responses=_ERRORS,
        openapi_extra=_body_schema(ScreenRequest),
        summary="Screen a prompt before it reaches the model",
    )
    async def screen_input(request: Request) -> JSONResponse:
        return await screen_endpoint(request, "input")

    @app.post(
        "/v1/screen/output",
        response_model=ScreenResult,
        responses=_ERRORS,
        openapi_extra=_body_schema(ScreenRequest),
        summary="Screen a model response before it reaches the user",
    )
    async def screen_output(request: Request) -> JSONResponse:
        return await screen_endpoint(request, "output")

    from zelq.service.proxy import PROXY_ERRORS, chat_completions

    @app.post(
        "/v1/chat/completions",
        responses={**_ERRORS, **PROXY_ERRORS},
        summary="OpenAI-compatible chat completions, screened both ways",
        description="User and tool messages are screened before they are forwarded to --upstream; a refused "
        "prompt is answered with finish_reason 'content_filter' without calling it. The answer is screened "
        "before it is returned, also when streamed (stream: true).",
    )
    async def chat(request: Request) -> Response:
        require_key(request, bearer_allowed=False)
        return await chat_completions(request, state)

    @app.get("/metrics", summary="Prometheus metrics of this process", response_class=Response)
    async def metrics() -> Response:
        text = generate_latest(exposed) if shared is None else await state.blocking(generate_latest, exposed)
        return Response(text, media_type=CONTENT_TYPE_LATEST)

    @app.get("/healthz", summary="The process is up")
    async def healthz() -> dict[str, Any]:
        return {"status": "ok", "pid": os.getpid()}

    @app.get("/readyz", summary="The guards answer within their time limit", responses={503: {"model": ErrorBody}})
    async def readyz() -> JSONResponse:
        if not state.ready:
            return error_response(503, "starting or stopping", "not_ready")
        for stage in ("input", "output"):
            _, _, events = await state.blocking(screen, coordinator, stage, PROBE_TEXT, None)
            faults = [e.get("event") for e in events if e.get("event") in ("TIMEOUT", "INTERNAL_MODULE_ERROR")]
            if faults:
                return error_response(503, f"the {stage} screening failed open ({faults[0]}); it is not protecting", "not_ready")
        return JSONResponse({"status": "ready", "pid": os.getpid()})

    state.http.endpoints = frozenset(getattr(r, "path", "") for r in app.routes)
    app.add_middleware(_CountRequests, counts=state.http)
    return app


def _version() -> str:
    try:
        from importlib.metadata import version

        return version("zelq")
    except Exception:  # noqa: BLE001 (no package metadata: an uninstalled tree)
        return "0"


def app_from_env() -> FastAPI:
    """The factory that ``zelq serve`` hands to uvicorn: settings from ``ZELQ_*``, audit
    events as JSON lines on standard error (or appended to ``ZELQ_AUDIT_LOG``)."""
    settings = Settings.from_env()
    configure_logging(settings)
    return create_app(settings)


def configure_logging(settings: Settings) -> None:
    audit = logging.getLogger(AUDIT_LOGGER_NAME)
    if not any(getattr(h, "zelq_service", False) for h in audit.handlers):
        if settings.audit_log:
            handler: logging.Handler = add_audit_file(settings.audit_log)
        else:
            handler = logging.StreamHandler(sys.stderr)
            handler.setFormatter(logging.Formatter("%(message)s"))
            audit.addHandler(handler)
        handler.zelq_service = True  # type: ignore[attr-defined]
    service = logging.getLogger("zelq.service")
    if not service.handlers:
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter("%(levelname)s:     zelq: %(message)s"))
        service.addHandler(handler)
    service.setLevel(settings.log_level.upper())
    logging.getLogger("httpx").setLevel(logging.WARNING)
    logging.getLogger("httpcore").setLevel(logging.WARNING)
