"""The output shield's e-mail, assignment, curl -u and query-parameter rules run on hand-written matchers
(src/engines/shield_words.cpp). A native driver requires each matcher to give, at every
position of generated texts (secret-ish names in case mixes and folded letters, suffixes,
quotes, operators, blank runs and values around their caps, e-mail local parts, labels and
top-level domains around theirs, other UTF-8 with cut and stray bytes), what the rule's RE2
pattern gives anchored there: whether it matches, where it ends, which group and span; and
where the other rules of the assignments' pass are gated (tried only where what their
match must start with is there), a shut gate where the rule matches fails the check; and
an engine on the matchers and gates must find what an engine on RE2 finds."""

import subprocess
from pathlib import Path

import native_build
import pytest

pytestmark = pytest.mark.slow  # compiles the driver first

DATA = Path(__file__).parent / "data"


def run_check(*args):
    exe = native_build.target("shield_words_check")
    done = subprocess.run([str(exe), *args], check=False, capture_output=True, text=True, errors="replace")
    assert done.returncode == 0, (done.stdout + done.stderr)[:4000]
    return done.stdout.strip().splitlines()


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_matchers_match_what_the_patterns_match(seed):
    agree, compared, gated = run_check(str(seed), "3000")
    assert agree == "3000 texts agree"
    # the texts really reach matches, of the matchers' rules and of the gated ones
    assert int(compared.split()[0]) > 5000
    assert gated.startswith("7 gates") and int(gated.split()[2]) > 500


def case_texts(name):
    """The texts of a case file: a response a line, or a case's last column."""
    lines = (DATA / name).read_text(encoding="utf-8").splitlines()
    if not name.endswith(".tsv"):
        return lines + ["\n".join(lines)]
    return [line.split("\t")[-1].replace("\\n", "\n") for line in lines if line and not line.startswith("#")]


@pytest.mark.parametrize("name", ["benign_responses.txt", "shield_secret_cases.tsv", "shield_pii_cases.tsv"])
def test_matchers_agree_on_the_case_files(tmp_path, name):
    texts = case_texts(name)
    path = tmp_path / "texts"
    path.write_bytes(b"\0".join(t.encode() for t in texts))
    assert run_check("--file", str(path))[0] == f"{len(texts)} texts agree"
