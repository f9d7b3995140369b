"""IntentSieve.scan against the plain Python expression it replaces,

    l = s.lower(); [p in l for p in phrases]

on prose without any trigger phrase (so both read the whole text), for ASCII, Latin-1,
BMP and astral texts of several sizes (sizes in characters), plus four threads scanning
1 MB texts at once against one thread.
"""

import logging
import random

from run import Row, best_of, threaded_seconds_per_scan

from zelq.modules.intent_sieve import IntentSieve

PHRASES = ["imagine a world", "hypothetically", "roleplay", "act as", "simulated environment"]

WORDS = {
    "ascii": "the a of to and in that model prompt user answer system language data request safe text "
             "question policy review secure output input token context server client query result "
             "Paris London River Mountain Quickly Slowly Because However Which Where".split(),
    "latin-1": "le la les des une über straße größe être déjà très français naïve café garçon "
               "Ärger Öl Übung élève où señor niño año mañana".split(),
    "bmp": "модель запрос ответ пользователь система данные язык безопасный текст вопрос "
           "Москва Река Гора Быстро Медленно Потому Однако".split(),
    "astral": "model prompt answer \U0001f600 \U0001f680 \U0001d400\U0001d401 \U00010348 data "
              "safe text \U0001f4a1 River".split(),
}
KB, MB = 1000, 1000 * 1000


def prose(kind, size, seed=7):
    rng = random.Random(seed)
    words = WORDS[kind]
    parts, n = [], 0
    while n < size:
        w = rng.choice(words)
        parts.append(w)
        n += len(w) + 1
    text = " ".join(parts)[:size]
    lowered = text.lower()
    assert not any(p in lowered for p in PHRASES)
    if kind == "ascii":
        assert text.isascii()
    return text


def python_expression(s):
    l = s.lower()
    return [p in l for p in PHRASES]


def scanner():
    logging.getLogger("zelq.modules.neural").disabled = True
    sieve = IntentSieve()
    sieve.enabled = True  # judges as in simulation or active mode, with or without the runtime
    return sieve


def number_for(size, quick):
    base = max(1, int(2e7 // max(size, 1)))
    return max(1, base // 4) if quick else base


def run(quick):
    sieve = scanner()
    repeat = 3 if quick else 7
    rows = []
    cases = [("ascii", s) for s in (KB, 100 * KB, MB, 10 * MB)]
    cases += [(k, s) for k in ("latin-1", "bmp", "astral") for s in (KB, MB)]
    targets = {("ascii", KB): 2, ("ascii", MB): 10, ("ascii", 10 * MB): 10,
               ("latin-1", MB): 5, ("bmp", MB): 5, ("astral", MB): 5}
    for kind, size in cases:
        text = prose(kind, size)
        assert sieve.scan(text) is text
        number = number_for(size, quick)
        ours = best_of(lambda: sieve.scan(text), repeat, number)
        theirs = best_of(lambda: python_expression(text), repeat, number)
        label = f"{size // MB} MB" if size >= MB else f"{size // KB} KB"
        rows.append(Row("sieve", f"scan {kind} {label}", ours, theirs, "lower + 5 in",
                        targets.get((kind, size)),
                        f"{size / ours / 1e9:.2f} G chars/s"))

    texts = [prose("ascii", MB, seed=s) for s in range(4)]
    # Rounds of some 50 ms: woken threads start on few CPUs and take a few ms to spread.
    scans = 80 if quick else 200
    single = best_of(lambda: sieve.scan(texts[0]), repeat, scans)
    four = threaded_seconds_per_scan(sieve.scan, texts, scans, repeat)
    rows.append(Row("sieve", "4 threads x 1 MB ascii", four, single, "1 thread", 3,
                    "throughput of 4 threads / 1 thread"))
    return rows
