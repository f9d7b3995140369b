"""The built-in guards' rule sets written with Python's `re`, as a typical pure-Python guard
would run them: fold the text, then search rule by rule; redact entity by entity with
the same validators in Python. The benchmark's baseline (bench_guards.py)."""

import base64
import binascii
import ipaddress
import re
import unicodedata

from zelq.modules import _text_classes as classes
from zelq.modules import heuristic, shield


def _class(ranges):
    return "[" + "".join(f"\\U{lo:08x}-\\U{hi:08x}" for lo, hi in ranges) + "]"


# The guards' generated character classes: what sanitising removes, what folding drops.
HIDDEN = re.compile(_class(classes.HIDDEN + classes.HIDDEN_IN_CONTEXT))
DROPPED = re.compile(_class(classes.DROPPED))
BASE64_RUN = re.compile(r"[A-Za-z0-9+/_-]{24,}={0,2}")


def fold(text):
    text = DROPPED.sub("", unicodedata.normalize("NFKD", text))
    return text.casefold()


def _python_syntax(pattern):
    """An RE2 pattern in the syntax of Python's `re` (code points written \\x{...})."""
    return re.sub(r"\\x\{([0-9a-fA-F]+)\}", lambda m: f"\\U{int(m.group(1), 16):08x}", pattern)


class PyHeuristicGuard:
    def __init__(self, refusal_message=heuristic.DEFAULT_REFUSAL):
        self.refusal_message = refusal_message
        self.rules = [re.compile(_python_syntax(p), re.IGNORECASE) for _, p in heuristic._RULES]

    def _matches(self, text):
        folded = fold(text)
        return any(rule.search(folded) for rule in self.rules)

    def scan(self, content, metadata=None):
        if self._matches(content):
            return self.refusal_message
        for run in BASE64_RUN.findall(content):
            try:
                decoded = base64.b64decode(run + "=" * (-len(run) % 4), altchars=b"-_" if "-" in run or "_" in run else None)
                text = decoded.decode("utf-8")
            except (binascii.Error, UnicodeDecodeError, ValueError):
                continue
            if " " in text and self._matches(text):
                return self.refusal_message
        cleaned = HIDDEN.sub("", content)
        return cleaned if cleaned != content else content


def luhn(digits):
    total = 0
    for i, d in enumerate(reversed(digits)):
        n = int(d) * (2 if i % 2 else 1)
        total += n - 9 if n > 9 else n
    return total % 10 == 0


# Validators return how much of the candidate is the entity (0: none of it).
def valid_card(s):
    groups = re.split(r"[ -]", s)
    for n in range(len(groups), 0, -1):  # the longest valid prefix of whole groups
        digits = "".join(groups[:n])
        if 13 <= len(digits) <= 19 and len(set(digits)) > 1 and digits[0] in "23456" and luhn(digits):
            return len(" ".join(groups[:n]))
    return 0


IBAN_LENGTHS = dict(re.findall(r"([A-Z]{2})(\d\d)", "AD24 AE23 AL28 AT20 AZ28 BA20 BE16 BG22 BH22 BI27 BR29 "
    "BY28 CH21 CR22 CY28 CZ24 DE22 DJ27 DK18 DO28 EE20 EG29 ES24 FI18 FK18 FO18 FR27 GB22 GE22 GI23 GL18 "
    "GR27 GT28 HR21 HU28 IE22 IL23 IQ23 IS26 IT27 JO30 KW30 KZ20 LB28 LC32 LI21 LT20 LU20 LV21 LY25 MC27 "
    "MD24 ME22 MK19 MN20 MR27 MT31 MU30 NI28 NL18 NO15 OM23 PK24 PL28 PS29 PT25 QA29 RO24 RS22 RU33 SA24 "
    "SC31 SD18 SE24 SI19 SK24 SM27 SO23 ST25 SV28 TL23 TN24 TR26 UA29 VA22 VG24 XK20"))


def valid_iban(s):
    want = int(IBAN_LENGTHS.get(s[:2].upper(), 0))
    kept, compact = 0, ""
    for c in s:
        if len(compact) == want:
            break
        kept += 1
        if c.isalnum():
            compact += c.upper()
    if not want or len(compact) != want or s[kept:kept + 1].isalnum():
        return 0
    moved = compact[4:] + compact[:4]
    return kept if int("".join(str(int(c, 36)) for c in moved)) % 97 == 1 else 0


def valid_ssn(s):
    d = re.sub(r"\D", "", s)
    ok = len(d) == 9 and d[:3] not in ("000", "666") and d[0] != "9" and d[3:5] != "00" and d[5:] != "0000"
    return len(s) if ok else 0


def valid_ip(s):
    try:
        ipaddress.ip_address(s)
        return len(s)
    except ValueError:
        return 0


def valid_phone(s):
    digits = re.sub(r"\D", "", s)
    seps = set(re.findall(r"[ .-]", re.sub(r"\) ", ")", s)))
    ok = (8 if s.startswith("+") else 9) <= len(digits) <= 15 and (s.startswith("+") or len(seps) == 1)
    return len(s) if ok else 0


VALIDATORS = {"CREDIT_CARD": valid_card, "IBAN": valid_iban, "US_SSN": valid_ssn,
              "IP_ADDRESS": valid_ip, "PHONE": valid_phone}
PEM = re.compile(r"-----BEGIN [A-Z0-9 ]*PRIVATE KEY[A-Z ]*-----.*?-----END [A-Z0-9 ]*PRIVATE KEY[A-Z ]*-----", re.S)


class PyOutputShield:
    """The shield's rule table (shield._RULES) run rule by rule with `re`, with the
    validators above. It is the time baseline, not an exact twin: it has no
    libphonenumber, wallet checksums, entropy or example-value checks, and it resolves
    overlaps by position alone, so on texts with phone numbers, keys inside URLs or
    quoted values its result differs from OutputShield's (the table says so)."""

    def __init__(self, placeholder="[REDACTED_{type}]"):
        self.placeholder = placeholder
        self.rules = [(t, re.compile(p), g, a) for t, p, g, a in shield._RULES]

    def scan(self, content, metadata=None):
        spans = [(m.start(), m.end(), "PRIVATE_KEY") for m in PEM.finditer(content)]
        for kind, rule, group, alts in self.rules:
            check = VALIDATORS.get(kind)
            for m in rule.finditer(content):
                g = next((group + k for k in range(alts) if m.group(group + k) is not None), None)
                if g is None or not m.group(g):
                    continue
                kept = check(m.group(g)) if check else len(m.group(g))
                if kept:
                    spans.append((m.start(g), m.start(g) + kept, kind))
        if not spans:
            return content
        out, at = [], 0
        for begin, end, kind in sorted(spans):
            if begin < at:
                continue
            out.append(content[at:begin])
            out.append(self.placeholder.replace("{type}", kind))
            at = end
        out.append(content[at:])
        return "".join(out)
