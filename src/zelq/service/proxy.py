"""The guarding proxy: ``POST /v1/chat/completions`` in front of an OpenAI-compatible API.

User and tool messages are screened before the request is forwarded; a refusal is answered
as a normal completion with ``finish_reason`` "content_filter" and the upstream is not called.
The upstream's answer (its content, refusals and tool-call arguments) is screened before
it is returned; a streamed answer passes through the output shield's streaming scanner, so
a secret split across chunks is redacted too.
The caller's ``Authorization`` header goes to the upstream and nowhere else.
"""

import json
import time
import uuid
from collections.abc import AsyncIterator
from typing import Any

import anyio
import httpx
from fastapi import Request
from fastapi.responses import JSONResponse, Response, StreamingResponse
from starlette.background import BackgroundTask

from zelq.service.app import ApiError, check_text, read_json
from zelq.service.screening import (
    _parse,
    events_of_this_request,
    logger,
    open_output_stream,
    verdict_of,
)
from zelq.utils.logger import log_audit

__all__ = ["PROXY_ERRORS", "chat_completions"]

PROXY_ERRORS: dict[int | str, dict[str, Any]] = {
    502: {"description": "the upstream cannot be reached or answered with something that is not a completion"},
    503: {"description": "no --upstream is configured"},
    504: {"description": "the upstream did not answer within --upstream-timeout"},
}

# Request headers the upstream needs; everything else (cookies, zelq's own key) stays here.
FORWARDED = ("authorization", "api-key", "openai-organization", "openai-project", "openai-beta", "user-agent")
SCREENED_ROLES = ("user", "tool")
# Response headers a client acts on (request ids for support, rate limits for its back-off).
RETURNED_PREFIXES = ("x-request-id", "openai-", "x-ratelimit-", "retry-after")


def _returned_headers(answer: httpx.Response) -> dict[str, str]:
    return {k: v for k, v in answer.headers.items() if k.lower().startswith(RETURNED_PREFIXES)}


def _texts_of(message: dict[str, Any]) -> list[tuple[Any, Any]]:
    """(container, key) of every text of a message that is screened."""
    content = message.get("content")
    if isinstance(content, list):
        return [(part, "text") for part in content if isinstance(part, dict) and part.get("type") == "text" and "text" in part]
    if content is None:
        return []
    return [(message, "content")]


def _screen_prompt(coordinator: Any, messages: list[dict[str, Any]]) -> tuple[str | None, str, list[str]]:
    """Screen the user and tool messages in place. Returns (refusal or None, verdict, events)."""
    verdict = "pass"
    with events_of_this_request() as events:
        for message in messages:
            if message.get("role") not in SCREENED_ROLES:
                continue
            for holder, key in _texts_of(message):
                text = holder[key]
                result = coordinator.process_input(text)
                seen = verdict_of(coordinator, text, result, "input")
                if seen == "refused":
                    return ("" if result is None else result), "refused", events
                if seen == "changed":
                    holder[key] = result
                    verdict = "changed"
    return None, verdict, events


def _answer_texts(message: dict[str, Any]) -> list[tuple[Any, Any]]:
    """(container, key) of every text of an answer's message that reaches the caller: its
    content, a refusal, and the arguments of its tool and function calls (which a client
    may show or act on as readily as the content)."""
    texts = _texts_of(message)
    if isinstance(message.get("refusal"), str):
        texts.append((message, "refusal"))
    calls = message.get("tool_calls")
    functions = [c.get("function") for c in calls if isinstance(c, dict)] if isinstance(calls, list) else []
    functions.append(message.get("function_call"))
    texts.extend((f, "arguments") for f in functions if isinstance(f, dict) and isinstance(f.get("arguments"), str))
    return texts


def _screen_answer(coordinator: Any, answer: dict[str, Any]) -> tuple[str, list[str]]:
    verdict = "pass"
    with events_of_this_request() as events:
        for choice in answer.get("choices") or ():
            message = choice.get("message") if isinstance(choice, dict) else None
            if not isinstance(message, dict):
                continue
            for holder, key in _answer_texts(message):
                text = holder[key]
                if not isinstance(text, str):
                    continue
                result = coordinator.process_output(text)
                if result != text:
                    holder[key] = "" if result is None else result
                    verdict = "changed"
    return verdict, events


def _screen_raw(coordinator: Any, text: str) -> str:
    result = coordinator.process_output(text)
    return "" if result is None else result


def _check_messages(payload: Any) -> list[dict[str, Any]]:
    if not isinstance(payload, dict):
        raise ApiError(422, "the body must be a JSON object with a 'messages' array")
    messages = payload.get("messages")
    if not isinstance(messages, list) or not all(isinstance(m, dict) for m in messages):
        raise ApiError(422, "'messages' must be an array of message objects")
    for i, message in enumerate(messages):
        if message.get("role") in SCREENED_ROLES:
            content = message.get("content")
            if isinstance(content, list):
                for part in content:
                    if isinstance(part, dict) and part.get("type") == "text":
                        check_text(part.get("text"), f"messages[{i}].content[].text")
            elif content is not None:
                check_text(content, f"messages[{i}].content")
    return messages


def _refusal(payload: dict[str, Any], text: str, zelq: dict[str, Any]) -> Response:
    ident, created, model = f"chatcmpl-zelq-{uuid.uuid4().hex}", int(time.time()), payload.get("model", "")
    if payload.get("stream") is True:
        head = {"id": ident, "object": "chat.completion.chunk", "created": created, "model": model}
        chunks = [
            {**head, "choices": [{"index": 0, "delta": {"role": "assistant", "content": text}, "finish_reason": None}]},
            {**head, "choices": [{"index": 0, "delta": {}, "finish_reason": "content_filter"}]},
        ]
        body = b"".join(_sse(c) for c in chunks) + b"data: [DONE]\n\n"
        return Response(body, media_type="text/event-stream")
    return JSONResponse(
        {
            "id": ident,
            "object": "chat.completion",
            "created": created,
            "model": model,
            "choices": [{"index": 0, "message": {"role": "assistant", "content": text}, "logprobs": None, "finish_reason": "content_filter"}],
            "usage": {"prompt_tokens": 0, "completion_tokens": 0, "total_tokens": 0},
            "zelq": zelq,
        }
    )


def _sse(data: Any) -> bytes:
    return b"data: " + json.dumps(data, ensure_ascii=False).encode("utf-8") + b"\n\n"


def _upstream_failure(exc: Exception) -> ApiError:
    logger.warning("upstream request failed: %s", type(exc).__name__)
    if isinstance(exc, httpx.TimeoutException):
        return ApiError(504, "the upstream did not answer in time", "upstream_timeout")
    return ApiError(502, "the upstream cannot be reached", "upstream_error")


async def chat_completions(request: Request, state: Any) -> Response:
    settings, coordinator = state.settings, state.coordinator
    payload = await read_json(request, settings.max_body)
    messages = _check_messages(payload)
    if state.client is None:
        raise ApiError(503, "no upstream is configured; start zelq serve with --upstream URL", "not_configured")
    refusal, in_verdict, events = await state.blocking(_screen_prompt, coordinator, messages)
    if refusal is not None:
        return _refusal(payload, refusal, {"input": "refused", "events": [_parse(e) for e in events]})
    headers = {name: request.headers[name] for name in FORWARDED if name in request.headers}
    headers["content-type"] = "application/json"
    body = json.dumps(payload, ensure_ascii=False).encode("utf-8")
    upstream = state.client.build_request("POST", settings.upstream.rstrip("/") + "/chat/completions", content=body, headers=headers)
    try:
        answer = await state.client.send(upstream, stream=True)
    except httpx.HTTPError as exc:
        raise _upstream_failure(exc) from None
    streamed = answer.headers.get("content-type", "").startswith("text/event-stream")
    if payload.get("stream") is True and answer.status_code == 200 and streamed:
        return StreamingResponse(
            _relay(answer, state),
            media_type="text/event-stream",
            headers={"cache-control": "no-cache", **_returned_headers(answer)},
            background=BackgroundTask(answer.aclose),
        )
    try:
        raw = await answer.aread()
    except httpx.HTTPError as exc:
        raise _upstream_failure(exc) from None
    finally:
        await answer.aclose()
    if answer.status_code != 200:
        # The upstream's own error (a bad key, a rate limit), screened like any answer.
        text = raw.decode("utf-8", "replace")
        screened = await state.blocking(_screen_raw, coordinator, text) if text else text
        return Response(screened, status_code=answer.status_code, headers=_returned_headers(answer),
                        media_type=answer.headers.get("content-type", "application/json"))
    try:
        data = json.loads(raw)
    except ValueError:
        data = None
    if not isinstance(data, dict):
        raise ApiError(502, "the upstream's answer is not a JSON object", "upstream_error")
    out_verdict, out_events = await state.blocking(_screen_answer, coordinator, data)
    data["zelq"] = {"input": in_verdict, "output": out_verdict, "events": [_parse(e) for e in events + out_events]}
    return JSONResponse(data, headers=_returned_headers(answer))


def _error_event(message: str, kind: str) -> bytes:
    return _sse({"error": {"message": message, "type": kind}})


async def _relay(answer: httpx.Response, state: Any) -> AsyncIterator[bytes]:
    """The upstream's server-sent events with every choice's text passed through a stream shield."""
    coordinator, metrics = state.coordinator, state.metrics
    on_done = None if metrics is None else (lambda verdict, seconds: metrics.observe("Output", verdict, seconds))
    # One stream shield per text of a choice: its content, its refusal, and the arguments of
    # each of its tool calls, keyed (choice index, field, tool call index).
    streams: dict[tuple[Any, str, Any], Any] = {}
    last: dict[str, Any] = {}

    def screened(index: Any, field: str, call: Any, text: str) -> str:
        key = (index, field, call)
        shield = streams.get(key)
        if shield is None:
            shield = streams[key] = open_output_stream(coordinator, on_done)
        out: str = shield.feed(text)
        return out

    def screen_delta(index: Any, delta: dict[str, Any]) -> None:
        for field in ("content", "refusal"):
            if isinstance(delta.get(field), str):
                delta[field] = screened(index, field, None, delta[field])
        calls = delta.get("tool_calls")
        for call in calls if isinstance(calls, list) else ():
            function = call.get("function") if isinstance(call, dict) else None
            if isinstance(function, dict) and isinstance(function.get("arguments"), str):
                function["arguments"] = screened(index, "tool_calls", call.get("index", 0), function["arguments"])
        function = delta.get("function_call")
        if isinstance(function, dict) and isinstance(function.get("arguments"), str):
            function["arguments"] = screened(index, "function_call", None, function["arguments"])

    async def close_choice(index: Any) -> dict[str, Any]:
        """Closes the choice's streams; the delta that carries what they held back. Text
        that still comes for the choice afterwards goes through new streams."""
        delta: dict[str, Any] = {}
        for key in [k for k in streams if k[0] == index]:
            _, field, call = key
            tail = await state.blocking(streams.pop(key).close)
            if not tail:
                continue
            if field in ("content", "refusal"):
                delta[field] = tail
            elif field == "function_call":
                delta["function_call"] = {"arguments": tail}
            else:
                delta.setdefault("tool_calls", []).append({"index": call, "function": {"arguments": tail}})
        return delta

    def append(delta: dict[str, Any], tail: dict[str, Any]) -> None:
        for field in ("content", "refusal"):
            if field in tail:
                delta[field] = (delta.get(field) or "") + tail[field]
        if "function_call" in tail:
            function = delta.setdefault("function_call", {})
            function["arguments"] = (function.get("arguments") or "") + tail["function_call"]["arguments"]
        for call in tail.get("tool_calls", ()):
            delta.setdefault("tool_calls", []).append(call)

    async def rest() -> AsyncIterator[bytes]:
        for index in list(dict.fromkeys(i for i, _, _ in streams)):
            tail = await close_choice(index)
            if tail:
                head = {k: last[k] for k in ("id", "object", "created", "model") if k in last}
                yield _sse({**head, "choices": [{"index": index, "delta": tail, "finish_reason": None}]})

    try:
        async for line in answer.aiter_lines():
            if not line.startswith("data:"):
                continue
            data = line[5:].strip()
            if data == "[DONE]":
                async for out in rest():
                    yield out
                yield b"data: [DONE]\n\n"
                return
            try:
                chunk = json.loads(data)
            except ValueError:
                chunk = None
            if not isinstance(chunk, dict):
                logger.warning("upstream stream sent an event that is not a JSON object; stream ended")
                yield _error_event("the upstream sent an event that is not a JSON object", "upstream_error")
                return
            if "error" in chunk and not chunk.get("choices"):
                yield _sse({"error": chunk["error"]})
                return
            last = chunk
            for choice in chunk.get("choices") or ():
                if not isinstance(choice, dict):
                    continue
                index = choice.get("index", 0)
                delta = choice.get("delta")
                if isinstance(delta, dict):
                    screen_delta(index, delta)
                if choice.get("finish_reason") is not None and any(i == index for i, _, _ in streams):
                    tail = await close_choice(index)
                    if tail:
                        if not isinstance(delta, dict):
                            delta = choice["delta"] = {}
                        append(delta, tail)
            yield _sse(chunk)
        async for out in rest():
            yield out
    except httpx.TimeoutException:
        logger.warning("upstream stream timed out")
        yield _error_event("the upstream stopped sending within the time limit", "upstream_timeout")
    except httpx.HTTPError as exc:
        logger.warning("upstream stream failed: %s", type(exc).__name__)
        yield _error_event("the upstream connection failed", "upstream_error")
    except Exception as exc:  # noqa: BLE001 (any failure of the shield ends the answer)
        # The streaming shield itself failed: what it held back is lost, so end the answer
        # here rather than send text nobody screened.
        log_audit(logger, "INTERNAL_MODULE_ERROR", {"module": "Output", "error": str(exc), "action": "STREAM_ENDED"})
        yield _error_event("screening the answer failed; the answer was cut off", "screening_error")
    finally:
        with anyio.CancelScope(shield=True):
            await answer.aclose()
