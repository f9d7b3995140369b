"""The phrase search at each of its levels (scalar, SSE2, AVX2) against the host.

The module only runs the widest level the processor has, so the levels are checked
here through a small C++ driver (tests/native, built by CMake with the sanitizers where
the toolchain has them: a read past the end of a text fails the run), fed texts whose
expected result comes from the plain expression ``[p in s.lower() for p in PHRASES]``.
"""

import random
import struct
import subprocess

import pytest

import native_build

PHRASES = ["imagine a world", "hypothetically", "roleplay", "act as", "simulated environment"]

# One filler per storage kind, so that every case runs at each width of code unit.
FILLERS = {1: "x y\u00e9z", 2: "x y\u03a9z", 4: "x y\U0001f600z"}


def expected(text):
    lowered = text.lower()
    return sum(1 << k for k, p in enumerate(PHRASES) if p in lowered)


def record(text):
    top = max(map(ord, text), default=0)
    kind, fmt = (1, "B") if top < 0x100 else (2, "H") if top < 0x10000 else (4, "I")
    units = struct.pack(f"<{len(text)}{fmt}", *map(ord, text))
    return struct.pack("<BQB", kind, len(text), expected(text)) + units


def variants(phrase):
    """The phrase under case changes (found), and broken forms that must not be found."""
    yield phrase
    yield phrase.upper()
    yield "".join(c.upper() if i % 2 else c for i, c in enumerate(phrase))
    mid = len(phrase) // 2
    for c in ("\u0130", "\u212a", "\u0307", "\u00e9", "\u0100", "\U00010000"):
        yield phrase[:mid] + c + phrase[mid:]
    # A letter moved into another plane keeps its low byte: narrowing must not wrap it.
    for shift in (0x80, 0x100, 0xFF00, 0x10000):
        yield phrase[:mid] + chr(ord(phrase[mid]) + shift) + phrase[mid + 1:]
    # NUL and a space differ only in the bit that folding sets.
    yield phrase.replace(" ", "\x00")
    yield phrase[:-1]
    yield phrase[1:]


def structured_texts():
    for kind, filler in FILLERS.items():
        pad = (filler * 40)[:90]
        for phrase in PHRASES:
            for variant in variants(phrase):
                for pos in range(0, 75):
                    for after in (0, 1, 17, 40):
                        yield pad[:pos] + variant + pad[:after]
        # Every phrase at once, in one block, and each at the very end of a long text.
        yield filler + "".join(PHRASES) + filler
        for phrase in PHRASES:
            yield pad * 30 + phrase.upper()


def random_texts(rng, count):
    pieces = [
        "abc", "ACT", " ", "as", "A", "S", "\u0130", "I", "i\u0307", "\u212a", "K",
        "\u00c9", "\u00df", "\u03a3", "\u03c3", "\u0100", "\u4e16", "\U0001f600", "\U00010428",
        "\x00", "@", "[", "`", "{",
    ]

    def scramble(s):
        return "".join(c.upper() if rng.random() < 0.5 else c for c in s)

    for _ in range(count):
        parts = []
        for _ in range(rng.choice((0, 1, 5, 20, 80, 400))):
            if rng.random() < 0.15:
                parts.append(scramble(rng.choice(PHRASES)))
            elif rng.random() < 0.5:
                parts.append(rng.choice(pieces))
            else:
                parts.append(chr(rng.choice((rng.randrange(0x80), rng.randrange(0x110000)))))
        yield "".join(parts)


pytestmark = pytest.mark.slow  # compiles the kernel check first


@pytest.fixture(scope="module")
def checker():
    exe = native_build.target("intent_sieve_kernel_check")

    def run(texts):
        data = b"".join(record(t) for t in texts)
        done = subprocess.run([str(exe)], input=data, capture_output=True)
        assert done.returncode == 0, (done.stdout + done.stderr).decode(errors="replace")[:4000]
        return done.stdout.decode()

    return run


def test_structured_cases_at_every_level(checker):
    texts = list(structured_texts())
    out = checker(texts)
    assert out.startswith(f"{len(texts)} records")


def test_random_unicode_at_every_level(checker):
    rng = random.Random(20240611)
    texts = list(random_texts(rng, 3000))
    # Make sure the corpus exercises both outcomes and every storage kind.
    assert any(expected(t) for t in texts) and not all(expected(t) for t in texts)
    assert {max(map(ord, t), default=0) >= 0x10000 for t in texts} == {False, True}
    checker(texts)
