"""The service's streamed-response screening: whatever the chunking, what goes out is the
whole response screened, with the output shield's own stream or without it."""

import json

import pytest

pytest.importorskip("fastapi")

from zelq import GovernanceCoordinator  # noqa: E402
from zelq.modules.shield import OutputShield  # noqa: E402
from zelq.service.screening import events_of_this_request as capture_audit  # noqa: E402
from zelq.service.screening import open_output_stream  # noqa: E402

TEXTS = [
    "Your key is AKIAZ7QW3RTY5UIO2PLM, mail jane.doe@example.com.",
    "Card 4111 1111 1111 1111 and nothing else.",
    "Plain words with nothing to hide at all.",
]


class ClauseStream:
    """A minimal streaming scanner: holds the current clause back and screens whole clauses
    (enough for these texts, whose findings never span ", ")."""

    def __init__(self, shield):
        self.shield, self.held = shield, ""

    def feed(self, chunk):
        self.held += chunk
        cut = self.held.rfind(", ")
        ready, self.held = (self.held[: cut + 2], self.held[cut + 2 :]) if cut >= 0 else ("", self.held)
        return self.shield.scan(ready) if ready else ""

    def close(self):
        rest, self.held = self.held, ""
        return self.shield.scan(rest) if rest else ""


class ShieldWithStream:
    def __init__(self):
        self.inner = OutputShield()

    def scan(self, content, metadata=None):
        return self.inner.scan(content, metadata)

    def stream(self):
        return ClauseStream(self.inner)


def chunkings(text):
    yield [text]
    yield list(text)
    for cut in range(1, len(text)):
        yield [text[:cut], text[cut:]]


def run(stream, chunks):
    return "".join(stream.feed(c) for c in chunks) + stream.close()


@pytest.mark.parametrize("shield", [OutputShield, ShieldWithStream], ids=["output-shield", "with-stream"])
@pytest.mark.parametrize("text", TEXTS)
def test_any_chunking_gives_the_screened_whole(shield, text):
    c = GovernanceCoordinator()
    c.register_output_shield(shield())
    want = OutputShield().scan(text)
    for chunks in chunkings(text):
        assert run(open_output_stream(c), chunks) == want


@pytest.mark.parametrize("text, changed", [(TEXTS[0], True), (TEXTS[2], False)])
def test_shield_stream_records_what_a_whole_screening_would(text, changed):
    c = GovernanceCoordinator()
    c.register_output_shield(ShieldWithStream())
    done = []
    with capture_audit() as events:
        run(open_output_stream(c, lambda verdict, seconds: done.append(verdict)), [text[:20], text[20:]])
    records = [json.loads(e) for e in events]
    if changed:
        assert [(r["event"], r["module"], r["outcome"], r["size_bytes"]) for r in records] == [
            ("THREAT_DETECTED", "Output", "BLOCKED", len(text.encode()))
        ]
    else:
        assert records == []
    assert done == ["changed" if changed else "pass"]


def test_audit_mode_streams_unchanged_and_records_the_detection():
    c = GovernanceCoordinator(audit_mode=True)
    c.register_output_shield(ShieldWithStream())
    stream = open_output_stream(c)
    with capture_audit() as events:
        out = [stream.feed(ch) for ch in (TEXTS[0][:15], TEXTS[0][15:])]
        tail = stream.close()
    assert out == [TEXTS[0][:15], TEXTS[0][15:]] and tail == ""
    assert [json.loads(e)["outcome"] for e in events] == ["AUDIT_ONLY"]
