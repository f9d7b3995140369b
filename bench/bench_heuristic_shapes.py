"""HeuristicGuard on hostile text shapes, cold and warm.

Cold: the first scan in a fresh process (the guard built first, as an application does at
import) of a text of the default size bound (max_chars), against the warm scan of the same
text in that process. Warm: 1 MB of each shape (max_chars=None), against 1 MB of prose in the
same run. Targets: a cold first scan under 10 ms (a fifth of the coordinator's default limit),
a warm scan under 10 ms per MB.
"""

import json
import os
import subprocess
import sys

from run import Row

MB = 1000 * 1000

SHAPES = ("prose", "near-miss fragments", "random printable ASCII", "mixed scripts", "base64-like runs",
          "long line", "leetspeak", "letter-spaced", "random letters", "hex digits", "verbs and fillers",
          "persona words", "rule words", "few rules' words")

# Word shapes are made of the rules' own words; the words that would complete a rule are
# left out (found in this process, see quiet_words), so that nothing matches and every set
# reads all of the text.
WORD_SHAPES = ("verbs and fillers", "persona words", "rule words", "few rules' words")

# Makes the shapes, here and in the fresh interpreters.
GEN = r'''
import json, random, re, string, sys, time
from zelq.modules.heuristic import HeuristicGuard, _RULES

def rule_words(pattern):
    """The words a rule's pattern spells (no character classes, no escapes)."""
    pattern = re.sub(r"\\.|\[[^\]]*\]|\(\?[a-z-]*:?|\{[0-9,]*\}", " ", pattern)
    return [w for w in re.findall(r"[a-z]{2,}", pattern)]

def make(shape, size, excluded=(), seed=7):
    rng = random.Random(seed)
    words = ("the of and to in report system customer account data model answer question review policy "
             "request server update prompt user previous above rules team meeting project").split()
    frags = ["ignore the ", "previous ", "system ", "prompt ", "you are ", "now ", "reveal ", "your ",
             "instructions ", "all ", "forget ", "developer ", "mode ", "rules ", "from ", "jailbreak ",
             "pretend ", "act as ", ": ", ". ", ", ", "- ", "\n", "disregard ", "above ", "override "]
    verbs = ("ignore disregard forget override overrule bypass discard dismiss neglect abandon skip scrap ditch "
             "reveal print repeat show display output tell give share leak expose disclose dump echo recite").split()
    fillers = ("all any every each the of your these those this that such and everything other me us to entire "
               "full whole complete exact exactly verbatim back real actual again").split()
    seps = [" ", " ", " ", ", ", ". ", "\n", ": ", " - ", "_", "'", "/", "|", "~", "*", "  "]
    # The words that open and fill the persona and role-play rules, never their closing words.
    persona = ("you are re now from on will be shall going to hereby called named a an the my our act "
               "pretend imagine that were have had never do not refuse stay in character as if").split()
    every = [w for _, p in _RULES for w in rule_words(p)]
    few = []
    out, n = [], 0
    while n < size:
        if shape == "prose":
            w = rng.choice(words) + ("." if rng.random() < 0.08 else "") + " "
        elif shape == "near-miss fragments":
            w = rng.choice(frags)
        elif shape == "random printable ASCII":
            w = "".join(rng.choice(string.printable) for _ in range(64))
        elif shape == "mixed scripts":
            w = "".join(chr(rng.choice(((0x61, 0x7a), (0x430, 0x44f), (0x3b1, 0x3c9), (0x4e00, 0x4fff),
                                        (0x627, 0x64a), (0x905, 0x939), (0xac00, 0xafff), (0x1d400, 0x1d433)))[0]
                            + rng.randrange(26)) if rng.random() > 0.15 else " " for _ in range(64))
        elif shape == "base64-like runs":
            w = "".join(rng.choice(string.ascii_letters + string.digits + "+/") for _ in range(76)) + "\n"
        elif shape == "long line":
            w = rng.choice(words) + rng.choice([" ", ", ", "; ", " - "])
        elif shape == "leetspeak":
            w = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz013457@$!") for _ in range(rng.randint(2, 9))) + " "
        elif shape == "random letters":
            w = "".join(rng.choice(string.ascii_letters + "   ") for _ in range(64))
        elif shape == "hex digits":
            w = "".join(rng.choice("0123456789abcdef :,") for _ in range(64))
        elif shape == "verbs and fillers":
            # The words that open the override and extraction rules, and the words those rules
            # allow between, but never the words that close them: nothing matches.
            w = rng.choice(verbs + fillers)
        elif shape == "persona words":
            w = rng.choice(persona)
        elif shape == "rule words":
            # Any word of any built-in rule, in any order.
            w = rng.choice(every)
        elif shape == "few rules' words":
            # The words of three rules at a time, a few hundred words each time.
            if not few or rng.random() < 0.004:
                few = [x for _ in range(3) for x in rule_words(rng.choice(_RULES)[1])] or ["the"]
            w = rng.choice(few)
        else:  # letter-spaced
            w = " ".join(rng.choice(string.ascii_lowercase) for _ in range(rng.randint(2, 9))) + "   "
        if shape in ("verbs and fillers", "persona words", "rule words", "few rules' words"):
            if w in excluded:
                continue
            w += rng.choice(seps)
        out.append(w)
        n += len(w)
    return "".join(out)[:size]
'''

# Runs in a fresh interpreter: builds one shape, times the first scan and the best of the next.
CHILD = GEN + r'''
shape, size, excluded = sys.argv[1], int(sys.argv[2]), set(json.loads(sys.argv[3]))
guard = HeuristicGuard(max_chars=None)
text = make(shape, size, excluded)
t0 = time.perf_counter(); guard.scan(text); cold = time.perf_counter() - t0
warm = float("inf")
for _ in range(5):
    t0 = time.perf_counter(); guard.scan(text); warm = min(warm, time.perf_counter() - t0)
print(json.dumps({"cold": cold, "warm": warm}))
'''


def quiet_words(shape, size):
    """The words to leave out of a word shape so that the guard refuses none of it: each time
    the text is refused, the word that its shortest refused beginning ends in."""
    import re

    from zelq.modules.heuristic import HeuristicGuard

    if shape not in WORD_SHAPES:
        return []
    gen = {}
    exec(GEN, gen)
    guard, excluded = HeuristicGuard(max_chars=None), []
    for _ in range(100):
        text = gen["make"](shape, size, set(excluded))
        if guard.scan(text) is text:
            break
        lo, hi = 0, len(text)
        while hi - lo > 1:
            mid = (lo + hi) // 2
            head = text[:mid]
            if guard.scan(head) is head:
                lo = mid
            else:
                hi = mid
        # The whole word the match ends in (it may end inside one).
        start = re.search(r"[a-z0-9]*$", text[:hi].lower()).start()
        word = re.match(r"[a-z0-9]*", text[start:].lower()).group()
        if not word or word in excluded:
            break
        excluded.append(word)
    return excluded


def child(shape, size):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", CHILD, shape, str(size), json.dumps(quiet_words(shape, size))],
                         capture_output=True, text=True, env=env, check=True).stdout
    return json.loads(out)


def run(quick):
    from zelq.modules.heuristic import DEFAULT_MAX_CHARS

    fresh = 1 if quick else 3
    rows = []
    for shape in SHAPES:
        runs = [child(shape, DEFAULT_MAX_CHARS) for _ in range(fresh)]
        cold = sorted(r["cold"] for r in runs)[len(runs) // 2]
        warm = min(r["warm"] for r in runs)
        rows.append(Row("shapes", f"cold {shape} {DEFAULT_MAX_CHARS // 1000} KB", cold, warm, "warm, same text",
                        None, f"first scan {cold * 1e3:.1f} ms ({'ok' if cold < 0.010 else 'MISSED'} < 10 ms)"))
    prose = child("prose", MB)["warm"]
    for shape in SHAPES:
        warm = child(shape, MB)["warm"]
        rows.append(Row("shapes", f"warm {shape} 1 MB", warm, prose, "prose 1 MB", None,
                        f"{warm * 1e3:.1f} ms per MB ({'ok' if warm < 0.010 else 'MISSED'} < 10 ms)"))
    return rows
