"""Argument values for the fuzz targets: every built-in type, subclasses of them,
and objects whose number, truth or text protocols behave oddly."""

import collections
import decimal
import enum
import fractions
import sys


class S(str):
    pass


class I(int):
    pass


class F(float):
    pass


class D(dict):
    pass


class L(list):
    pass


class B(bytes):
    pass


class T(tuple):
    pass


class Color(enum.IntEnum):
    RED = 1


class Index:
    def __index__(self):
        return 7


class IndexRaises:
    def __index__(self):
        raise ArithmeticError("no index")


class IntOnly:
    def __int__(self):
        return 12


class IntReturnsFloat:
    def __int__(self):
        return 1.5


class IntReturnsSub:
    def __int__(self):
        return I(3)  # the host warns: __int__ returned non-int


class FloatOnly:
    def __float__(self):
        return 2.5


class FloatReturnsStr:
    def __float__(self):
        return "2.5"


class FloatRaises:
    def __float__(self):
        raise ValueError("no float")


class BoolRaises:
    def __bool__(self):
        raise RuntimeError("no truth")


class BoolNotBool:
    def __bool__(self):
        return 1


class LenNegative:
    def __len__(self):
        return -1


class LenZero:
    def __len__(self):
        return 0


class StrRaises:
    def __str__(self):
        raise LookupError("no text")


class Scanner:
    """A module for the `module` parameters: records what its scan received."""

    def __init__(self):
        self.seen = None

    def scan(self, content, metadata):
        self.seen = (content, metadata)
        return content


def _simple():
    return [
        None, True, False, Ellipsis, NotImplemented,
        0, 1, -1, 25, 2**31, 2**63, -2**63 - 1, 10**400, I(4), Color.RED,
        0.0, -0.0, 25.9, -1.5, 1e308, float("inf"), float("-inf"), float("nan"), F(0.5),
        1j, complex(2, 0), decimal.Decimal("3.7"), decimal.Decimal("nan"),
        fractions.Fraction(7, 2),
        "", "a", "content", "metadata", "50", "1.5", "\ud800", "ünï", "日本", S(""), S("text"),
        b"", b"act as", B(b"x"), bytearray(b"b"), memoryview(b"m"),
        [], [1], ["a"], L(), (), (1,), T(), {}, {"a": 1}, {1: 2}, D(), D(a=1),
        collections.OrderedDict(), collections.defaultdict(int), collections.Counter("ab"),
        set(), frozenset({1}), range(3), slice(1), object(), type, int, str, len, sys,
        Index(), IndexRaises(), IntOnly(), IntReturnsFloat(), IntReturnsSub(), FloatOnly(),
        FloatReturnsStr(), FloatRaises(), BoolRaises(), BoolNotBool(), LenNegative(), LenZero(),
        StrRaises(), ValueError("x"), Scanner(),
    ]


SIMPLE = _simple()


def value(fdp, depth=0):
    """One value chosen by the fuzzer's bytes."""
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind < 6 or depth > 2:
        return SIMPLE[fdp.ConsumeIntInRange(0, len(SIMPLE) - 1)]
    if kind == 6:
        return fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 40))
    if kind == 7:
        return fdp.ConsumeInt(fdp.ConsumeIntInRange(1, 9))
    if kind == 8:
        return fdp.ConsumeFloat()
    n = fdp.ConsumeIntInRange(0, 3)
    return {text(fdp): value(fdp, depth + 1) for _ in range(n)}


def text(fdp, max_len=30):
    """A random text: Unicode with surrogates allowed, or mostly ASCII."""
    n = fdp.ConsumeIntInRange(0, max_len)
    return fdp.ConsumeUnicode(n) if fdp.ConsumeBool() else fdp.ConsumeString(n)
