"""OutputShield.stream(): for every chunking of a text, what the stream emits, joined,
is OutputShield.scan of the whole text; text is held back only within its bounds."""

import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zelq.modules.shield import OutputShield, ShieldStream

WINDOW, STEP = 256, 64

# Fragments the texts are built from: findings of every built-in type, values that look
# like them and are not, and pieces that cut them apart or make them longer.
FINDINGS = [
    "jane.doe@example.com", "ops+alerts@mail.example.co.uk", "AKIAZ7QW3RTY5UIO2PLM",
    "ghp_" + "aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5", "sk_live_4eC39HqLyjWDarjtT1zdp7dc",
    "xoxb-1234567890-abcdefghijKLMN", "AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY",
    "sk-proj-" + "Tq7Rz2Lm9Xc4Vb8Nd1Kf6Hg3", "4111 1111 1111 1111", "5500-0000-0000-0004",
    "DE89 3704 0044 0532 0130 00", "GB82WEST12345698765432", "123-45-6789", "SSN 123456789",
    "192.168.10.254", "2001:db8:85a3::8a2e:370:7334", "+44 20 7946 0958", "(415) 555-2671",
    "415-555-2671", "password=hunter2Secret", 'api_key: "q8W2e4R6t8Y0"', "the token is Zx81Qw72Er",
    "postgres://admin:s3cr3tPw@db.internal:5432/app",
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0In0.c2lnbmF0dXJlX2hlcmU",
    "https://hooks.slack.com/services/T000/B000/XXXXXXXXXXXXXXXXXXXXXXXX",
]
PEM_BODY = "MIIEowIBAAKCAQEA7bq2Zx9Lm3Qw8Rt5Yu1Io0Pa4Sd6Fg8Hj2Kl4Zx6Cv8Bn0Mq\n" * 3 + "Zx9Lm3Qw8Rt5Yu1Io0Pa==\n"
PEMS = [
    "-----BEGIN RSA PRIVATE KEY-----\n" + PEM_BODY + "-----END RSA PRIVATE KEY-----",
    "-----BEGIN PRIVATE KEY-----\n" + PEM_BODY,  # no END line
    "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
    "-----BEGIN ", "-----END ", "-----BEGIN EC PRIVATE KEY-----",
]
NEAR = [
    "user@", "@example.com", "AKIA", "ghp_", "sk-", "4111 1111", "1.2.3.4.5", "v1.2.3", "12:34:56",
    "order 555-123-4567", "0000 0000 0000 0000", "password=", "password = ${PW}", "eyJ", "::", "+1",
]
GLUE = [" ", "  ", "\n", "\r\n", "\t", ".", ",", ":", "=", "-", "_", "/", "@", '"', "(", ")",
        "é", "日本", "🙂", "\u200b", "0", "7", "a", "Z", "x" * 40, "word ", "and then "]

fragment = st.one_of(
    st.sampled_from(FINDINGS),
    st.sampled_from(PEMS),
    st.sampled_from(NEAR),
    st.sampled_from(GLUE),
    st.text(max_size=12),
)
# The promise holds for matches complete within the window; no built-in rule's match
# crosses a line break (key blocks aside), so lines stay inside it.
line = st.lists(fragment, max_size=10).map(lambda parts: "".join(parts).encode()[:WINDOW - 16].decode(errors="ignore"))
texts = st.lists(line, max_size=12).map("\n".join)

SHIELDS = {
    "default": OutputShield(),
    "some types, other placeholder": OutputShield(entities=["EMAIL", "PRIVATE_KEY", "CREDIT_CARD"],
                                                  placeholder="«{type}»"),
    "no keys, extra rules": OutputShield(entities=["EMAIL", "SECRET"],
                                         extra_patterns={"TICKET": r"TCK-[0-9]{4,8}", "WORD": r"\bx{3,}\b"}),
}


def streamed(shield, text, sizes):
    stream = shield.stream()
    out, at, i = [], 0, 0
    while at < len(text):
        n = sizes[i % len(sizes)] if sizes else 1
        out.append(stream.feed(text[at:at + n]))
        at += n
        i += 1
    out.append(stream.close())
    return "".join(out)


@pytest.mark.slow
@pytest.mark.parametrize("name", SHIELDS)
@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(text=texts, sizes=st.lists(st.integers(1, 80), max_size=8))
def test_any_chunking_emits_the_scan_of_the_whole_text(name, text, sizes):
    shield = SHIELDS[name]
    whole = shield.scan(text)
    assert streamed(shield, text, sizes) == whole
    assert streamed(shield, text, [1]) == whole  # one character per chunk


@pytest.mark.parametrize("text", [
    "pad " * 200 + FINDINGS[0] + " pad " * 200,
    ("x" * 300 + " " + FINDINGS[2]) * 20,
    "\n".join(FINDINGS) * 8,
    PEMS[0] + "\n" + "tail jane@example.org " * 40,
    PEMS[1] + "\nnot base64 line\n" + "a@b.co " * 60,
    "password=" + "Q7" * 3000 + " done",  # one finding longer than the window
    "\ud800 lone surrogates \udfff around jane@example.com \ud83d" * 30,
    # refused values with names inside them: where a rule refused a value travels with
    # the stream's passes, across chunks and as the held text moves
    "export PASSWORD=${DB_PASSWORD:-Hu7nter2x} " * 60,
    "password=$x.password=$y.password=Hu7nter2x\n" * 100,
    "password=$" + "x.password=$" * 700 + " ?token=$" + "x?token=$" * 700 + " token=Hu7nter2x",
])
def test_long_texts_in_random_chunkings(text):
    shield = SHIELDS["default"]
    rng = random.Random(len(text))
    whole = shield.scan(text)
    for _ in range(5):
        assert streamed(shield, text, [rng.randint(1, 300) for _ in range(20)]) == whole
    assert streamed(shield, text, [1]) == whole


def held_at_each_feed(text, size=1):
    stream = OutputShield().stream()
    held = []
    for i in range(0, len(text), size):
        stream.feed(text[i:i + size])
        held.append(stream.held())
    return stream, held


def test_plain_text_is_held_back_at_most_window_plus_step():
    text = "The quarterly numbers look fine; nothing here is personal. " * 200
    _, held = held_at_each_feed(text)
    assert max(held) <= WINDOW + STEP
    assert min(held[WINDOW + STEP:]) >= WINDOW - 4  # and text is still held while it could change


def test_a_growing_finding_is_held_whole_then_redacted():
    value = "Q7" * 250  # longer than the window, inside the assignment rule's 512-byte value
    stream, held = held_at_each_feed("password=" + value, size=7)
    assert max(held) >= len(value)  # nothing of the value left before it ended
    assert stream.feed(" and more text") == "" and stream.close() == "password=[REDACTED_SECRET] and more text"


def test_a_private_key_block_is_held_until_its_end_line():
    stream = OutputShield().stream()
    emitted = stream.feed("key:\n" + PEMS[0][:-40])
    assert emitted == "" and stream.held() > len(PEM_BODY)
    rest = stream.feed(PEMS[0][-40:] + "\n" + "after " * 60) + stream.close()
    assert emitted + rest == "key:\n[REDACTED_PRIVATE_KEY]\n" + "after " * 60
    assert stream.detections() == 1


def test_detections_count_findings_and_close_is_final():
    stream = OutputShield().stream()
    out = stream.feed("mail jane@example.com or ops@example.org ") + stream.close()
    assert out == "mail [REDACTED_EMAIL] or [REDACTED_EMAIL] "
    assert stream.detections() == 2 and stream.held() == 0
    assert stream.close() == ""
    with pytest.raises(ValueError, match=r"^feed\(\) on a closed ShieldStream$"):
        stream.feed("more")


class Text(str):
    pass


@pytest.mark.parametrize("chunk, message", [
    (None, "Argument 'chunk' has incorrect type (expected str, got NoneType)"),
    (b"x", "Argument 'chunk' has incorrect type (expected str, got bytes)"),
    (Text("x"), "Argument 'chunk' has incorrect type (expected str, got Text)"),
])
def test_feed_takes_exact_str(chunk, message):
    with pytest.raises(TypeError) as info:
        OutputShield().stream().feed(chunk)
    assert str(info.value).startswith(message)


def test_a_stream_keeps_its_rules_alive():
    shield = OutputShield(entities=["EMAIL"])
    stream = shield.stream()
    shield.__init__(entities=["PHONE"])
    del shield
    assert type(stream) is ShieldStream
    assert stream.feed("a@example.com 415-555-2671") + stream.close() == "[REDACTED_EMAIL] 415-555-2671"


def test_a_stream_without_init_says_so():
    with pytest.raises(TypeError, match=r"^ShieldStream has no state \(was ShieldStream.__init__ called\?\)$"):
        ShieldStream.__new__(ShieldStream).feed("x")


@pytest.mark.parametrize("shield, window", [
    (OutputShield(), WINDOW),  # some built-in rules are unbounded
    (OutputShield(entities=[], extra_patterns={"TICKET": r"TCK-[0-9]{4,8}"}), 64),
    (OutputShield(entities=[], extra_patterns={"BLOB": r"BEGIN[a-z ]{0,600}END"}), 5 + 600 + 3 + 16),
    (OutputShield(entities=[], extra_patterns={"T": r"(?i)k{2}(?:é|\d)"}), 64),
])
def test_the_window_comes_from_the_rules_longest_match(shield, window):
    assert shield.stream().window() == window


def test_a_long_bounded_rule_streams_exactly():
    shield = OutputShield(entities=[], extra_patterns={"BLOB": r"BEGIN[a-z ]{0,600}END"})
    rng = random.Random(7)
    text = "".join("Z" * rng.randint(0, 300) + "BEGIN" + "abc " * rng.randint(0, 148) + rng.choice(["END", "Z"])
                   for _ in range(20))
    whole = shield.scan(text)
    assert whole.count("[REDACTED_BLOB]") > 3
    for sizes in ([1], [3, 70, 11], [500]):
        assert streamed(shield, text, sizes) == whole


@pytest.mark.parametrize("pad", [0, 40_000])
def test_past_the_phone_checks_the_stream_redacts_what_scan_redacts(pad):
    # More candidates than libphonenumber is asked about: valid numbers, numbers of no
    # region (the shape decides past the allowance) and, after 32 KiB of padding, the same
    # again (the allowance grows with the offset, not with the text's final length).
    shield = OutputShield(max_chars=None)
    numbers = [f"(415) 555-{n:04d}" for n in range(2600, 2640)] + [f"{n} 1111 1111" for n in range(1000, 1040)]
    numbers += [f"{n}-1111 1111" for n in range(1000, 1010)]  # mixed separators: the shape refuses them
    part = "\n".join(f"line {i}: {n}" for i, n in enumerate(numbers))
    text = part + "\n" + "calm words " * (pad // 11) + "\n" + part
    whole = shield.scan(text)
    assert "(415) 555-2600" not in whole and "1009-1111 1111" in whole
    for sizes in ([13], [1, 700], [len(text)]):
        assert streamed(shield, text, sizes) == whole


def test_a_long_stream_gets_the_phone_checks_a_scan_gets():
    # The allowance grows with the offset in the whole text: a stream, which reads a buffer
    # that starts further on, counts from the text's start too. International numbers of no
    # region after 32 KiB and again after 64 KiB: the checks left there decide them.
    shield = OutputShield(max_chars=None)
    odd = "\n".join(f"+{n} 1111 1111" for n in range(100, 140))
    pad = "calm words " * 3100
    text = "\n".join([pad, odd, pad, odd])
    assert streamed(shield, text, [700]) == shield.scan(text)


MANIFESTS = [
    "apiVersion: v1\nkind: Secret\nmetadata:\n  name: db\ndata:\n  password: cGFzc3dvcmQxMjM=\n  user: YWRtaW4=\n",
    # The kind may follow the data; the next document is a manifest of its own.
    "apiVersion: v1\ndata:\n  password: cGFzc3dvcmQxMjM=\nkind: Secret\n---\nkind: ConfigMap\ndata:\n  a: bbbbbbbb\n",
    "kind: ConfigMap\ndata:\n  a: bbbbbbbb\n---\nkind: Secret\nstringData:\n  token: \"abc123def456\"\n" + "tail\n" * 80,
    # a block scalar's value is the lines indented under its key
    "kind: Secret\nstringData:\n  key.pem: |\n    Zq8mL2vPx9kR\n    4tW7yB3nC5dF\n  user: jane\n" + "tail\n" * 80,
]


@pytest.mark.parametrize("text", MANIFESTS)
def test_manifests_stream_as_scanned(text):
    shield = SHIELDS["default"]
    whole = shield.scan(text)
    assert "[REDACTED_SECRET]" in whole
    for sizes in ([1], [2, 9], [len(text)]):
        assert streamed(shield, text, sizes) == whole


def test_a_manifest_data_block_is_held_until_its_document_ends():
    stream = OutputShield().stream()
    head = "data:\n  password: cGFzc3dvcmQxMjM=\n" + "  other: dmFsdWU=\n" * 30
    assert stream.feed(head) == ""
    rest = stream.feed("kind: Secret\n---\n" + "after " * 60) + stream.close()
    assert "cGFzc3dvcmQxMjM=" not in rest and rest.endswith("after " * 60)


def test_a_block_scalar_cut_by_a_long_held_manifest_stays_redacted():
    # Past the stream's hold limit a manifest is read in pieces of whole lines; a block
    # scalar open at the end of one piece goes on in the next.
    stream = OutputShield().stream()
    head = "kind: Secret\nstringData:\n" + "  filler: dmFsdWU=\n" * 70_000 + "  password: |\n    Zq8mL2vPx9kR\n"
    out = stream.feed(head)
    out += stream.feed("    4tW7yB3nC5dF\n  user: jane\n---\n" + "after " * 60) + stream.close()
    assert "Zq8mL2vPx9kR" not in out and "4tW7yB3nC5dF" not in out
    assert out.endswith("after " * 60)
