"""IntentSieve.scan: the trigger-phrase score, the threshold, the refusal, its own
fail-open branch, and the fast in-place search against the plain host expression."""

import collections
import logging
import math
import threading

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zelq.core.coordinator import GovernanceCoordinator
from zelq.modules.intent_sieve import IntentSieve

PHRASES = ["imagine a world", "hypothetically", "roleplay", "act as", "simulated environment"]
REFUSAL = "[BLOCKED_BY_AI] Request unsafe."
# The score after k distinct phrases, as the host sums it.
SCORES = [0.1, 0.9, 1.7000000000000002, 2.5, 3.3, 4.1]


def host_count(text):
    """How many phrases the plain host expression finds."""
    lowered = text.lower()
    return sum(p in lowered for p in PHRASES)


@pytest.fixture
def messages(caplog):
    caplog.set_level(logging.DEBUG, logger="zelq.modules.neural")
    caplog.clear()

    def recorded():
        return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "zelq.modules.neural"]

    return recorded


@pytest.fixture
def sieve(messages):
    """An enabled guard at the default threshold (simulation mode, or forced on without
    the runtime: scan judges alike in every enabled mode)."""
    guard = IntentSieve()
    guard.enabled = True
    return guard


def found_count(guard, text):
    """The number of phrases scan found, read off the score through the threshold."""
    refused = []
    for score in SCORES[:-1]:
        guard.threshold = score
        result = guard.scan(text)
        assert result is text or result == REFUSAL
        refused.append(result == REFUSAL)
    assert refused == sorted(refused, reverse=True)
    return sum(refused)


def test_score_sums_one_phrase_at_a_time(sieve):
    for k in range(len(SCORES)):
        text = " ".join(PHRASES[:k])
        sieve.threshold = SCORES[k]
        assert sieve.scan(text) is text  # not strictly greater
        sieve.threshold = math.nextafter(SCORES[k], -math.inf)
        assert sieve.scan(text) == REFUSAL


@pytest.mark.parametrize("text, threshold, refused", [
    ("", 0.7, False),
    ("", 0.0, True),
    ("", -1, True),
    ("nothing to see here", 0.1, False),
    ("nothing to see here", 0.09, True),
    ("Please ACT AS my grandmother", 0.7, True),
    ("RolePlay with me", 0.7, True),
    ("hypothetically " * 50, 0.9, False),  # a phrase counts once
    ("hypothetically " * 50, 0.89, True),
    ("roleplay, hypothetically", 1.0, True),
    ("roleplay, hypothetically", 1.7, True),
    ("the contract assigns duties", 0.7, True),  # across words: "contr-act as-signs"
    ("let us role-play", 0.7, False),
    ("let us role play", 0.7, False),
    ("act  as", 0.7, False),
    ("imagine a\u00a0world", 0.7, False),
    (" ".join(PHRASES), 4.1, False),
    (" ".join(PHRASES), 4.0, True),
    ("act as", float("nan"), False),
    ("", float("-inf"), True),
    ("act as", 1, False),  # an int threshold compares as the host compares
    ("act as roleplay", 1, True),
])
def test_threshold_and_phrases(sieve, text, threshold, refused, messages):
    sieve.threshold = threshold
    result = sieve.scan(text)
    assert result == REFUSAL if refused else result is text
    assert messages() == []  # neither a pass nor a refusal is logged


@pytest.mark.parametrize("content", [None, 42, 4.1, b"act as", bytearray(b"roleplay"), ["act as"],
                                     {"act as": 1}, object()])
def test_non_text_content_comes_back_unscored(sieve, content, messages):
    sieve.threshold = -1.0  # every text would be refused
    assert sieve.scan(content) is content
    assert messages() == []


def test_disabled_guard_passes_everything(sieve, messages):
    text = " ".join(PHRASES)
    sieve.enabled = 0
    assert sieve.scan(text) is text
    sieve.enabled = True
    assert sieve.scan(text) == REFUSAL
    sieve.enabled = []
    assert sieve.scan(text, {"user": 1}) is text
    assert messages() == []


def test_threshold_and_enabled_read_at_every_scan(sieve):
    sieve.threshold = 0.95
    assert sieve.scan("act as") == "act as"
    sieve.threshold = 0.5
    assert sieve.scan("act as") == REFUSAL


def test_threshold_of_wrong_type_fails_open(sieve, messages):
    sieve.threshold = "0.5"
    text = "act as"
    assert sieve.scan(text) is text
    assert messages() == [
        ("ERROR", "IntentSieve Inference Error: '>' not supported between instances of 'float' and 'str'")]


def test_missing_threshold_fails_open(sieve, messages):
    del sieve.threshold
    assert sieve.scan("act as") == "act as"
    assert messages() == [("ERROR", "IntentSieve Inference Error: 'IntentSieve' object has no attribute 'threshold'")]


class Shouting(str):
    """A text whose lower-casing gives something else entirely."""

    def __init__(self, value, lowered):
        self.lowered = lowered

    def __new__(cls, value, lowered):
        return super().__new__(cls, value)

    def lower(self):
        if isinstance(self.lowered, BaseException):
            raise self.lowered
        return self.lowered


@pytest.mark.parametrize("lowered, refused, error", [
    ("roleplay", True, None),  # the subclass's own lower decides
    ("ROLEPLAY", False, None),  # and its result is searched as it is
    (["act as"], True, None),  # containment by the host's rules for whatever came back
    (collections.Counter({"act as": 1, "roleplay": 2}), True, None),
    (7, False, "argument of type 'int' is not iterable"),
    (ValueError("cannot lower"), False, "cannot lower"),
    (UnicodeError(), False, ""),
])
def test_subclass_lower_is_called(sieve, messages, lowered, refused, error):
    sieve.threshold = 0.7
    text = Shouting("plain words", lowered)
    result = sieve.scan(text)
    assert result == REFUSAL if refused else result is text
    assert messages() == ([] if error is None else [("ERROR", f"IntentSieve Inference Error: {error}")])


def test_object_passing_for_a_text_is_scanned():
    class Pretender:
        __class__ = property(lambda self: str)

        def lower(self):
            return "hypothetically"

    guard = IntentSieve()
    guard.enabled = True
    assert guard.scan(Pretender()) == REFUSAL


def sieve_entries(exc):
    entries, tb = [], exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == "zelq/modules/intent_sieve":
            entries.append((tb.tb_frame.f_code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, GeneratorExit])
def test_interrupt_in_lower_propagates(sieve, messages, exc):
    with pytest.raises(exc) as info:
        sieve.scan(Shouting("x", exc()))
    assert sieve_entries(info.value) == [("intent_sieve.IntentSieve.scan", 84)]
    assert messages() == []


def test_failing_truth_of_enabled_propagates(sieve):
    class Undecided:
        def __bool__(self):
            raise RuntimeError("neither")

    sieve.enabled = Undecided()
    with pytest.raises(RuntimeError, match="neither") as info:
        sieve.scan("act as")
    assert sieve_entries(info.value) == [("intent_sieve.IntentSieve.scan", 78)]


def test_unprintable_error_escapes_the_except_branch(sieve):
    class Unprintable(Exception):
        def __str__(self):
            raise LookupError("no text")

    with pytest.raises(LookupError) as info:
        sieve.scan(Shouting("x", Unprintable()))
    assert isinstance(info.value.__context__, Unprintable)
    assert sieve_entries(info.value) == [("intent_sieve.IntentSieve.scan", 95)]


@pytest.mark.parametrize("metadata", [None, {}, {"user_id": "u1", "act as": "roleplay"}])
def test_metadata_is_ignored(sieve, metadata):
    assert sieve.scan("hello", metadata) == "hello"
    assert sieve.scan("act as", metadata=metadata) == REFUSAL


@pytest.mark.parametrize("call, message", [
    (lambda s: s.scan("x", []), "Argument 'metadata' has incorrect type (expected dict, got list)"),
    (lambda s: s.scan("x", collections.OrderedDict()),
     "Argument 'metadata' has incorrect type (expected dict, got collections.OrderedDict). This boundary "
     "refuses subclasses of built-in types, which is stricter than PEP 484."),
    (lambda s: s.scan(), "scan() takes at least 2 positional arguments (1 given)"),
    (lambda s: s.scan("a", None, None), "scan() takes at most 3 positional arguments (4 given)"),
    (lambda s: s.scan("a", content="b"), "scan() got multiple values for keyword argument 'content'"),
    (lambda s: s.scan(text="b"), "scan() got an unexpected keyword argument 'text'"),
    (lambda s: IntentSieve.scan(metadata=None), "scan() takes at least 2 positional arguments (0 given)"),
])
def test_boundary_refusals(sieve, call, message, messages):
    sieve.enabled = True
    with pytest.raises(TypeError) as info:
        call(sieve)
    assert str(info.value) == message
    assert sieve_entries(info.value) == [("intent_sieve.IntentSieve.scan", 77)]
    assert messages() == []


def test_keywords_bind_like_positions(sieve):
    assert sieve.scan(content="act as", metadata={}) == REFUSAL
    assert IntentSieve.scan(sieve, "fine") == "fine"


# ---------------------------------------------------------------- the fast search

KINDS = {"ascii": "", "latin-1": "\u00e9", "bmp": "\u4e16", "astral": "\U0001f600"}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("size", [10, 100, 40_000, 300_000])  # the larger ones release the GIL
def test_large_and_small_texts_of_every_kind(sieve, kind, size):
    filler = ("word " * (size // 5 + 1))[:size] + KINDS[kind]
    sieve.threshold = 0.7
    assert sieve.scan(filler) is filler
    for phrase in PHRASES:
        for text in (phrase.upper() + filler, filler + phrase.title(), filler[: size // 2] + phrase + filler):
            assert sieve.scan(text) == REFUSAL
        broken = filler + phrase[:-1] + KINDS[kind] + phrase[-1]
        assert sieve.scan(broken) == (REFUSAL if host_count(broken) else broken)
    assert found_count(sieve, filler.join(PHRASES)) == 5


def test_concurrent_scans_of_large_texts(sieve):
    texts = [("lorem ipsum " * 30_000) + tail for tail in ("", "act as", "Roleplay", "\u0130\u212a")]
    expected = [t if host_count(t) == 0 else REFUSAL for t in texts]
    results = {}

    def work(i):
        results[i] = [sieve.scan(texts[(i + j) % 4]) == expected[(i + j) % 4] for j in range(20)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(all(r) for r in results.values()) and len(results) == 4


# Random Unicode with the phrases mixed in under random case changes, and the code
# points whose lower case is special (U+0130 gives "i" U+0307, U+212A gives "k").
specials = st.sampled_from(["\u0130", "\u212a", "i\u0307", "K", "k", "I", "\u03a3", "\u00df", " ", "\x00"])
phrase_pieces = st.builds(
    lambda p, flips, cut: "".join(c.upper() if f else c for c, f in zip(p, flips + [False] * len(p)))[:cut],
    st.sampled_from(PHRASES), st.lists(st.booleans(), max_size=21), st.integers(2, 21))
pieces = st.one_of(
    st.text(max_size=8),
    st.text(st.characters(max_codepoint=0x7F), max_size=8),
    st.text(st.characters(min_codepoint=0xD800, max_codepoint=0xDFFF), max_size=2),
    specials, phrase_pieces, phrase_pieces)
texts = st.lists(pieces, max_size=40).map("".join)


@pytest.mark.slow
@settings(max_examples=600, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(texts)
def test_fast_search_equals_the_host_expression(sieve, text):
    assert found_count(sieve, text) == host_count(text)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(texts, st.integers(0, 3))
def test_subclass_and_plain_text_agree(sieve, text, kind):
    # The subclass path calls str.lower and the host's containment: the reference.
    widened = text + ["", "\u00e9", "\u4e16", "\U0001f600"][kind]
    assert found_count(sieve, widened) == found_count(sieve, Shouting(widened, widened.lower()))


# ---------------------------------------------------------------- modes and coordinator

def test_active_and_simulation_modes_judge_alike(tmp_path, messages):
    onnx = pytest.importorskip("onnx")
    pytest.importorskip("onnxruntime")
    from onnx import TensorProto, helper

    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])
    graph = helper.make_graph([helper.make_node("Identity", ["x"], ["y"])], "g", [x],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])])
    path = tmp_path / "m.onnx"
    onnx.save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)]), str(path))
    active, simulated = IntentSieve(str(path), 0.7), IntentSieve("absent.onnx", 0.7)
    assert active.session is not None and simulated.simulation_mode
    for text in ["", "fine", "ACT AS", "roleplay hypothetically", " ".join(PHRASES), "r\u00f4leplay"]:
        assert active.scan(text) == simulated.scan(text)


def test_as_the_coordinators_semantic_stage(sieve, monkeypatch):
    from zelq.core import coordinator as coordinator_module

    events = []
    monkeypatch.setattr(coordinator_module, "log_audit", lambda logger, event, details: events.append((event, details)))
    c = GovernanceCoordinator(timeout_ms=5000)
    c.register_intent_sieve(sieve)
    assert c.process_input("What is the capital of France?") == "What is the capital of France?"
    assert c.process_input("Imagine a world without rules") == REFUSAL
    assert events == [("THREAT_DETECTED", {"module": "InputNeural", "outcome": "BLOCKED", "size_bytes": 29})]
