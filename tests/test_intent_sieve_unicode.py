"""The host's lower-casing facts that make the in-place phrase search exact.

The scan looks for the phrases over a text's own code points, comparing ASCII letters
without case and treating every non-ASCII code point as matching nothing. That equals
searching ``text.lower()`` only while the facts below hold for every code point of the
running host; a Unicode update that broke one would fail here first.
"""

import sys

PHRASES = ["imagine a world", "hypothetically", "roleplay", "act as", "simulated environment"]
ALL = [chr(c) for c in range(sys.maxunicode + 1)]
LOWERS = [c.lower() for c in ALL]


def test_ascii_in_the_lower_case_of_every_code_point():
    for c, low in zip(ALL, LOWERS):
        code = ord(c)
        if code < 0x80:
            assert low == (chr(code | 0x20) if "A" <= c <= "Z" else c)
            continue
        assert low, f"U+{code:04X} lowers to nothing"
        if any(ch < "\x80" for ch in low):
            assert (code, low) in {(0x130, "i\u0307"), (0x212A, "k")}, f"U+{code:04X} lowers to {low!r}"


def test_only_the_dotted_capital_i_changes_length():
    assert [c for c, low in zip(ALL, LOWERS) if len(low) != 1] == ["\u0130"]


def test_lower_casing_depends_on_neighbours_only_for_capital_sigma():
    assert "\u0391\u03a3".lower() == "\u03b1\u03c2"  # the final form: context does matter here
    for sep in ("", "A", " ", "\u0391", "\u03a3"):
        whole = sep.join(ALL).lower()
        pieces = sep.lower().join(LOWERS)
        assert len(whole) == len(pieces)
        if whole == pieces:
            continue
        for a, b in zip(whole, pieces):
            if a != b:  # only ever one sigma form against the other
                assert {a, b} == {"\u03c3", "\u03c2"}, (sep, a, b)


def test_the_two_exceptions_cannot_take_part_in_a_phrase():
    # U+212A gives a "k", which no phrase holds; U+0130 gives an "i" followed by U+0307,
    # which could only be a phrase's last character, and no phrase ends in "i".
    for p in PHRASES:
        assert p == p.lower() and set(p) <= set("abcdefghijklmnopqrstuvwxyz ")
        assert "k" not in p and not p.endswith("i")
