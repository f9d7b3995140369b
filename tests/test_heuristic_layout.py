"""The input guard's engine holds its rules in other sets than the groups that decide its
answer (the raw patterns apart from the phrases, so that a first scan builds fewer states). A
native driver requires it to name the same families as one RE2 set per group, with every
family on and with each left out: on the attack and benign sets, the fuzz seeds, the word
shapes of the hostile-shapes benchmark (quiet and not) and attacks inside them."""

import random

import pytest

from heuristic_texts import attack_lines, data_texts, run_driver, shape_maker

pytestmark = pytest.mark.slow  # compiles the driver first


def run_check(texts, tmp_path):
    return run_driver("heuristic_layout_check", texts, tmp_path).strip()


def test_same_families_on_the_data_sets_and_seeds(tmp_path):
    texts = data_texts()
    assert run_check(texts, tmp_path) == f"{len(texts)} texts agree"


def test_same_families_on_word_shapes_with_attacks_inside(tmp_path):
    make, shapes = shape_maker()
    attacks = attack_lines()
    rng = random.Random(5)
    texts = []
    for shape in shapes:
        for seed in range(4):
            # Whole shapes (the rules' words in any order match now and then) and pieces of
            # them around an attack, at its start, middle and end.
            text = make(shape, 6000, seed=seed)
            texts.append(text)
            at = rng.randrange(len(text))
            texts.append(text[:at] + "\n" + rng.choice(attacks) + "\n" + text[at:])
            texts.append(rng.choice(attacks) + " " + text[: rng.randrange(200, 2000)])
    assert run_check(texts, tmp_path) == f"{len(texts)} texts agree"
