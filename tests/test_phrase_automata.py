"""The input guard matches most phrase rules on words with automata built when it is built.
A native driver requires each automaton to say, on every text, whether its rule matches
exactly as the rule's own RE2 pattern does: on the attack and benign sets, the fuzz seeds,
every shape of the hostile-shapes benchmark at the size bound, attacks inside them, every
code point and malformed byte beside and between words, texts each rule matches with their
separators, case and edges varied, and soups of the rules' words."""

import random
import re

import pytest

from heuristic_texts import attack_lines, data_texts, run_driver, shape_maker

pytestmark = pytest.mark.slow  # compiles the driver first


def run_check(texts, tmp_path, soups=1500):
    return run_driver("phrase_automata_check", texts, tmp_path, soups)


def test_automata_agree_with_re2_on_every_kind_of_text(tmp_path):
    texts = data_texts(upper=True)
    make, shapes = shape_maker()
    attacks = attack_lines()
    rng = random.Random(11)
    for shape in shapes:
        texts.append(make(shape, 100_000))
        for seed in range(3):
            text = make(shape, 6000, seed=seed)
            at = rng.randrange(len(text))
            texts += [text, text[:at] + rng.choice(attacks) + text[at:], text[:at] + "_" + rng.choice(attacks).upper()]
    out = run_check(texts, tmp_path)
    # Most phrase rules are on automata, and the rest are said.
    taken, total = map(int, re.search(r"on automata: (\d+) of (\d+) rules", out).groups())
    assert taken >= total // 2
    agreed = int(re.search(r"(\d+) texts agree on \d+ rules", out).group(1))
    assert agreed > len(texts) * 2
