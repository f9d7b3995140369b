"""zelq for asyncio applications: the coordinator's stages awaited on worker threads.

``process_input`` and ``process_output`` run a coordinator's stages (``zelq.guard``,
read at each call, unless ``guard`` names another) on the event loop's default
executor, so a module that takes 20 ms never holds up the loop's other tasks; they
return, raise and record audit events exactly as the synchronous methods do.
``stream_output`` screens a streamed response chunk by chunk through the output
shield's streaming form (see :class:`zelq.streaming.OutputStream`).
"""

import asyncio
from collections.abc import AsyncIterable, AsyncIterator
from typing import Any

from zelq.streaming import OutputStream, resolve_guard

__all__ = ["process_input", "process_output", "stream_output"]


async def process_input(text: str, metadata: dict[str, Any] | None = None, guard: Any = None) -> str:
    """``guard.process_input(text, metadata)`` without blocking the event loop."""
    result: str = await asyncio.to_thread(resolve_guard(guard).process_input, text, metadata)
    return result


async def process_output(text: str, metadata: dict[str, Any] | None = None, guard: Any = None) -> str:
    """``guard.process_output(text, metadata)`` without blocking the event loop."""
    result: str = await asyncio.to_thread(resolve_guard(guard).process_output, text, metadata)
    return result


async def stream_output(chunks: AsyncIterable[str], guard: Any = None) -> AsyncIterator[str]:
    """Yield the screened text of a streamed response as soon as it is final.

    Joined, the pieces equal ``guard.process_output`` of the whole response; a secret
    split across chunks is never let through. Empty pieces are not yielded. When the
    consumer stops early, the stream's detection is still recorded.
    """
    stream = OutputStream(guard)
    try:
        async for chunk in chunks:
            out = await stream.afeed(chunk)
            if out:
                yield out
        out = await stream.aclose()
        if out:
            yield out
    finally:
        stream.abandon()
