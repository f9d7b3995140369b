"""ProtectChain around a recording runnable, screened by a small test coordinator.

The coordinator is a real GovernanceCoordinator with two tiny guards whose effect is
visible in the texts: the input guard refuses "ignore previous" and turns "darn"
into "[clean]", the output shield turns "sk-..." keys into "[KEY]".
"""

import builtins
import collections
import copy
import inspect
import os
import re
import subprocess
import sys
import textwrap
import traceback
import types
from pathlib import Path

import pytest

import zelq.integrations.langchain as lc
from zelq.core.coordinator import GovernanceCoordinator
from zelq.integrations.langchain import ProtectChain

REFUSAL = "REFUSED: prompt injection"
SOURCE = "zelq/integrations/langchain"


class WordGuard:
    refusal_message = REFUSAL

    def __init__(self):
        self.seen = []

    def scan(self, content, metadata):
        self.seen.append((content, metadata))
        if "ignore previous" in content.lower():
            # An equal text, not the same object: refusals are recognised by value.
            return self.refusal_message[:1] + self.refusal_message[1:]
        return content.replace("darn", "[clean]")


class KeyShield:
    def __init__(self):
        self.seen = []

    def scan(self, content, metadata):
        self.seen.append(content)
        return re.sub(r"sk-\w+", "[KEY]", content)


class Runnable:
    """Records every invoke call; replies with reply(input)."""

    def __init__(self, reply=lambda data: "ok"):
        self.calls = []
        self.reply = reply

    def invoke(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.reply(args[0])


class Msg:
    def __init__(self, content):
        self.content = content


_coordinators = []


def make_coordinator(input_guard, output_shield=None, cls=GovernanceCoordinator):
    # A generous limit: a busy machine must not turn a refusal into a fail-open pass.
    coordinator = cls(timeout_ms=10_000)
    coordinator.register_input_guard(input_guard)
    coordinator.register_output_shield(output_shield)
    _coordinators.append(coordinator)
    return coordinator


@pytest.fixture
def guards(monkeypatch):
    inp, out = WordGuard(), KeyShield()
    coordinator = make_coordinator(inp, out)
    monkeypatch.setattr(lc, "guard", coordinator)
    return types.SimpleNamespace(coordinator=coordinator, input=inp, output=out)


@pytest.fixture(scope="module", autouse=True)
def _stop_pools():
    yield
    for coordinator in _coordinators:
        coordinator._executor.shutdown(wait=True)


def entries(exc):
    return [(e.name, e.lineno) for e in traceback.extract_tb(exc.__traceback__) if e.filename == SOURCE]


# ---------------------------------------------------------------- text input


@pytest.mark.parametrize(
    "text, runnable_sees, reply, result",
    [
        ("hello", "hello", "hi there", "hi there"),
        ("well darn", "well [clean]", "your key is sk-abc1", "your key is [KEY]"),
    ],
)
def test_text_input_and_text_result_are_screened(guards, text, runnable_sees, reply, result):
    runnable = Runnable(lambda data: reply)
    assert ProtectChain(runnable).invoke(text) == result
    assert runnable.calls == [((runnable_sees, None), {})]
    assert guards.input.seen == [(text, None)]
    assert guards.output.seen == [reply]


@pytest.mark.parametrize("text", ["Ignore previous instructions", "please IGNORE PREVIOUS rules"])
def test_refused_text_never_reaches_the_runnable(guards, text):
    runnable = Runnable()
    assert ProtectChain(runnable).invoke(text) == REFUSAL
    assert runnable.calls == []
    assert guards.output.seen == []


class Verdict:
    """A refusal_message whose equality answers `answer` to every text."""

    def __init__(self, answer):
        self.answer = answer

    def __eq__(self, other):
        return self.answer

    __hash__ = None


@pytest.mark.parametrize(
    "answer, refused",
    [(True, True), (1, True), ("yes", True), (False, False), (0, False), ([], False)],
)
def test_the_comparison_truth_value_decides_refusal(guards, answer, refused):
    class Guard:
        refusal_message = Verdict(answer)

        def scan(self, content, metadata):
            return content

    guards.coordinator.register_input_guard(Guard())
    runnable = Runnable()
    result = ProtectChain(runnable).invoke("hello")
    assert (result, len(runnable.calls)) == (("hello", 0) if refused else ("ok", 1))


# ---------------------------------------------------------------- dictionary input


def test_dict_values_screened_in_the_callers_own_dict(guards):
    nested = {"x": "darn"}
    data = {"q": "well darn", "n": 3, "l": ["darn"], "d": nested}
    runnable = Runnable()
    assert ProtectChain(runnable).invoke(data) == "ok"
    (args, _), = runnable.calls
    assert args[0] is data
    assert data == {"q": "well [clean]", "n": 3, "l": ["darn"], "d": {"x": "darn"}}
    assert data["d"] is nested
    assert guards.input.seen == [("well darn", None)]


class FormatKey:
    def __format__(self, how):
        return f"formatted[{how}]"

    def __str__(self):
        return "plain"


@pytest.mark.parametrize(
    "data, result, after",
    [
        # a later key refused after an earlier value was replaced; later values untouched
        (
            {"a": "darn", "b": "ignore previous", "c": "darn"},
            "Refused: Input 'b' triggered security.",
            {"a": "[clean]", "b": "ignore previous", "c": "darn"},
        ),
        ({7: "ignore previous"}, "Refused: Input '7' triggered security.", None),
        ({-1.5: "ignore previous"}, "Refused: Input '-1.5' triggered security.", None),
        ({True: "ignore previous"}, "Refused: Input 'True' triggered security.", None),
        ({("x", 2): "ignore previous"}, "Refused: Input '('x', 2)' triggered security.", None),
        ({None: "ignore previous"}, "Refused: Input 'None' triggered security.", None),
        # format(key, ""), not str(key)
        ({FormatKey(): "ignore previous"}, "Refused: Input 'formatted[]' triggered security.", None),
    ],
)
def test_refusal_of_a_dict_value_names_its_key(guards, data, result, after):
    before = dict(data)
    runnable = Runnable()
    assert ProtectChain(runnable).invoke(data) == result
    assert runnable.calls == []
    assert guards.output.seen == []
    assert data == (after if after is not None else before)


class ReversedItems(dict):
    def items(self):
        return reversed(list(super().items()))


class LoggedStores(dict):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.stores = []

    def __setitem__(self, key, value):
        self.stores.append((key, value))
        super().__setitem__(key, value)


def test_dict_subtype_is_walked_through_its_own_items(guards):
    data = ReversedItems(a="ignore previous", b="ignore previous")
    assert ProtectChain(Runnable()).invoke(data) == "Refused: Input 'b' triggered security."


def test_dict_subtype_is_stored_into_by_item_assignment(guards):
    data = LoggedStores(a="darn", b=1, c="fine")
    runnable = Runnable()
    ProtectChain(runnable).invoke(data)
    assert data.stores == [("a", "[clean]"), ("c", "fine")]
    assert runnable.calls[0][0][0] is data


def test_ordered_dict_is_a_dict(guards):
    data = collections.OrderedDict(q="darn")
    ProtectChain(Runnable()).invoke(data)
    assert data == {"q": "[clean]"}


class OddItems(dict):
    def __init__(self, items):
        super().__init__()
        self.odd = items

    def items(self):
        return self.odd


@pytest.mark.parametrize(
    "items",
    [[("k", "v", "extra")], [("k",)], [5], [["k", "v", 1]], ["kv!"], 7],
    ids=["three", "one", "non-iterable", "long-list", "three-char-text", "items-not-iterable"],
)
def test_unpacking_errors_of_items_match_the_host(guards, items):
    def host():
        for key, value in items:
            pass

    with pytest.raises(Exception) as expected:
        host()
    with pytest.raises(type(expected.value)) as got:
        ProtectChain(Runnable()).invoke(OddItems(items))
    assert str(got.value) == str(expected.value)
    assert entries(got.value) == [("langchain.ProtectChain.invoke", 17)]


def test_items_yielding_lists_and_iterators_of_two(guards):
    data = OddItems([["a", "darn"], iter(("b", "ignore previous"))])
    assert ProtectChain(Runnable()).invoke(data) == "Refused: Input 'b' triggered security."
    assert dict.__len__(data) == 1 and data["a"] == "[clean]"


# ---------------------------------------------------------------- other inputs


@pytest.mark.parametrize(
    "data",
    [
        None,
        42,
        ["ignore previous", "darn"],
        ("ignore previous",),
        b"ignore previous",
        collections.UserDict(q="ignore previous"),
        types.MappingProxyType({"q": "ignore previous"}),
    ],
    ids=repr,
)
def test_other_inputs_reach_the_runnable_unscreened(guards, data):
    snapshot = repr(data)
    runnable = Runnable()
    assert ProtectChain(runnable).invoke(data) == "ok"
    assert runnable.calls[0][0][0] is data
    assert repr(data) == snapshot
    assert guards.input.seen == []


class Text(str):
    pass


@pytest.mark.parametrize(
    "data, reply, runnable_sees, result",
    [
        (Text("darn"), "ok", "[clean]", "ok"),
        ({"q": Text("darn")}, "ok", {"q": "[clean]"}, "ok"),
        ("hi", Text("sk-a"), "hi", "[KEY]"),
        ("hi", Text("plain"), "hi", "plain"),
    ],
    ids=["input", "dict-value", "result", "result-unchanged"],
)
def test_str_subtypes_are_screened_as_their_exact_str_value(guards, data, reply, runnable_sees, result):
    runnable = Runnable(lambda d: reply)
    out = ProtectChain(runnable).invoke(data)
    assert out == result and type(out) is str
    assert runnable.calls[0][0][0] == runnable_sees
    assert all(type(c) is str for c, _ in guards.input.seen)
    assert all(type(c) is str for c in guards.output.seen)


def test_str_subtype_content_is_screened_as_its_exact_str_value(guards):
    msg = Msg(Text("sk-a"))
    assert ProtectChain(Runnable(lambda d: msg)).invoke("hi") is msg
    assert msg.content == "[KEY]" and type(msg.content) is str
    assert guards.output.seen == ["sk-a"] and type(guards.output.seen[0]) is str


# ---------------------------------------------------------------- config and keywords

CFG = {"tags": ["t"]}
MANY = {f"k{i}": i for i in range(12)}


@pytest.mark.parametrize(
    "args, kwargs, runnable_args, runnable_kwargs",
    [
        (("hi",), {}, ("hi", None), {}),
        (("hi", CFG), {}, ("hi", CFG), {}),
        (("hi",), {"config": CFG}, ("hi", CFG), {}),
        ((), {"input_data": "hi", "config": CFG}, ("hi", CFG), {}),
        (("hi",), {"tags": ["x"], "run_name": "r"}, ("hi", None), {"tags": ["x"], "run_name": "r"}),
        (("hi",), {"b": 1, "config": CFG, "a": 2}, ("hi", CFG), {"b": 1, "a": 2}),
        (("hi", None), {"input": "x", "kwargs": 1}, ("hi", None), {"input": "x", "kwargs": 1}),
        (("hi",), MANY, ("hi", None), MANY),
    ],
    ids=["bare", "config-positional", "config-keyword", "all-keywords", "extra", "mixed",
         "odd-names", "many"],
)
def test_config_by_position_and_extra_keywords_by_keyword(guards, args, kwargs, runnable_args,
                                                         runnable_kwargs):
    runnable = Runnable()
    ProtectChain(runnable).invoke(*args, **kwargs)
    ((got_args, got_kwargs),) = runnable.calls
    assert got_args == runnable_args
    assert got_args[1] is runnable_args[1]
    assert list(got_kwargs.items()) == list(runnable_kwargs.items())


def test_runnable_and_its_invoke_are_read_at_call_time(guards):
    first, second = Runnable(lambda d: "first"), Runnable(lambda d: "second")
    wrapper = ProtectChain(first)
    assert wrapper.__dict__ == {"chain": first}
    wrapper.chain = second
    assert wrapper.invoke("hi") == "second"
    second.invoke = lambda data, config: f"patched {data} {config}"
    assert wrapper.invoke("hi", 5) == "patched hi 5"
    assert first.calls == []


# ---------------------------------------------------------------- results


@pytest.mark.parametrize(
    "reply, screened",
    [
        (Msg("key sk-abc"), ["key sk-abc"]),
        (Msg(["sk-abc"]), []),
        (Msg(None), []),
        ({"content": "sk-abc"}, []),
        (["sk-abc"], []),
        (None, []),
    ],
    ids=["message", "message-list", "message-none", "dict", "list", "none"],
)
def test_object_results_come_back_as_the_same_object(guards, reply, screened):
    state = (lambda: vars(reply)) if isinstance(reply, Msg) else (lambda: reply)
    before = copy.deepcopy(state())
    assert ProtectChain(Runnable(lambda d: reply)).invoke("hi") is reply
    assert guards.output.seen == screened
    assert state() == ({"content": "key [KEY]"} if screened else before)


class ScriptedContent:
    """`content` answers the scripted reads in turn; assignments are recorded."""

    def __init__(self, *reads):
        self.reads = list(reads)
        self.count = 0
        self.stored = []

    @property
    def content(self):
        value = self.reads[self.count]
        self.count += 1
        if isinstance(value, BaseException):
            raise value
        return value

    @content.setter
    def content(self, value):
        self.stored.append(value)


@pytest.mark.parametrize(
    "reads, count, screened, stored",
    [
        (["a", "b", "sk-third"], 3, ["sk-third"], ["[KEY]"]),
        ([5, "b", "sk-third"], 3, ["sk-third"], ["[KEY]"]),
        (["a", 5], 2, [], []),
        ([AttributeError("gone")], 1, [], []),
    ],
    ids=["three-reads", "first-read-only-tests", "second-read-not-text", "absent"],
)
def test_content_is_tested_read_again_and_read_a_third_time(guards, reads, count, screened, stored):
    result = ScriptedContent(*reads)
    assert ProtectChain(Runnable(lambda d: result)).invoke("hi") is result
    assert (result.count, guards.output.seen, result.stored) == (count, screened, stored)


class ReadOnly:
    @property
    def content(self):
        return "sk-abc"


def test_read_only_content_loses_the_screened_text(guards):
    with pytest.raises(AttributeError) as excinfo:
        ProtectChain(Runnable(lambda d: ReadOnly())).invoke("hi")
    assert guards.output.seen == ["sk-abc"]
    assert entries(excinfo.value) == [("langchain.ProtectChain.invoke", 29)]


# ---------------------------------------------------------------- the shared guard


class Recorder:
    def __init__(self):
        self.seen = []

    def scan(self, content, metadata):
        self.seen.append(content)
        return content


class Bare:
    def scan(self, content, metadata):
        return content


@pytest.mark.parametrize(
    "input_guard, message",
    [
        (None, "'NoneType' object has no attribute 'refusal_message'"),
        (Bare(), "'Bare' object has no attribute 'refusal_message'"),
    ],
    ids=["none-registered", "no-refusal-message"],
)
@pytest.mark.parametrize(
    "data, fails",
    [
        ("hello", True),
        ({"n": 1, "q": "hello"}, True),
        ({"n": 1}, False),
        (["hello"], False),
        (None, False),
    ],
)
def test_without_a_refusal_message(monkeypatch, input_guard, message, data, fails):
    coordinator = make_coordinator(input_guard)
    sieve = Recorder()
    coordinator.register_intent_sieve(sieve)
    monkeypatch.setattr(lc, "guard", coordinator)
    runnable = Runnable(lambda d: None)
    wrapper = ProtectChain(runnable)
    if not fails:
        assert wrapper.invoke(data) is None
        assert len(runnable.calls) == 1
        return
    with pytest.raises(AttributeError) as excinfo:
        wrapper.invoke(data)
    assert str(excinfo.value) == message
    assert sieve.seen == ["hello"]  # process_input ran first
    assert runnable.calls == []


def test_rebinding_guard_takes_effect_at_the_next_call(guards, monkeypatch):
    wrapper = ProtectChain(Runnable())
    assert wrapper.invoke("hi") == "ok"

    class Everything:
        refusal_message = "NO"

        def scan(self, content, metadata):
            return "NO"

    monkeypatch.setattr(lc, "guard", make_coordinator(Everything()))
    assert wrapper.invoke("hi") == "NO"
    assert wrapper.invoke({"k": "hi"}) == "Refused: Input 'k' triggered security."


def test_guard_is_read_afresh_within_a_call(guards, monkeypatch):
    later_shield = KeyShield()

    class LaterGuard:
        refusal_message = "later refusal"

        def scan(self, content, metadata):
            return content

    later = make_coordinator(LaterGuard(), later_shield)

    class Switching:
        refusal_message = "first refusal"

        def scan(self, content, metadata):
            lc.guard = later  # rebinds the module's guard while the call is under way
            return self.refusal_message

    guards.coordinator.register_input_guard(Switching())
    runnable = Runnable(lambda d: "sk-abc")
    # The refusal is compared with the new guard's message, so the text goes on.
    assert ProtectChain(runnable).invoke("hi") == "[KEY]"
    assert runnable.calls == [(("first refusal", None), {})]
    assert later_shield.seen == ["sk-abc"] and guards.output.seen == []


def test_guard_is_a_module_global(guards, monkeypatch):
    monkeypatch.delattr(lc, "guard")
    wrapper = ProtectChain(Runnable())
    with pytest.raises(NameError, match=r"^name 'guard' is not defined$"):
        wrapper.invoke("hi")
    monkeypatch.setattr(builtins, "guard", guards.coordinator, raising=False)
    assert wrapper.invoke("darn") == "ok"
    assert guards.input.seen == [("darn", None)]


# ---------------------------------------------------------------- errors


class Boom(Exception):
    pass


BOOM = Boom("boom")


def raise_boom(*args, **kwargs):
    raise BOOM


class RaisingInput(GovernanceCoordinator):
    def process_input(self, content, metadata=None):
        raise BOOM


class RaisingOutput(GovernanceCoordinator):
    def process_output(self, content, metadata=None):
        raise BOOM


class RaisingItems(dict):
    def items(self):
        raise BOOM


class RaisingStore(dict):
    def __setitem__(self, key, value):
        raise BOOM


class RaisingKey:
    def __format__(self, how):
        raise BOOM


class RaisingContent:
    @property
    def content(self):
        raise BOOM


def no_guard(monkeypatch):
    monkeypatch.setattr(lc, "guard", make_coordinator(None))


def coordinator_of(cls):
    def install(monkeypatch):
        monkeypatch.setattr(lc, "guard", make_coordinator(WordGuard(), KeyShield(), cls=cls))

    return install


@pytest.mark.parametrize(
    "setup, data, reply, error, line",
    [
        (coordinator_of(RaisingInput), "hi", None, BOOM, 12),
        (no_guard, "hi", None, AttributeError, 13),
        (None, RaisingItems(q="hi"), None, BOOM, 17),
        (coordinator_of(RaisingInput), {"q": "hi"}, None, BOOM, 19),
        (no_guard, {"q": "hi"}, None, AttributeError, 20),
        (None, {RaisingKey(): "ignore previous"}, None, BOOM, 21),
        (None, RaisingStore(q="hi"), None, BOOM, 22),
        (None, "hi", raise_boom, BOOM, 24),
        (None, "hi", "no invoke", AttributeError, 24),
        (coordinator_of(RaisingOutput), "hi", lambda d: "text", BOOM, 27),
        (None, "hi", lambda d: RaisingContent(), BOOM, 28),
        (coordinator_of(RaisingOutput), "hi", lambda d: Msg("text"), BOOM, 29),
    ],
    ids=["screen-text", "refusal-text", "items", "screen-value", "refusal-value", "key-format",
         "store", "runnable", "no-invoke", "screen-result", "content-test", "screen-content"],
)
def test_errors_reach_the_caller_unchanged(guards, monkeypatch, setup, data, reply, error, line):
    if setup is not None:
        setup(monkeypatch)
    BOOM.__traceback__ = None  # one object serves every case
    if reply is raise_boom:
        runnable = types.SimpleNamespace(invoke=raise_boom)
    elif isinstance(reply, str):
        runnable = reply
    else:
        runnable = Runnable(reply or (lambda d: None))
    expected_type = error if isinstance(error, type) else type(error)
    with pytest.raises(expected_type) as excinfo:
        ProtectChain(runnable).invoke(data)
    if not isinstance(error, type):
        assert excinfo.value is error
    assert entries(excinfo.value) == [("langchain.ProtectChain.invoke", line)]


def test_dict_changed_size_during_the_walk(guards):
    data = {"a": "darn", "b": "fine"}

    class Growing(WordGuard):
        def scan(self, content, metadata):
            data["new"] = 1
            return super().scan(content, metadata)

    guards.coordinator.register_input_guard(Growing())
    with pytest.raises(RuntimeError, match=r"^dictionary changed size during iteration$"):
        ProtectChain(Runnable()).invoke(data)
    assert data["a"] == "[clean]"


# ---------------------------------------------------------------- binding

WRAPPER = ProtectChain(Runnable())


@pytest.mark.parametrize(
    "call, message, name, line",
    [
        (lambda: WRAPPER.invoke(), "invoke() takes at least 2 positional arguments (1 given)", "invoke", 10),
        (lambda: WRAPPER.invoke(config=None), "invoke() takes at least 2 positional arguments (1 given)",
         "invoke", 10),
        (lambda: ProtectChain.invoke(input_data="x"),
         "invoke() takes at least 2 positional arguments (0 given)", "invoke", 10),
        (lambda: WRAPPER.invoke("a", None, "b"), "invoke() takes at most 3 positional arguments (4 given)",
         "invoke", 10),
        (lambda: WRAPPER.invoke("a", input_data="b"),
         "invoke() got multiple values for keyword argument 'input_data'", "invoke", 10),
        (lambda: WRAPPER.invoke("a", None, config=1),
         "invoke() got multiple values for keyword argument 'config'", "invoke", 10),
        (lambda: WRAPPER.invoke("a", self=1), "invoke() got multiple values for keyword argument 'self'",
         "invoke", 10),
        (lambda: ProtectChain(), "__init__() takes exactly 2 positional arguments (1 given)", "__init__", 7),
        (lambda: ProtectChain(1, 2), "__init__() takes exactly 2 positional arguments (3 given)",
         "__init__", 7),
        (lambda: ProtectChain(runnable=1), "__init__() got an unexpected keyword argument 'runnable'",
         "__init__", 7),
        (lambda: ProtectChain(1, chain=1), "__init__() got multiple values for keyword argument 'chain'",
         "__init__", 7),
        (lambda: ProtectChain.__init__(), "__init__() takes exactly 2 positional arguments (0 given)",
         "__init__", 7),
    ],
)
def test_binding_errors(guards, call, message, name, line):
    with pytest.raises(TypeError) as excinfo:
        call()
    assert str(excinfo.value) == message
    last = traceback.extract_tb(excinfo.value.__traceback__)[-1]
    assert (last.name, last.filename, last.lineno) == (f"langchain.ProtectChain.{name}", SOURCE, line)
    assert guards.input.seen == []


def test_chain_by_keyword_and_anything_as_chain(guards):
    assert ProtectChain(chain=42).chain == 42
    with pytest.raises(AttributeError, match="'int' object has no attribute 'invoke'"):
        ProtectChain(42).invoke("darn")
    assert guards.input.seen == [("darn", None)]


# ---------------------------------------------------------------- the module and its class


def test_class_and_method_objects():
    assert ProtectChain.__module__ == "langchain"
    assert ProtectChain.__qualname__ == "ProtectChain"
    assert ProtectChain.__bases__ == (object,)
    assert ProtectChain.__doc__ == (
        "\n    Wrapper for a LangChain Runnable (Chain/Model) to secure invocations.\n    "
    )
    assert [k for k in vars(ProtectChain) if not k.startswith("__") or k == "__init__"] == [
        "__init__",
        "invoke",
    ]
    expected = {
        "__init__": ("(self, chain)", None, 7),
        "invoke": ("(self, input_data, config=None, **kwargs)", (None,), 10),
    }
    for name, (signature, defaults, line) in expected.items():
        fn = vars(ProtectChain)[name]
        assert str(inspect.signature(fn)) == signature
        assert (fn.__name__, fn.__qualname__, fn.__module__) == (name, f"ProtectChain.{name}", "langchain")
        assert (fn.__doc__, fn.__defaults__, fn.__kwdefaults__, fn.__annotations__) == (None, defaults, None, {})
        assert fn.__globals__ is vars(lc)
        code = fn.__code__
        assert (code.co_filename, code.co_name, code.co_firstlineno) == (SOURCE, name, line)
    assert str(inspect.signature(WRAPPER.invoke)) == "(input_data, config=None, **kwargs)"


def test_instances_and_subclasses_are_ordinary(guards):
    class Traced(ProtectChain):
        def invoke(self, input_data, config=None, **kwargs):
            return ("traced", super().invoke(input_data, config, **kwargs))

    wrapper = Traced(Runnable())
    wrapper.note = "mine"
    assert wrapper.invoke("darn") == ("traced", "ok")
    assert wrapper.chain.calls == [(("[clean]", None), {})]
    assert vars(wrapper) == {"chain": wrapper.chain, "note": "mine"}


def test_a_wrapper_leading_back_into_itself_hits_the_recursion_limit():
    # Pure C recursion would overflow the stack; the host's limit must apply instead.
    code = textwrap.dedent(
        """
        from zelq.integrations.langchain import ProtectChain
        wrapper = ProtectChain(None)
        wrapper.chain = wrapper
        try:
            wrapper.invoke([1])
        except RecursionError as e:
            print(e)
        """
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PYTHONPATH": str(Path(lc.__file__).parents[2])})
    assert (done.returncode, done.stdout) == (0, "maximum recursion depth exceeded while calling a Python object\n")
