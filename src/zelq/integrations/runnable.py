"""zelq around any LangChain runnable, as a runnable itself.

``guarded(runnable)`` returns a :class:`GuardedRunnable`: a ``RunnableSerializable`` that
screens what goes into ``runnable`` through a coordinator's input stages and what comes
out through its output stage. It composes like any runnable (either side of ``|``,
inside ``RunnableParallel``, ``with_fallbacks``, ``with_retry``,
``RunnableWithMessageHistory``, a LangGraph node) and supports ``invoke``, ``ainvoke``,
``batch``, ``abatch``, ``stream``, ``astream`` and ``astream_events``, each traced as one
run whose child is the wrapped runnable's.

Input, screened text by text (a refusal of any one stops the call):
    ``str`` and its subclasses; dicts and lists, recursively; messages (human, tool
    and other non-AI messages, with their text content blocks; system messages only with
    ``screen_system=True``; the model's own AI messages are not screened); ``("human",
    text)`` tuples; prompt values; LangGraph state ``{"messages": [...]}``. Sanitised
    text goes into new objects; the caller's objects are never changed.

Refusal:
    with ``on_refusal="message"`` the wrapped runnable is not called and the refusal text
    comes back in the shape the caller expects: an ``AIMessage`` (``AIMessageChunk`` when
    streaming) for chat models and message outputs, ``{"messages": [AIMessage]}`` for a
    LangGraph-style state input, otherwise the text itself. The message carries
    ``response_metadata={"zelq_refused": stage}``. With ``on_refusal="raise"``,
    :class:`zelq.Refused` names the stage. Either way a child run "zelq_refusal" with
    metadata ``zelq_stage`` shows the refusal in the trace.

Output:
    ``str`` and subclasses (as exact ``str``), messages (text and list content; tool-call
    arguments with ``screen_tool_calls=True``), dicts and lists recursively (structured
    parsers). Other objects pass unchanged. Streams of text or message chunks are
    redacted through the output shield's streaming form: a secret split across chunks
    never comes out, and text is held back by at most the shield stream's bound. Streams
    of anything else (a parser's growing dicts) are screened once, at their end.
"""

from __future__ import annotations

import asyncio
from collections.abc import AsyncIterator, Callable, Iterator, Sequence
from typing import (
    Any,
    Literal,
)

from langchain_core.callbacks import (
    AsyncCallbackManagerForChainRun,
    CallbackManagerForChainRun,
)
from langchain_core.language_models import BaseChatModel, BaseLLM
from langchain_core.messages import (
    AIMessage,
    AIMessageChunk,
    BaseMessage,
    BaseMessageChunk,
    SystemMessage,
)
from langchain_core.output_parsers import StrOutputParser
from langchain_core.prompt_values import ChatPromptValue, StringPromptValue
from langchain_core.runnables import Runnable, RunnableConfig, RunnableSerializable
from langchain_core.runnables.base import RunnableBinding, RunnableSequence
from langchain_core.runnables.config import patch_config
from langchain_core.utils.pydantic import TypeBaseModel
from pydantic import ConfigDict

from zelq.errors import Refused
from zelq.streaming import INLINE_CHARS, OutputStream, resolve_guard

__all__ = ["GuardedRunnable", "Refused", "guarded"]

SIEVE_REFUSAL = "[BLOCKED_BY_AI] Request unsafe."
_MESSAGE_ROLES = {"human", "user", "ai", "assistant", "system", "developer", "tool", "function", "placeholder"}
_TRUSTED_ROLES = {"ai", "assistant"}
_SYSTEM_ROLES = {"system", "developer"}


class _Refusal(Exception):
    def __init__(self, stage: str, text: str) -> None:
        super().__init__(stage)
        self.stage = stage
        self.text = text


# ---------------------------------------------------------------- walking values

class _Walker:
    """Rebuilds a value with each text replaced by ``screen(text)``; unchanged parts stay
    the very same objects. ``is_input`` selects which messages are screened."""

    def __init__(self, screen: Callable[[str], str], *, is_input: bool, screen_system: bool = False,
                 screen_tool_calls: bool = False) -> None:
        self.screen = screen
        self.is_input = is_input
        self.screen_system = screen_system
        self.screen_tool_calls = screen_tool_calls
        self._active: set[int] = set()

    def text(self, value: str) -> str:
        return self.screen(str.__str__(value))

    def __call__(self, value: Any) -> Any:
        if isinstance(value, str):
            return self.text(value)
        if isinstance(value, BaseMessage):
            return self.message(value)
        if isinstance(value, StringPromptValue):
            new = self.text(value.text)
            return value if new is value.text else StringPromptValue(text=new)
        if isinstance(value, ChatPromptValue):
            messages = self.items(value.messages)
            return value if messages is value.messages else ChatPromptValue(messages=messages)
        if isinstance(value, (dict, list, tuple)):
            key = id(value)
            if key in self._active:
                raise ValueError("a value that contains itself cannot be screened")
            self._active.add(key)
            try:
                if isinstance(value, dict):
                    return self.mapping(value)
                if isinstance(value, tuple) and self._is_message_tuple(value):
                    return self.message_tuple(value)
                return self.items(value)
            finally:
                self._active.discard(key)
        return value

    def _is_message_tuple(self, value: tuple[Any, ...]) -> bool:
        return len(value) == 2 and isinstance(value[0], str) and value[0] in _MESSAGE_ROLES

    def _screens_role(self, role: str) -> bool:
        if not self.is_input:
            return True
        if role in _TRUSTED_ROLES:
            return False
        return self.screen_system or role not in _SYSTEM_ROLES

    def message_tuple(self, value: tuple[Any, ...]) -> tuple[Any, ...]:
        role, content = value
        if not self._screens_role(role):
            return value
        new = self(content)
        return value if new is content else (role, new)

    def mapping(self, value: dict[Any, Any]) -> dict[Any, Any]:
        out: dict[Any, Any] = {}
        changed = False
        for k, v in value.items():
            new = self(v)
            changed |= new is not v
            out[k] = new
        if not changed:
            return value
        try:
            rebuilt = type(value)(out)
        except Exception:  # noqa: BLE001 (a type that cannot be rebuilt from text gives the text)
            rebuilt = out
        return rebuilt

    def items(self, value: Sequence[Any]) -> Sequence[Any]:
        out = [self(v) for v in value]
        if all(a is b for a, b in zip(out, value)):
            return value
        if isinstance(value, tuple):
            return tuple(out)
        return out

    def content(self, content: Any) -> Any:
        if isinstance(content, str):
            return self.text(content)
        if isinstance(content, list):
            out: list[Any] = []
            for block in content:
                if isinstance(block, str):
                    out.append(self.text(block))
                elif isinstance(block, dict) and block.get("type") == "text" and isinstance(block.get("text"), str):
                    new = self.text(block["text"])
                    out.append(block if new is block["text"] else {**block, "text": new})
                else:
                    out.append(block)
            return content if all(a is b for a, b in zip(out, content)) else out
        return content

    def message(self, message: BaseMessage) -> BaseMessage:
        role = message.type
        if role == "chat":
            role = getattr(message, "role", "user")
        if isinstance(message, SystemMessage):
            role = "system"
        elif isinstance(message, AIMessage):  # chunks too, whose type names their class
            role = "ai"
        if not self._screens_role(role):
            return message
        update: dict[str, Any] = {}
        content = self.content(message.content)
        if content is not message.content:
            update["content"] = content
        if not self.is_input and self.screen_tool_calls:
            update.update(self.tool_calls(message))
        return message.model_copy(update=update) if update else message

    def tool_calls(self, message: BaseMessage) -> dict[str, Any]:
        update: dict[str, Any] = {}
        calls = getattr(message, "tool_calls", None)
        if calls:
            new = [{**c, "args": self(c.get("args"))} if isinstance(c, dict) else c for c in calls]
            if any(n.get("args") is not c.get("args") for n, c in zip(new, calls) if isinstance(c, dict)):
                update["tool_calls"] = new
        invalid = getattr(message, "invalid_tool_calls", None)
        if invalid:
            new = [{**c, "args": self.text(c["args"])} if isinstance(c, dict) and isinstance(c.get("args"), str) else c
                   for c in invalid]
            update["invalid_tool_calls"] = new
        raw = message.additional_kwargs.get("tool_calls") if isinstance(message.additional_kwargs, dict) else None
        if raw:
            update["additional_kwargs"] = {**message.additional_kwargs, "tool_calls": self(raw)}
        return update


# ---------------------------------------------------------------- the runnable

class GuardedRunnable(RunnableSerializable[Any, Any]):
    """A runnable whose input and output pass through a zelq coordinator.

    Made by :func:`guarded`; see the module's documentation for what is screened.
    """

    bound: Runnable[Any, Any]
    guard: Any = None
    on_refusal: Literal["message", "raise"] = "message"
    screen_system: bool = False
    screen_tool_calls: bool = False

    model_config = ConfigDict(arbitrary_types_allowed=True)

    @classmethod
    def is_lc_serializable(cls) -> bool:
        return False

    def get_name(self, suffix: str | None = None, *, name: str | None = None) -> str:
        return super().get_name(suffix, name=name or self.name or f"Guarded{self.bound.get_name()}")

    @property
    def InputType(self) -> Any:
        return self.bound.InputType

    @property
    def OutputType(self) -> Any:
        return self.bound.OutputType

    def get_input_schema(self, config: RunnableConfig | None = None) -> TypeBaseModel:
        return self.bound.get_input_schema(config)

    def get_output_schema(self, config: RunnableConfig | None = None) -> TypeBaseModel:
        return self.bound.get_output_schema(config)

    # A chat model's own ways of making a new model, guarded the same way.
    # Only chat models (and bindings of them) have these, so they are looked up by name.
    def bind_tools(self, tools: Any, **kwargs: Any) -> GuardedRunnable:
        bound = self.bound
        if not hasattr(bound, "bind_tools"):
            raise AttributeError(f"'{type(bound).__name__}' object has no attribute 'bind_tools'")
        return self.model_copy(update={"bound": bound.bind_tools(tools, **kwargs)})

    def with_structured_output(self, schema: Any, **kwargs: Any) -> GuardedRunnable:
        bound = self.bound
        if not hasattr(bound, "with_structured_output"):
            raise AttributeError(f"'{type(bound).__name__}' object has no attribute 'with_structured_output'")
        return self.model_copy(update={"bound": bound.with_structured_output(schema, **kwargs)})

    # ------------------------------------------------------------ screening

    def _guard(self) -> Any:
        return resolve_guard(self.guard)

    def _refusals(self, guard: Any) -> list[tuple[str, str]]:
        found = []
        heuristic = getattr(guard, "input_guard", None)
        message = getattr(heuristic, "refusal_message", None) if heuristic else None
        if message:
            found.append((message, "InputHeuristic"))
        sieve = getattr(guard, "intent_sieve", None)
        if sieve:
            found.append((getattr(sieve, "refusal_message", SIEVE_REFUSAL), "InputNeural"))
        return found

    def _screen_input_text(self, guard: Any, refusals: list[tuple[str, str]], text: str) -> str:
        screened: str = guard.process_input(text)
        self._check_refusal(refusals, screened)
        return screened

    @staticmethod
    def _check_refusal(refusals: list[tuple[str, str]], screened: str) -> None:
        for message, stage in refusals:
            if screened == message:
                raise _Refusal(stage, screened)

    def _input_walker(self, screen: Callable[[str], str]) -> _Walker:
        return _Walker(screen, is_input=True, screen_system=self.screen_system)

    def _output_walker(self, screen: Callable[[str], str]) -> _Walker:
        return _Walker(screen, is_input=False, screen_tool_calls=self.screen_tool_calls)

    def _screen_input(self, value: Any) -> Any:
        guard = self._guard()
        refusals = self._refusals(guard)
        return self._input_walker(lambda t: self._screen_input_text(guard, refusals, t))(value)

    def _screen_output(self, value: Any) -> Any:
        guard = self._guard()
        return self._output_walker(guard.process_output)(value)

    async def _ascreen_input(self, value: Any) -> Any:
        # The walk collects the texts, the stages run on worker threads, then the walk
        # puts the results back in place.
        guard = self._guard()
        refusals = self._refusals(guard)
        texts: list[str] = []
        self._input_walker(_collector(texts))(value)
        results: dict[str, str] = {}
        for text in texts:
            if text not in results:
                results[text] = await asyncio.to_thread(guard.process_input, text)
                self._check_refusal(refusals, results[text])
        return self._input_walker(lambda t: results[t])(value)

    async def _ascreen_output(self, value: Any) -> Any:
        guard = self._guard()
        texts: list[str] = []
        self._output_walker(_collector(texts))(value)
        results: dict[str, str] = {}
        for text in texts:
            if text not in results:
                results[text] = await asyncio.to_thread(guard.process_output, text)
        return self._output_walker(lambda t: results[t])(value)

    # ------------------------------------------------------------ refusals

    def _returns_message(self, runnable: Runnable[Any, Any], value: Any) -> bool:
        while True:
            if isinstance(runnable, RunnableBinding):
                runnable = runnable.bound
            elif isinstance(runnable, RunnableSequence):
                runnable = runnable.last
            else:
                break
        if isinstance(runnable, BaseChatModel):
            return True
        if isinstance(runnable, (BaseLLM, StrOutputParser)):
            return False
        try:
            out = runnable.OutputType
        except Exception:  # noqa: BLE001 (a runnable without a usable OutputType is not a chat model)
            out = None
        if isinstance(out, type):
            return issubclass(out, BaseMessage)
        return isinstance(value, (list, BaseMessage, ChatPromptValue))

    def _refused_value(self, value: Any, refusal: _Refusal, streaming: bool) -> Any:
        if self.on_refusal == "raise":
            raise Refused(refusal.stage) from None
        meta = {"zelq_refused": refusal.stage}
        if isinstance(value, dict) and "messages" in value:
            return {"messages": [AIMessage(content=refusal.text, response_metadata=meta)]}
        if self._returns_message(self.bound, value):
            cls = AIMessageChunk if streaming else AIMessage
            return cls(content=refusal.text, response_metadata=meta)
        return refusal.text

    @staticmethod
    def _trace_refusal(run_manager: CallbackManagerForChainRun, refusal: _Refusal) -> None:
        child = run_manager.get_child()
        child.add_metadata({"zelq_stage": refusal.stage, "zelq_outcome": "REFUSED"}, inherit=False)
        child.add_tags(["zelq"], inherit=False)
        run = child.on_chain_start(None, {"stage": refusal.stage}, name="zelq_refusal")
        run.on_chain_end({"refused": True, "stage": refusal.stage})

    @staticmethod
    async def _atrace_refusal(run_manager: AsyncCallbackManagerForChainRun, refusal: _Refusal) -> None:
        child = run_manager.get_child()
        child.add_metadata({"zelq_stage": refusal.stage, "zelq_outcome": "REFUSED"}, inherit=False)
        child.add_tags(["zelq"], inherit=False)
        run = await child.on_chain_start(None, {"stage": refusal.stage}, name="zelq_refusal")
        await run.on_chain_end({"refused": True, "stage": refusal.stage})

    # ------------------------------------------------------------ invoke

    def invoke(self, input: Any, config: RunnableConfig | None = None, **kwargs: Any) -> Any:
        return self._call_with_config(self._invoke, input, config, **kwargs)

    def _invoke(self, value: Any, run_manager: CallbackManagerForChainRun, config: RunnableConfig,
                **kwargs: Any) -> Any:
        try:
            screened = self._screen_input(value)
        except _Refusal as refusal:
            self._trace_refusal(run_manager, refusal)
            return self._refused_value(value, refusal, False)
        result = self.bound.invoke(screened, patch_config(config, callbacks=run_manager.get_child()), **kwargs)
        return self._screen_output(result)

    async def ainvoke(self, input: Any, config: RunnableConfig | None = None, **kwargs: Any) -> Any:
        return await self._acall_with_config(self._ainvoke, input, config, **kwargs)

    async def _ainvoke(self, value: Any, run_manager: AsyncCallbackManagerForChainRun, config: RunnableConfig,
                       **kwargs: Any) -> Any:
        try:
            screened = await self._ascreen_input(value)
        except _Refusal as refusal:
            await self._atrace_refusal(run_manager, refusal)
            return self._refused_value(value, refusal, False)
        result = await self.bound.ainvoke(screened, patch_config(config, callbacks=run_manager.get_child()),
                                          **kwargs)
        return await self._ascreen_output(result)

    # ------------------------------------------------------------ streaming

    def stream(self, input: Any, config: RunnableConfig | None = None, **kwargs: Any) -> Iterator[Any]:
        yield from self.transform(iter([input]), config, **kwargs)

    def transform(self, input: Iterator[Any], config: RunnableConfig | None = None, **kwargs: Any) -> Iterator[Any]:
        yield from self._transform_stream_with_config(input, self._transform, config, **kwargs)

    async def astream(self, input: Any, config: RunnableConfig | None = None, **kwargs: Any) -> AsyncIterator[Any]:
        async def one() -> AsyncIterator[Any]:
            yield input

        async for chunk in self.atransform(one(), config, **kwargs):
            yield chunk

    async def atransform(self, input: AsyncIterator[Any], config: RunnableConfig | None = None,
                         **kwargs: Any) -> AsyncIterator[Any]:
        async for chunk in self._atransform_stream_with_config(input, self._atransform, config, **kwargs):
            yield chunk

    def _transform(self, inputs: Iterator[Any], run_manager: CallbackManagerForChainRun, config: RunnableConfig,
                   **kwargs: Any) -> Iterator[Any]:
        value = _join(inputs)
        try:
            screened = self._screen_input(value)
        except _Refusal as refusal:
            self._trace_refusal(run_manager, refusal)
            yield self._refused_value(value, refusal, True)
            return
        chunks = self.bound.stream(screened, patch_config(config, callbacks=run_manager.get_child()), **kwargs)
        shaper = _StreamShaper(self, self._guard())
        try:
            for chunk in chunks:
                yield from shaper.feed(chunk)
            yield from shaper.close()
        finally:
            shaper.abandon()

    async def _atransform(self, inputs: AsyncIterator[Any], run_manager: AsyncCallbackManagerForChainRun,
                          config: RunnableConfig, **kwargs: Any) -> AsyncIterator[Any]:
        value = None
        first = True
        async for chunk in inputs:
            value = chunk if first else _add(value, chunk)
            first = False
        try:
            screened = await self._ascreen_input(value)
        except _Refusal as refusal:
            await self._atrace_refusal(run_manager, refusal)
            yield self._refused_value(value, refusal, True)
            return
        chunks = self.bound.astream(screened, patch_config(config, callbacks=run_manager.get_child()), **kwargs)
        shaper = _StreamShaper(self, self._guard())
        try:
            async for chunk in chunks:
                for out in await shaper.afeed(chunk):
                    yield out
            for out in await shaper.aclose():
                yield out
        finally:
            shaper.abandon()


def _emptied(shaped: Any, chunk: Any) -> bool:
    """Whether screening held back all a chunk carried (its text), so it need not go out."""
    if isinstance(shaped, str):
        return shaped == ""
    if not isinstance(shaped, BaseMessageChunk) or not chunk.content:
        return False
    if shaped.content not in ("", []) and not (
            isinstance(shaped.content, list) and all(isinstance(b, dict) and b.get("text") == "" for b in shaped.content)):
        return False
    return not (getattr(chunk, "tool_call_chunks", None) or getattr(chunk, "usage_metadata", None)
                or getattr(chunk, "chunk_position", None) or chunk.response_metadata)


def _rebuilt(chunk: BaseMessageChunk, update: dict[str, Any]) -> BaseMessageChunk:
    """``chunk`` with ``update``; made anew when its tool-call chunks change, so that the
    tool calls parsed from them are parsed again from the screened arguments."""
    if "tool_call_chunks" not in update:
        return chunk.model_copy(update=update)
    fields = {k: v for k, v in chunk if k not in ("tool_calls", "invalid_tool_calls")}
    fields.update(update)
    return type(chunk)(**fields)


def _collector(texts: list[str]) -> Callable[[str], str]:
    """A screen that notes each text in ``texts`` and leaves it as it is."""

    def collect(text: str) -> str:
        texts.append(text)
        return text

    return collect


def _add(a: Any, b: Any) -> Any:
    try:
        return a + b
    except TypeError:
        return b


def _join(inputs: Iterator[Any]) -> Any:
    value, first = None, True
    for chunk in inputs:
        value = chunk if first else _add(value, chunk)
        first = False
    return value


class _StreamShaper:
    """Screens a stream of output chunks. Texts and message chunks go through the output
    shield's streaming form (one stream for the text, one per tool call's arguments);
    each chunk is let out one step late so that the text still held at the end joins the
    last chunk. Any other chunks are joined and screened once at the end."""

    def __init__(self, owner: GuardedRunnable, guard: Any) -> None:
        self.owner = owner
        self.guard = guard
        self.text = OutputStream(guard)
        self.args: dict[Any, OutputStream] = {}  # tool-call index -> its arguments' stream
        self.previous: Any = None
        self.has_previous = False
        self.other: Any = None
        self.has_other = False
        self.list_content = False
        self.last_index: Any = None
        self.template: Any = None

    # The screened form of one chunk; None when it is held for the end.
    def _shape(self, chunk: Any, feed: Callable[[OutputStream, str], str]) -> Any:
        if isinstance(chunk, str):
            return feed(self.text, chunk)
        if isinstance(chunk, BaseMessageChunk):
            update: dict[str, Any] = {}
            content = chunk.content
            if isinstance(content, str):
                update["content"] = feed(self.text, content)
            elif isinstance(content, list):
                self.list_content = True
                blocks: list[Any] = []
                for block in content:
                    if isinstance(block, str):
                        blocks.append(feed(self.text, block))
                    elif isinstance(block, dict) and block.get("type") == "text" and isinstance(block.get("text"), str):
                        self.last_index = block.get("index", self.last_index)
                        blocks.append({**block, "text": feed(self.text, block["text"])})
                    else:
                        blocks.append(block)
                update["content"] = blocks
            tool_call_chunks = getattr(chunk, "tool_call_chunks", None) if self.owner.screen_tool_calls else None
            if tool_call_chunks:
                calls: list[Any] = []
                for call in tool_call_chunks:
                    args = call.get("args")
                    if isinstance(args, str):
                        stream = self.args.setdefault(call.get("index"), OutputStream(self.guard))
                        call = {**call, "args": feed(stream, args)}
                    calls.append(call)
                update["tool_call_chunks"] = calls
            return _rebuilt(chunk, update)
        self.other = chunk if not self.has_other else _add(self.other, chunk)
        self.has_other = True
        return None

    def _release(self, shaped: Any, chunk: Any) -> list[Any]:
        if shaped is None:
            return []
        if _emptied(shaped, chunk):
            if isinstance(shaped, BaseMessageChunk):
                self.template = shaped  # the shape of the chunk that will carry the rest
            return []
        out = [self.previous] if self.has_previous else []
        self.previous, self.has_previous = shaped, True
        return out

    def _finish(self, rest: str, arg_rests: dict[Any, str]) -> list[Any]:
        out: list[Any] = []
        if not self.has_previous and self.template is not None:
            self.previous, self.has_previous = self.template, True
        if self.has_previous:
            last = self.previous
            if isinstance(last, str):
                last = last + rest
            elif isinstance(last, BaseMessageChunk):
                update: dict[str, Any] = {}
                if rest:
                    if isinstance(last.content, str) and not self.list_content:
                        update["content"] = last.content + rest
                    else:
                        blocks = list(last.content) if isinstance(last.content, list) else (
                            [{"type": "text", "text": last.content}] if last.content else [])
                        block: dict[str, Any] = {"type": "text", "text": rest}
                        if self.last_index is not None:
                            block["index"] = self.last_index
                        update["content"] = blocks + [block]
                if any(arg_rests.values()):
                    calls: list[Any] = list(getattr(last, "tool_call_chunks", []) or [])
                    for index, text in arg_rests.items():
                        if text:
                            calls.append({"name": None, "args": text, "id": None, "index": index,
                                          "type": "tool_call_chunk"})
                    update["tool_call_chunks"] = calls
                if update:
                    last = _rebuilt(last, update)
            out.append(last)
        elif rest:
            out.append(rest)
        if self.has_other:
            out.append(self.owner._screen_output(self.other))
        return out

    def feed(self, chunk: Any) -> list[Any]:
        return self._release(self._shape(chunk, lambda s, t: s.feed(t)), chunk)

    def close(self) -> list[Any]:
        return self._finish(self.text.close(), {i: s.close() for i, s in self.args.items()})

    # The async forms run the same steps off the event loop, unless the chunk is one whose
    # screening is as quick as handing it to a thread.
    async def afeed(self, chunk: Any) -> list[Any]:
        if self._quick(chunk):
            return self.feed(chunk)
        return await asyncio.to_thread(self.feed, chunk)

    def _quick(self, chunk: Any) -> bool:
        streams = [self.text, *self.args.values()]
        if not all(s.inline_ready() for s in streams):
            return False
        if isinstance(chunk, str):
            return len(chunk) <= INLINE_CHARS
        if isinstance(chunk, BaseMessageChunk):
            content = chunk.content
            size = len(content) if isinstance(content, str) else sum(
                len(b) if isinstance(b, str) else len(b.get("text", "")) if isinstance(b, dict) else 0
                for b in content)
            calls = getattr(chunk, "tool_call_chunks", None) or []
            if calls and self.owner.screen_tool_calls and len(self.args) < len(calls):
                return False  # a new argument stream: made on a thread
            return size <= INLINE_CHARS
        return True  # held for the end

    async def aclose(self) -> list[Any]:
        return await asyncio.to_thread(self.close)

    def abandon(self) -> None:
        self.text.abandon()
        for stream in self.args.values():
            stream.abandon()


def guarded(runnable: Runnable[Any, Any] | Callable[..., Any], guard: Any = None, *,
            on_refusal: Literal["message", "raise"] = "message", screen_system: bool = False,
            screen_tool_calls: bool = False) -> GuardedRunnable:
    """Wrap ``runnable`` so that its input and output pass through ``guard``.

    Args:
        runnable: any LangChain runnable (a plain function is made one).
        guard: the coordinator; ``zelq.guard``, read at each call, when None.
        on_refusal: "message" returns the refusal in the caller's expected shape;
            "raise" raises :class:`zelq.Refused`.
        screen_system: screen system messages too (trusted by default).
        screen_tool_calls: screen the arguments of the model's tool calls.
    """
    if on_refusal not in ("message", "raise"):
        raise ValueError(f"on_refusal must be 'message' or 'raise', not {on_refusal!r}")
    if not isinstance(runnable, Runnable):
        from langchain_core.runnables import RunnableLambda

        if not callable(runnable):
            raise TypeError(f"guarded() takes a runnable, not {type(runnable).__name__}")
        runnable = RunnableLambda(runnable)
    return GuardedRunnable(bound=runnable, guard=guard, on_refusal=on_refusal, screen_system=screen_system,
                           screen_tool_calls=screen_tool_calls)
