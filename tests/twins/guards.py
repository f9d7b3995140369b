"""What the built-in guards promise, as plain Python: the characters the input
guard's sanitising pass may remove, the shape of a redaction, and the checksums
that decide whether a card number or an IBAN is real. The guards' detection rules
themselves are RE2 patterns of their own; these checks hold whatever the rules are.
"""

import re

from zelq.modules import _text_classes as classes

# Invisible and direction-control characters, from the guards' generated character
# classes: zero-width characters, the word joiner and invisible operators, the byte-order
# mark, the soft hyphen, the Mongolian vowel separator, bidirectional embeddings,
# overrides and isolates, and the tag block. (Zero-width joiners inside a joining script
# or an emoji sequence are kept by the guard; they are still in this set, which bounds
# what may go.)
HIDDEN = {cp for lo, hi in classes.HIDDEN + classes.HIDDEN_IN_CONTEXT for cp in range(lo, hi + 1)}
# Always removed, whatever surrounds them: the first and last of each range.
ALWAYS_HIDDEN = "".join(sorted({chr(cp) for lo, hi in classes.HIDDEN for cp in (lo, hi)}))


def removed_only_hidden(original: str, result: str) -> bool:
    """True when `result` is `original` less some (at least one) hidden characters."""
    i = 0
    dropped = 0
    for ch in original:
        if i < len(result) and result[i] == ch:
            i += 1
        elif ord(ch) in HIDDEN:
            dropped += 1
        else:
            return False
    return i == len(result) and dropped > 0


PLACEHOLDER = re.compile(r"\[REDACTED_[A-Z0-9_]+\]")


def is_redaction_of(original: str, result: str) -> bool:
    """True when `result` is `original` with one or more non-empty spans replaced by
    placeholders, everything else kept in order."""
    pieces = PLACEHOLDER.split(result)
    if len(pieces) < 2:
        return False
    pattern = "(?:.+?)".join(re.escape(p) for p in pieces)
    return re.fullmatch(pattern, original, re.S) is not None


def luhn_valid(digits: str) -> bool:
    total = 0
    for i, d in enumerate(reversed(digits)):
        n = int(d)
        if i % 2 == 1:
            n *= 2
            if n > 9:
                n -= 9
        total += n
    return total % 10 == 0


def luhn_complete(prefix: str) -> str:
    """`prefix` followed by the check digit that makes it Luhn-valid."""
    for d in "0123456789":
        if luhn_valid(prefix + d):
            return prefix + d
    raise AssertionError(prefix)


def iban_valid(iban: str) -> bool:
    s = iban.replace(" ", "")
    moved = s[4:] + s[:4]
    return int("".join(str(int(c, 36)) for c in moved)) % 97 == 1


def iban_complete(country: str, bban: str) -> str:
    """A mod-97-valid IBAN for `country` and `bban`."""
    moved = bban + country + "00"
    check = 98 - int("".join(str(int(c, 36)) for c in moved)) % 97
    return f"{country}{check:02d}{bban}"
