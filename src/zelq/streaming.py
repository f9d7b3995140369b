"""A streamed model response screened by a coordinator's output stage.

``OutputStream(guard)`` runs the output shield's streaming form
(``OutputShield.stream()``) under the stage's rules: each chunk is redacted under the
coordinator's time limit on a worker thread (a small chunk of the built-in stream, whose
work is bounded, on the caller's), what comes out is final, and the decisions are
recorded as the coordinator records the output stage's:

- one ``THREAT_DETECTED`` event per stream that had a detection (module "Output",
  outcome "BLOCKED", or "AUDIT_ONLY" in audit mode, where every chunk passes unchanged);
- a chunk that raises, or that a worker takes longer than the limit on, fails the stream open: an
  ``INTERNAL_MODULE_ERROR`` or ``TIMEOUT`` event, then the text held so far and every
  later chunk pass unchanged.

An output shield without ``stream()`` is run on the whole response at ``close()``
through ``guard.process_output``: safe, but nothing is emitted before the end.
"""

import concurrent.futures
import os
import threading
from typing import Any

from zelq.core.pool import WorkerPool
from zelq.modules.shield import ShieldStream
from zelq.utils.logger import log_audit, setup_logger

__all__ = ["OutputStream"]

STAGE = "Output"
logger = setup_logger("zelq.coordinator")
# The built-in stream's work on a chunk this small is bounded (microseconds): it runs on the
# caller's thread. Larger chunks, and streams of other shields, run on a worker under the limit.
INLINE_CHARS = 4096

_pool: WorkerPool | None = None
_pool_lock = threading.Lock()


def _workers() -> WorkerPool:
    # zelq's own pool: a chunk that hangs neither holds up interpreter exit nor starves the
    # other streams, and a chunk whose wait ran out never runs later.
    global _pool
    with _pool_lock:
        if _pool is None:
            _pool = WorkerPool(thread_name_prefix="zelq-stream")
        return _pool


def _forget_pool_in_child() -> None:
    # A forked worker (gunicorn with preload) has none of the parent's threads.
    global _pool, _pool_lock
    _pool, _pool_lock = None, threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_pool_in_child)


def resolve_guard(guard: Any) -> Any:
    """``guard``, or the package's shared coordinator read now."""
    if guard is not None:
        return guard
    import zelq

    return zelq.guard


def _utf8_size(text: str) -> int:
    return len(text.encode("utf-8", "surrogatepass"))


class OutputStream:
    """One streamed response through ``guard``'s output stage (``zelq.guard`` when None)."""

    def __init__(self, guard: Any = None) -> None:
        self.guard = resolve_guard(guard)
        self.limit = self.guard.timeout_seconds
        self.audit = bool(self.guard.audit_mode)
        self._size = 0
        self._pending = ""  # received, not yet emitted: what failing open must still let out
        self._detections = 0
        self._stream: Any = None
        self._whole: list[str] | None = None
        self._open = False  # failed open: everything passes from here on
        self._closed = False
        self._reported = False
        shield = self.guard.output_shield
        if not shield:
            self._open = True
            return
        make = getattr(shield, "stream", None)
        if make is None:
            self._whole = []
            return
        try:
            self._stream = make()
        except Exception as exc:  # noqa: BLE001 (fails open with its event)
            self._fail(exc)

    # ------------------------------------------------------------ sync

    def feed(self, chunk: str) -> str:
        """The screened text of ``chunk`` that is final now (often empty)."""
        chunk = self._take(chunk)
        if self._open:
            return chunk
        if self._whole is not None:
            self._whole.append(chunk)
            return ""
        try:
            if self._inline(chunk):
                out = self._stream.feed(chunk)
            else:
                out = _workers().submit(self._stream.feed, chunk).result(timeout=self.limit)
        except Exception as exc:  # noqa: BLE001 (fails open with its event)
            return self._failed_with(exc, chunk)
        return self._fed(chunk, out)

    def close(self) -> str:
        """The rest of the screened response; records the stream's detection."""
        if self._closed:
            return ""
        self._closed = True
        if self._open:
            return self._end("")
        if self._whole is not None:
            text = "".join(self._whole)
            return self.guard.process_output(text) if text else ""
        try:
            out = _workers().submit(self._stream.close).result(timeout=self.limit)
        except Exception as exc:  # noqa: BLE001 (fails open with its event)
            return self._end(self._failed_with(exc, ""))
        return self._end(self._closed_with(out))

    def abandon(self) -> None:
        """The caller stopped reading: record what was detected; nothing more is emitted."""
        if not self._closed:
            self._closed = True
            self._report()

    # ------------------------------------------------------------ async

    async def afeed(self, chunk: str) -> str:
        """:meth:`feed` on a worker thread; the event loop keeps running."""
        import asyncio

        chunk = self._take(chunk)
        if self._open:
            return chunk
        if self._whole is not None:
            self._whole.append(chunk)
            return ""
        try:
            if self._inline(chunk):
                out = self._stream.feed(chunk)
            else:
                # The wait, bounded by the limit, runs off the loop; the scan runs on the pool.
                future = _workers().submit(self._stream.feed, chunk)
                out = await asyncio.to_thread(future.result, self.limit)
        except asyncio.CancelledError:
            raise
        except Exception as exc:  # noqa: BLE001 (fails open with its event)
            return self._failed_with(exc, chunk)
        return self._fed(chunk, out)

    async def aclose(self) -> str:
        """:meth:`close` on worker threads."""
        import asyncio

        if self._closed:
            return ""
        if self._open or self._stream is None:
            if self._whole is not None:
                self._closed = True
                text = "".join(self._whole)
                return await asyncio.to_thread(self.guard.process_output, text) if text else ""
            return self.close()
        self._closed = True
        try:
            future = _workers().submit(self._stream.close)
            out = await asyncio.to_thread(future.result, self.limit)
        except asyncio.CancelledError:
            raise
        except Exception as exc:  # noqa: BLE001 (fails open with its event)
            return self._end(self._failed_with(exc, ""))
        return self._end(self._closed_with(out))

    # ------------------------------------------------------------ steps

    def _inline(self, chunk: str) -> bool:
        return type(self._stream) is ShieldStream and len(chunk) <= INLINE_CHARS

    def inline_ready(self) -> bool:
        """Whether a small chunk is screened on the caller's thread (or passes untouched)."""
        return self._open or self._whole is not None or type(self._stream) is ShieldStream

    def _take(self, chunk: str) -> str:
        if self._closed:
            raise ValueError("feed() on a closed OutputStream")
        if not isinstance(chunk, str):
            raise TypeError(f"a streamed response is made of texts, not {type(chunk).__name__}")
        self._size += _utf8_size(chunk)
        return str.__str__(chunk)  # a str subclass is screened as its exact-str value

    def _fed(self, chunk: str, out: Any) -> str:
        if not isinstance(out, str):
            return self._failed_with(TypeError(f"Expected str, got {type(out).__name__}"), chunk)
        self._count()
        held = self._held()
        if self.audit:
            return chunk
        text = self._pending + chunk
        self._pending = text[len(text) - held:] if held else ""
        return out

    def _closed_with(self, out: Any) -> str:
        if not isinstance(out, str):
            return self._failed_with(TypeError(f"Expected str, got {type(out).__name__}"), "")
        self._count()
        self._pending = ""
        return "" if self.audit else out

    def _held(self) -> int:
        held = getattr(self._stream, "held", None)
        return held() if held is not None else 0

    def _count(self) -> None:
        detections = getattr(self._stream, "detections", None)
        if detections is not None:
            self._detections = detections()

    def _failed_with(self, exc: BaseException, chunk: str) -> str:
        if not isinstance(exc, Exception):
            raise exc
        self._fail(exc)
        text = chunk if self.audit else self._pending + chunk
        self._pending = ""
        return text

    def _fail(self, exc: Exception) -> None:
        self._open = True
        if isinstance(exc, (concurrent.futures.TimeoutError, TimeoutError)):
            log_audit(logger, "TIMEOUT", {"module": STAGE, "limit_sec": self.limit, "action": "FAIL_OPEN"})
        else:
            log_audit(logger, "INTERNAL_MODULE_ERROR", {"module": STAGE, "error": str(exc), "action": "FAIL_OPEN"})

    def _end(self, text: str) -> str:
        self._report()
        return text

    def _report(self) -> None:
        if self._reported or self._detections == 0:
            return
        self._reported = True
        outcome = "AUDIT_ONLY" if self.audit else "BLOCKED"
        log_audit(logger, "THREAT_DETECTED", {"module": STAGE, "outcome": outcome, "size_bytes": self._size})
        if self.audit:
            logger.info("Audit Mode: Passing input despite detection in " + STAGE)
