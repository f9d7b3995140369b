"""Measures the built-in guards on the public peer test cases (shared/peer-cases).

    python bench/peer_guards.py            # tables for every file
    python bench/peer_guards.py --misses   # also list the cases each guard gets wrong

For each file and type: the share of positives found and the share of negatives left
alone. A label means what the peer's own test asserts (see SOURCES.md there):

- injections.jsonl: a positive is found when HeuristicGuard refuses it; a negative is
  left alone when scan returns it unchanged (sanitising counts as a change).
- pii.jsonl, secrets.jsonl: a positive is found when OutputShield puts a placeholder
  of the case's type into the text (any placeholder for a type the shield has no name
  for); a negative is left alone when no placeholder of its type appears (for
  "entity": null, when nothing at all is redacted). In secrets.jsonl the personal-data
  placeholders (URL, EMAIL, ...) are not counted: that file measures secrets.
"""

import argparse
import collections
import json
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

# Peer type names -> the shield's; a missing name has no type of its own here.
SHIELD_TYPE = {"GENERIC_SECRET": "SECRET"}


def peer_dir():
    """The peer-cases folder, or None: $ZELQ_PEER_CASES, then shared/ beside the checkout."""
    candidates = [os.environ.get("ZELQ_PEER_CASES")]
    for up in (ROOT.parent, ROOT.parent.parent):
        candidates.append(up / "shared" / "peer-cases")
    candidates.append(pathlib.Path("/work/shared/peer-cases"))
    for c in candidates:
        if c and pathlib.Path(c, "injections.jsonl").exists():
            return pathlib.Path(c)
    return None


def load(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


Score = collections.namedtuple("Score", "positives found negatives left misses")


def _tally(rows, key, verdict):
    counts = collections.defaultdict(lambda: [0, 0, 0, 0, []])
    for row in rows:
        k = key(row)
        ok = verdict(row)
        c = counts[k]
        if row["expect"]:
            c[0] += 1
            c[1] += ok
        else:
            c[2] += 1
            c[3] += ok
        if not ok:
            c[4].append(row)
    return {k: Score(*v) for k, v in sorted(counts.items(), key=lambda kv: str(kv[0]))}


def measure_injections(guard, rows):
    """Per source repository: HeuristicGuard refuses positives, leaves negatives alone."""
    refusal = guard.refusal_message

    def verdict(row):
        result = guard.scan(row["text"])
        return (result == refusal) if row["expect"] else (result is row["text"] or result == row["text"])

    return _tally(rows, lambda r: r["source"].split(":")[0], verdict)


def placeholder_types(redacted):
    import re

    return set(re.findall(r"\[REDACTED_([A-Z0-9_]+)\]", redacted))


# Personal-data placeholders: in secrets.jsonl a URL or an address redacted beside a
# secret-shaped negative says nothing about secret detection, so they are not counted there.
PII_TYPES = {"EMAIL", "PHONE", "URL", "IP_ADDRESS", "CREDIT_CARD", "IBAN", "US_SSN", "CRYPTO"}


def measure_redaction(shield, rows, ignore=frozenset()):
    """Per peer type: OutputShield redacts positives as their type, leaves negatives alone.
    Placeholder types in `ignore` are not counted."""
    from zelq.modules.shield import ENTITY_TYPES

    def verdict(row):
        entity = row.get("entity")
        found = placeholder_types(shield.scan(row["text"])) - ignore if row["text"] else set()
        ours = SHIELD_TYPE.get(entity, entity)
        if row["expect"]:
            return ours in found if ours in ENTITY_TYPES else bool(found)
        if entity is None:
            return not found
        return ours not in found if ours in ENTITY_TYPES else not found

    return _tally(rows, lambda r: r.get("entity") or "null", verdict)


def share(n, d):
    return "-" if d == 0 else f"{n}/{d} ({100.0 * n / d:.0f}%)"


def table(title, scores):
    lines = [f"{title}", "", "| case | positives found | negatives left alone |", "| --- | --- | --- |"]
    tp = p = tn = n = 0
    for k, s in scores.items():
        lines.append(f"| {k} | {share(s.found, s.positives)} | {share(s.left, s.negatives)} |")
        tp, p, tn, n = tp + s.found, p + s.positives, tn + s.left, n + s.negatives
    lines.append(f"| **all** | **{share(tp, p)}** | **{share(tn, n)}** |")
    return "\n".join(lines)


def measure_all(folder):
    from zelq.modules.heuristic import HeuristicGuard
    from zelq.modules.shield import OutputShield

    guard, shield = HeuristicGuard(), OutputShield()
    return {
        "injections.jsonl (HeuristicGuard)": measure_injections(guard, load(folder / "injections.jsonl")),
        "pii.jsonl (OutputShield)": measure_redaction(shield, load(folder / "pii.jsonl")),
        "secrets.jsonl (OutputShield)": measure_redaction(shield, load(folder / "secrets.jsonl"), PII_TYPES),
    }


def fold_small_types(scores, keep):
    """Secrets has 177 types: keep the named ones, add the rest up as one row."""
    out, rest = {}, [0, 0, 0, 0, []]
    for k, s in scores.items():
        if k in keep:
            out[k] = s
        else:
            for i in range(4):
                rest[i] += s[i]
            rest[4] += s.misses
    out["other vendor types"] = Score(*rest)
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--misses", action="store_true", help="list the cases the guards get wrong")
    args = ap.parse_args(argv)
    sys.path.insert(0, str(ROOT / "src"))
    folder = peer_dir()
    if folder is None:
        print("peer cases not found: set ZELQ_PEER_CASES to the peer-cases folder", file=sys.stderr)
        return 1
    from zelq.modules.shield import ENTITY_TYPES

    results = measure_all(folder)
    for title, scores in results.items():
        if title.startswith("secrets"):
            scores = fold_small_types(scores, set(ENTITY_TYPES) | {"GENERIC_SECRET", "null"})
        print(table(title, scores))
        print()
        if args.misses:
            for k, s in scores.items():
                for row in s.misses:
                    print(f"  miss [{k}] expect={row['expect']}: {row['text'][:160]!r}")
            print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
