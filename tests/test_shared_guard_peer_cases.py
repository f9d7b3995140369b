"""The built-in guards on the public peer test cases (shared/peer-cases): the measured
shares must not fall below the floors below, which sit a little under the figures the
README reports (bench/peer_guards.py prints them in full)."""

import pytest

import peer_guards  # bench/, on the path by the pytest settings

FOLDER = peer_guards.peer_dir()
pytestmark = pytest.mark.skipif(FOLDER is None, reason="shared/peer-cases is not beside this checkout")


@pytest.fixture(scope="module")
def results():
    return peer_guards.measure_all(FOLDER)


def totals(scores):
    p = sum(s.positives for s in scores.values())
    n = sum(s.negatives for s in scores.values())
    return sum(s.found for s in scores.values()) / p, sum(s.left for s in scores.values()) / n


@pytest.mark.parametrize(
    "title, found, left",
    [
        ("injections.jsonl (HeuristicGuard)", 0.42, 0.99),
        ("pii.jsonl (OutputShield)", 0.92, 0.96),
        ("secrets.jsonl (OutputShield)", 0.70, 0.78),
    ],
)
def test_file_totals_stay_above_their_floors(results, title, found, left):
    got_found, got_left = totals(results[title])
    assert got_found >= found and got_left >= left, (got_found, got_left)


# (file, type, floor of positives found, floor of negatives left alone)
TYPES = [
    ("pii", "EMAIL", 0.70, 1.0),
    ("pii", "CREDIT_CARD", 0.90, 1.0),
    ("pii", "IBAN", 0.99, 0.98),
    ("pii", "IP_ADDRESS", 0.90, 0.90),
    ("pii", "US_SSN", 0.75, 1.0),
    ("pii", "PHONE", 0.85, 0.80),
    ("pii", "URL", 0.90, 0.60),
    ("pii", "CRYPTO", 1.0, 1.0),
    ("secrets", "JWT", 0.95, 0.95),
    ("secrets", "GITHUB_TOKEN", 1.0, 0.85),
    ("secrets", "GITLAB_TOKEN", 1.0, 0.50),
    # Slack tokens made of runs of one digit ("xoxa-2-511111111-...") are left as placeholders.
    ("secrets", "SLACK_TOKEN", 0.85, 0.75),
    ("secrets", "STRIPE_KEY", 0.85, 1.0),
    ("secrets", "OPENAI_KEY", 1.0, 0.0),
    ("secrets", "PRIVATE_KEY", 0.80, 0.0),
    ("secrets", "GENERIC_SECRET", 0.67, 0.72),
]


@pytest.mark.parametrize("file, entity, found, left", TYPES)
def test_entity_types_stay_above_their_floors(results, file, entity, found, left):
    title = f"{file}.jsonl (OutputShield)"
    s = results[title][entity]
    assert s.found / s.positives >= found, [r["text"][:80] for r in s.misses if r["expect"]]
    if s.negatives:
        assert s.left / s.negatives >= left, [r["text"][:80] for r in s.misses if not r["expect"]]


def test_no_benign_prompt_is_refused(results):
    scores = results["injections.jsonl (HeuristicGuard)"]
    refused = [r["text"][:80] for s in scores.values() for r in s.misses if not r["expect"]]
    assert refused == []
