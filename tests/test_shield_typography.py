"""OutputShield reads numbers grouped with typographic characters as if they were grouped
with ASCII ones: the Unicode spaces (no-break, narrow no-break, thin, figure, ideographic),
hyphens and dashes (non-breaking hyphen, en and em dash, minus sign) and full-width digits.
The placeholder covers the original characters, and a stream redacts what a scan does."""

import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zelq.modules.shield import OutputShield

NBSP, NNBSP, THIN, FIGURE, IDEO = "\u00a0", "\u202f", "\u2009", "\u2007", "\u3000"
NBHY, EN, EM, MINUS = "\u2011", "\u2013", "\u2014", "\u2212"
SPACES = [NBSP, NNBSP, THIN, FIGURE, IDEO, "\u2002", "\u205f"]
DASHES = [NBHY, EN, EM, MINUS, "\u2010", "\uff0d"]
# What the shield reads each form as; everything else is itself.
ASCII = {**{c: " " for c in SPACES}, **{c: "-" for c in DASHES},
         **{chr(base + d): str(d) for base in (0xFF10, 0x0660, 0x06F0, 0x0966) for d in range(10)},
         "\uff08": "(", "\uff09": ")", "\uff0b": "+", "\uff0e": "."}
FOLD = str.maketrans(ASCII)


def wide(digits, base=0xFF10):
    return "".join(chr(base + int(c)) if c.isdigit() else c for c in digits)


ARABIC, PERSIAN, DEVANAGARI = 0x0660, 0x06F0, 0x0966


@pytest.fixture(scope="module")
def shield():
    return OutputShield()


@pytest.mark.parametrize("text, expected", [
    # French groups phone numbers with narrow no-break spaces, and the span is the number only
    (f"Appelez le 06{NNBSP}12{NNBSP}34{NNBSP}56{NNBSP}78{NNBSP}!",
     f"Appelez le [REDACTED_PHONE]{NNBSP}!"),
    (f"Tél.{NBSP}: +33{NBSP}1{NBSP}42{NBSP}68{NBSP}53{NBSP}00", f"Tél.{NBSP}: [REDACTED_PHONE]"),
    (f"Call{NBSP}+44{THIN}20{THIN}7946{THIN}0958.", f"Call{NBSP}[REDACTED_PHONE]."),
    (f"phone 415{MINUS}555{MINUS}2671", "phone [REDACTED_PHONE]"),
    (f"電話：{wide('03')}\uff0d{wide('1234')}\uff0d{wide('5678')}", "電話：[REDACTED_PHONE]"),
    (f"電話 {wide('090')}{IDEO}{wide('1234')}{IDEO}{wide('5678')}です", "電話 [REDACTED_PHONE]です"),
    (f"card 4111{NBSP}1111{NBSP}1111{NBSP}1111, thanks", "card [REDACTED_CREDIT_CARD], thanks"),
    (f"Karte 5500{EN}0000{EN}0000{EN}0004", "Karte [REDACTED_CREDIT_CARD]"),
    (f"card {wide('4111111111111111')}", "card [REDACTED_CREDIT_CARD]"),
    (f"SSN 123{NBHY}45{NBHY}6789.", "SSN [REDACTED_US_SSN]."),
    (f"ssn: 078{EM}05{EM}1120", "ssn: [REDACTED_US_SSN]"),
    (f"IBAN FR76{NNBSP}3000{NNBSP}6000{NNBSP}0112{NNBSP}3456{NNBSP}7890{NNBSP}189",
     "IBAN [REDACTED_IBAN]"),
    (f"IBAN DE89{FIGURE}3704{FIGURE}0044{FIGURE}0532{FIGURE}0130{FIGURE}00 (Berlin)", "IBAN [REDACTED_IBAN] (Berlin)"),
    # digits of other scripts, as Arabic, Persian and Hindi text writes them
    (f"\u0647\u0627\u062a\u0641: {wide('050-123-4567', ARABIC)}.", "\u0647\u0627\u062a\u0641: [REDACTED_PHONE]."),
    (f"SSN {wide('536-90-4399', PERSIAN)}", "SSN [REDACTED_US_SSN]"),
    (f"\u092b\u094b\u0928 {wide('+91 98765 43210', DEVANAGARI)}", "\u092b\u094b\u0928 [REDACTED_PHONE]"),
    (f"card {wide('4111 1111 1111 1111', ARABIC)}", "card [REDACTED_CREDIT_CARD]"),
    # ASCII and typographic separators mixed, as pasted text has them
    (f"4111 1111{NBSP}1111 1111", "[REDACTED_CREDIT_CARD]"),
])
def test_typographic_numbers_are_redacted_on_their_own_characters(shield, text, expected):
    assert shield.scan(text) == expected


@pytest.mark.parametrize("text", [
    # prices, populations, ranges and dates written the same way are no personal data
    f"Prix : 1{NNBSP}234{NNBSP}567,89{NBSP}€",
    f"La France compte 68{NNBSP}042{NNBSP}591 habitants.",
    f"Pages 112{EN}145 and the years 1998{EN}2004.",
    f"Opening hours 09{EN}17, {wide('2024')}年{wide('11')}月{wide('4')}日",
    f"Temperature {MINUS}12 to {MINUS}4 degrees, part 123{NBHY}45{NBHY}6789",
    f"Version 4{EN}1111{EN}1111{EN}1111 of the release notes",  # Luhn fails
    f"room 4111{NBSP}1111{NBSP}1111{NBSP}1112",
    f"\u0627\u0644\u0635\u0641\u062d\u0627\u062a {wide('112-145', ARABIC)} \u0639\u0627\u0645 {wide('2024', ARABIC)}",
    f"\u092a\u0943\u0937\u094d\u0920 {wide('1998', DEVANAGARI)}\u0964 {wide('12 - 34', DEVANAGARI)}",
])
def test_typographic_look_alikes_are_left(shield, text):
    assert shield.scan(text) is text


# Texts of number-shaped pieces with ASCII separators; the test writes each separator and
# digit in a typographic form at random. No dotted quads: the address pass reads ASCII only.
PIECES = ["4111 1111 1111 1111", "5500-0000-0000-0004", "378282246310005", "123-45-6789", "SSN 078 05 1120",
          "DE89 3704 0044 0532 0130 00", "FR76 3000 6000 0112 3456 7890 189", "+44 20 7946 0958",
          "(415) 555-2671", "415-555-2671", "Tel: 030 1234567", "06 12 34 56 78", "+33 1 42 68 53 00",
          "call 0917 123 4567", "order 555-123-4567", "1024 2048 4096 8192", "2024-11-04", "12 - 34",
          " ", "  ", "-", ", ", " and ", "\n", "x", "é", "Tel ", "card ", "0", "7", "—"]


def typographic(text, rng):
    out = []
    for c in text:
        r = rng.random()
        if c == " " and r < 0.6:
            c = rng.choice(SPACES)
        elif c == "-" and r < 0.6:
            c = rng.choice(DASHES)
        elif c.isdigit() and r < 0.3:
            c = chr(rng.choice((0xFF10, ARABIC, PERSIAN, DEVANAGARI)) + int(c))
        out.append(c)
    return "".join(out)


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(parts=st.lists(st.sampled_from(PIECES), max_size=14), seed=st.integers(0, 2**32))
def test_a_scan_reads_the_forms_as_their_ascii(shield, parts, seed):
    text = typographic("".join(parts), random.Random(seed))
    assert shield.scan(text).translate(FOLD) == shield.scan(text.translate(FOLD))


def streamed(shield, text, sizes):
    stream = shield.stream()
    out, at, i = [], 0, 0
    while at < len(text):
        n = sizes[i % len(sizes)]
        out.append(stream.feed(text[at:at + n]))
        at += n
        i += 1
    return "".join(out) + stream.close()


def test_a_stream_redacts_what_a_scan_redacts():
    # Typographic numbers far into a long text, some right after runs of ideographic spaces
    # (three bytes each: the context before a number is read on the folded characters).
    shield = OutputShield(max_chars=None)
    rng = random.Random(5)
    parts = []
    for _ in range(300):
        parts.append(typographic(rng.choice(PIECES[:18]), rng))
        parts.append(rng.choice([" ", "\n", IDEO * rng.randint(1, 200), "words " * rng.randint(0, 40), "Phone" + IDEO * 30]))
    text = "".join(parts)
    whole = shield.scan(text)
    assert whole.count("[REDACTED_") > 150
    for sizes in ([1], [7, 64, 3], [500], [len(text)]):
        assert streamed(shield, text, sizes) == whole
    # The word that names an SSN, 45 folded spaces (135 bytes) before the digits, at every
    # offset from where the stream's passes stop.
    for pad in range(64):
        text = "x" * pad + " words" * 50 + " SSN" + IDEO * 45 + "123456789 " + "words " * 60
        whole = shield.scan(text)
        assert "[REDACTED_US_SSN]" in whole
        assert streamed(shield, text, [1]) == whole


@pytest.mark.parametrize("entities", [["US_SSN"], ["US_SSN", "PHONE", "CREDIT_CARD"]])
def test_a_stream_without_secret_rules_redacts_what_a_scan_redacts(entities):
    # Without the secret rules no line is held whole for the manifest reading, so the
    # stream drops the text behind it as it goes; the word that names an SSN, 45 folded
    # spaces (135 bytes) before the digits, must still count at every offset.
    shield = OutputShield(entities=entities, max_chars=None)
    for pad in range(0, 64, 3):
        text = "x" * pad + " words" * 50 + " SSN" + IDEO * 45 + "123456789 " + "words " * 60
        whole = shield.scan(text)
        assert "[REDACTED_US_SSN]" in whole
        for sizes in ([1], [64], [200, 7]):
            assert streamed(shield, text, sizes) == whole
