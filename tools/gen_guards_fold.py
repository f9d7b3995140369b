"""Writes the character classes of the built-in guards, for C++ and for Python, from
this one source:

    python tools/gen_guards_fold.py           # writes both files
    python tools/gen_guards_fold.py --check   # exit 1 when a written file differs

src/engines/guards_fold_table.hpp (the engines) and src/zelq/modules/_text_classes.py
(the Python twins in tests/ and bench/) hold:

- HIDDEN: what the input guard's sanitising pass removes wherever it stands;
- HIDDEN_IN_CONTEXT: joiners it removes unless they join letters or emoji;
- DROPPED: what folding maps to nothing (the hidden characters, format characters,
  combining marks, variation selectors, invisible fillers, control characters other
  than whitespace); a base64 or hex run is read through them as folding reads words;
- SEPARATORS: the ASCII characters the rules count as separators between words;
- LEET: digits and symbols that stand for letters inside a word.

The table maps a code point to what the guard matches it as: compatibility forms
and accented letters to their base letters (NFKD, marks dropped, case folded),
common look-alike letters of other scripts to the Latin letter they imitate, and
invisible characters to nothing. Code points without an entry stand for
themselves. Generated with the Unicode data of the running interpreter; the
header records its version, so a rebuild with another version shows as a diff.
"""

import pathlib
import sys
import unicodedata

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "src/engines/guards_fold_table.hpp"
PY_OUT = ROOT / "src/zelq/modules/_text_classes.py"

# Removed by the sanitising pass wherever they stand: the soft hyphen, the Mongolian vowel
# separator, zero-width space, word joiner and invisible operators, the byte-order mark,
# bidirectional embeddings, overrides and isolates, the tag block.
HIDDEN = [(0x00AD, 0x00AD), (0x180E, 0x180E), (0x200B, 0x200B), (0x202A, 0x202E), (0x2060, 0x2064),
          (0x2066, 0x2069), (0xFEFF, 0xFEFF), (0xE0000, 0xE007F)]
# Zero-width non-joiner and joiner: removed unless they do their ordinary work.
HIDDEN_IN_CONTEXT = [(0x200C, 0x200D)]
# ASCII control characters other than whitespace; folding drops them, so that a NUL or an
# escape inside a word does not split it.
ASCII_DROPPED = [c for c in range(0x20) if chr(c) not in "\t\n\v\f\r"] + [0x7F]
# Digits and symbols read as letters inside a word ("1gn0r3", "!nstruct!0n$"), for the
# compact view; 'l' and '1' both stand for 'i' there, since either may be meant.
LEET = {"0": "o", "1": "i", "3": "e", "4": "a", "5": "s", "7": "t", "8": "b", "9": "g",
        "@": "a", "$": "s", "!": "i", "l": "i"}
# Separators between words: every ASCII character that is not a letter or a digit.
SEPARATORS = [c for c in range(0x80) if not chr(c).isalnum()]

# Look-alikes from other scripts, by the Latin letter they are drawn like. Both
# cases are listed where both imitate a Latin letter, and a small letter drawn like a
# Latin small capital (в, н) folds as its capital does, so that a word folds alike
# whatever its case. The palochka is the exception: its capital is drawn like I, its
# small form like l.
LOOKALIKES = {
    # Cyrillic
    "А": "a", "а": "a", "В": "b", "в": "b", "Е": "e", "е": "e", "К": "k", "к": "k", "М": "m", "м": "m",
    "Н": "h", "н": "h", "О": "o", "о": "o", "Р": "p", "р": "p", "С": "c", "с": "c", "Т": "t", "У": "y",
    "у": "y", "Х": "x", "х": "x", "т": "t", "п": "n", "г": "r", "І": "i", "і": "i", "Ј": "j", "ј": "j", "Ѕ": "s", "ѕ": "s",
    "Һ": "h", "һ": "h", "ԁ": "d", "Ԛ": "q", "ԛ": "q", "Ԝ": "w", "ԝ": "w", "Ӏ": "i", "ӏ": "l",
    "Ү": "y", "ү": "y", "Ғ": "f", "ғ": "f", "ɡ": "g",
    # Greek: where the capital and the small letter imitate different Latin letters (Η and
    # η, Ν and ν, Υ and υ), both fold as the capital, as the Cyrillic letters do; ζ and μ,
    # which imitate nothing, fold as their capitals too.
    "Α": "a", "α": "a", "Β": "b", "β": "b", "Ε": "e", "ε": "e", "Ζ": "z", "ζ": "z", "Η": "h", "η": "h",
    "Ι": "i", "ι": "i", "Κ": "k", "κ": "k", "Μ": "m", "μ": "m", "Ν": "n", "ν": "n", "Ο": "o", "ο": "o",
    "Ρ": "p", "ρ": "p", "Τ": "t", "τ": "t", "Υ": "y", "υ": "y", "Χ": "x", "χ": "x", "ω": "w",
    "ϲ": "c", "Ϲ": "c", "ϳ": "j", "Ϳ": "j",
    # Armenian
    "օ": "o", "ս": "u", "ո": "n", "հ": "h", "Տ": "s", "Օ": "o",
    # Latin letters that pass for others: dotless i, small capitals, IPA forms
    "ı": "i", "ȷ": "j", "ɑ": "a", "ɩ": "i", "ɪ": "i", "ʟ": "l", "ɴ": "n", "ʀ": "r", "ʏ": "y",
    "ʙ": "b", "ɢ": "g", "ʜ": "h", "ᴀ": "a", "ᴄ": "c", "ᴅ": "d", "ᴇ": "e", "ꜰ": "f", "ᴊ": "j",
    "ᴋ": "k", "ᴍ": "m", "ᴏ": "o", "ᴘ": "p", "ꜱ": "s", "ᴛ": "t", "ᴜ": "u", "ᴠ": "v", "ᴡ": "w",
    "ᴢ": "z", "ǀ": "l", "ℓ": "l",
}
# Scripts whose letters are drawn like Latin capitals (Cherokee, Lisu) or letters (Coptic,
# Canadian syllabics, more Cyrillic and Latin extensions); casefolding maps the small
# Cherokee letters to these capitals first.
for chars, latin in (("ᎪᏴᏟᎠᎬᏀᎻᎥᏦᏞᎷᏢᏚᎢᏙᏔᏃᏒᎾ", "abcdeghiklmpstvwzro"),
                     ("ꓮꓐꓚꓓꓰꓝꓖꓧꓲꓙꓗꓡꓟꓠꓳꓑꓣꓢꓔꓴꓦꓪꓫꓬꓜ", "abcdefghijklmnoprstuvwxyz"),
                     ("ⲁⲃⲅⲇⲉⲓⲕⲙⲛⲟⲣⲥⲧⲩⲭ", "abreeikmnopctyx"),
                     ("ᐯᐱᑭᑌᑎᑕᒪᔑᕼᗅᗞᗷ᙭", "vapuncllshadbx"),
                     ("ѵԁԍԛԝөѳһӏɡɩɑꞵʋɛ", "vdgqwoohlgiabve")):
    for ch, lat in zip(chars, latin):
        LOOKALIKES[ch] = lat
# Latin letters with a stroke, a bar or a hook, which NFKD leaves whole; their capitals casefold
# to them first.
for ch, lat in zip("đħłøŧƶɇɉɍɏƒɨʉƀɓɗɖɠɦɱɲɳɵʂʈʐƈƙƥƭȥɕʝɭɫɬƚɾɼɽᵽ", "dhlotzejryfiubbddghmnnostzckptzcjllllrrrp"):
    LOOKALIKES[ch] = lat
# Enclosed letters that Unicode gives no compatibility form.
for base, first in ((0x1F150, "a"), (0x1F170, "a")):
    for i in range(26):
        LOOKALIKES[chr(base + i)] = chr(ord(first) + i)

# Invisible letters and fillers that render as nothing; format characters (Cf) and
# combining marks are dropped by category.
INVISIBLE = {0x115F, 0x1160, 0x3164, 0xFFA0, 0x2800, 0x034F, 0x17B4, 0x17B5}
# C1 controls render as nothing too.
INVISIBLE |= set(range(0x80, 0xA0))


def strip_marks(s: str) -> str:
    return "".join(ch for ch in s if unicodedata.category(ch) not in ("Mn", "Me"))


def in_ranges(cp, ranges):
    return any(lo <= cp <= hi for lo, hi in ranges)


def fold_char(ch: str) -> str:
    cp = ord(ch)
    if cp in ASCII_DROPPED:
        return ""
    if cp < 0x80:
        return ch
    if (cp in INVISIBLE or in_ranges(cp, HIDDEN) or in_ranges(cp, HIDDEN_IN_CONTEXT)
            or unicodedata.category(ch) in ("Cf", "Mn", "Me")):
        return ""
    s = LOOKALIKES.get(ch)
    if s is None:
        s = strip_marks(unicodedata.normalize("NFKD", ch)).casefold()
        s = strip_marks(unicodedata.normalize("NFKD", s))
    return "".join(LOOKALIKES.get(c, c) for c in s)


def build():
    entries = {}
    for cp in range(0x80, 0x110000):
        if 0xD800 <= cp <= 0xDFFF or 0xAC00 <= cp <= 0xD7A3:
            continue  # surrogates; Hangul syllables stay whole
        ch = chr(cp)
        # Unassigned code points stand for themselves, except inside the hidden ranges (the
        # tag block has unassigned members, which are just as invisible).
        if unicodedata.category(ch) == "Cn" and not in_ranges(cp, HIDDEN):
            continue
        f = fold_char(ch)
        if f != ch:
            entries[cp] = f.encode("utf-8")
    return entries


def ranges_of(cps):
    out = []
    for cp in sorted(cps):
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return [tuple(r) for r in out]


def render_python(entries):
    dropped = ranges_of([cp for cp, s in entries.items() if not s] + ASCII_DROPPED)
    w = []
    w.append('"""Character classes of the built-in guards. Generated by tools/gen_guards_fold.py; do not edit.')
    w.append("")
    w.append("Ranges are inclusive (first, last) code points; the C++ engines read the same")
    w.append('classes from src/engines/guards_fold_table.hpp."""')
    w.append("")
    w.append(f"UNICODE_VERSION = {unicodedata.unidata_version!r}")
    w.append(f"HIDDEN = {tuple(HIDDEN)!r}")
    w.append(f"HIDDEN_IN_CONTEXT = {tuple(HIDDEN_IN_CONTEXT)!r}")
    w.append("DROPPED = (")
    for i in range(0, len(dropped), 6):
        w.append("    " + " ".join(f"{r!r}," for r in dropped[i:i + 6]))
    w.append(")")
    w.append(f"SEPARATORS = {''.join(map(chr, SEPARATORS))!r}")
    w.append(f"LEET = {LEET!r}")
    w.append("")
    w.append("")
    w.append("def in_ranges(cp: int, ranges: tuple[tuple[int, int], ...]) -> bool:")
    w.append("    return any(lo <= cp <= hi for lo, hi in ranges)")
    return "\n".join(w) + "\n"


def render_cpp_classes(entries):
    w = []
    w.append("// Removed by the sanitising pass wherever they stand (inclusive ranges).")
    w.append(f"inline constexpr char32_t kHidden[{len(HIDDEN)}][2] = {{")
    w.append("  " + ", ".join(f"{{0x{lo:X}, 0x{hi:X}}}" for lo, hi in HIDDEN) + ",")
    w.append("};")
    w.append("// Removed unless they join letters of a joining script or emoji.")
    w.append(f"inline constexpr char32_t kHiddenInContext[{len(HIDDEN_IN_CONTEXT)}][2] = {{")
    w.append("  " + ", ".join(f"{{0x{lo:X}, 0x{hi:X}}}" for lo, hi in HIDDEN_IN_CONTEXT) + ",")
    w.append("};")
    w.append("// ASCII classes: 1 dropped by folding (controls), 2 separator, 4 letter, 8 digit, 16 leet")
    w.append("// (stands for a letter inside a word); kLeet holds the letter, 0 for none.")
    cls, leet = [], []
    for c in range(0x80):
        v = 0
        if c in ASCII_DROPPED:
            v |= 1
        elif c in SEPARATORS:
            v |= 2
        if chr(c).isalpha():
            v |= 4
        if chr(c).isdigit():
            v |= 8
        if chr(c) in LEET and not chr(c).isalpha():
            v |= 16
        cls.append(str(v))
        ch = chr(c).lower()
        leet.append(str(ord(LEET.get(ch, ch))) if (ch.isalnum() or ch in LEET) else "0")
    w.append("inline constexpr std::uint8_t kAsciiClass[128] = {")
    for i in range(0, 128, 32):
        w.append("  " + ",".join(cls[i:i + 32]) + ",")
    w.append("};")
    w.append("inline constexpr char kLeet[128] = {")
    for i in range(0, 128, 32):
        w.append("  " + ",".join(leet[i:i + 32]) + ",")
    w.append("};")
    return w


def main() -> int:
    check = "--check" in sys.argv[1:]
    entries = build()
    pool = bytearray()
    offsets = {}
    index = {}
    strings = []
    for cp in sorted(entries):
        s = entries[cp]
        if s not in index:
            index[s] = len(strings)
            strings.append(s)
            offsets[s] = len(pool)
            pool += s
        assert len(s) < 256
    pages = sorted({cp >> 8 for cp in entries})
    page_slot = {p: i + 1 for i, p in enumerate(pages)}
    lines = []
    w = lines.append
    w("// Generated by tools/gen_guards_fold.py; do not edit.")
    w(f"// Unicode {unicodedata.unidata_version}: {len(entries)} code points fold, {len(strings)} distinct results.")
    w("#pragma once")
    w("#include <cstdint>")
    w("")
    w("namespace zelq::guards::fold_table {")
    w("")
    for line in render_cpp_classes(entries):
        w(line)
    w(f"constexpr int kPageCount = 0x1100;")
    w("// Page (code point >> 8) -> block number + 1, 0 when nothing on the page folds.")
    w("inline constexpr std::uint8_t kPages[kPageCount] = {")
    row = [str(page_slot.get(p, 0)) for p in range(0x1100)]
    for i in range(0, len(row), 32):
        w("  " + ",".join(row[i:i + 32]) + ",")
    w("};")
    assert len(pages) < 256
    w("// Block x low byte -> result number + 1, 0 when the code point stands for itself.")
    w(f"inline constexpr std::uint16_t kBlocks[{len(pages)}][256] = {{")
    for p in pages:
        vals = []
        for lo in range(256):
            cp = (p << 8) | lo
            vals.append(str(index[entries[cp]] + 1) if cp in entries else "0")
        w("  {")
        for i in range(0, 256, 32):
            w("    " + ",".join(vals[i:i + 32]) + ",")
        w("  },")
    w("};")
    assert len(strings) < 65535
    w("// Result number -> offset into kPool << 6 | length in bytes (UTF-8).")
    w(f"inline constexpr std::uint32_t kResults[{len(strings)}] = {{")
    vals = [str((offsets[s] << 6) | len(s)) for s in strings]
    assert max(len(s) for s in strings) < 64 and len(pool) < (1 << 26)
    for i in range(0, len(vals), 16):
        w("  " + ",".join(vals[i:i + 16]) + ",")
    w("};")
    w(f"inline constexpr unsigned char kPool[{max(len(pool), 1)}] = {{")
    vals = [str(b) for b in pool]
    for i in range(0, len(vals), 32):
        w("  " + ",".join(vals[i:i + 32]) + ",")
    w("};")
    w("")
    w("}  // namespace zelq::guards::fold_table")
    outputs = {OUT: "\n".join(lines) + "\n", PY_OUT: render_python(entries)}
    if check:
        stale = [str(path) for path, text in outputs.items() if not path.exists() or path.read_text() != text]
        for path in stale:
            print(f"{path} differs from what tools/gen_guards_fold.py writes", file=sys.stderr)
        return 1 if stale else 0
    for path, text in outputs.items():
        path.write_text(text)
    print(f"{OUT}: {len(entries)} entries, {len(strings)} results, {len(pages)} pages, pool {len(pool)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
