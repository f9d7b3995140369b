"""The README's Python examples run, and the results its comments show are the real ones."""

import pathlib
import re
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)

# In an example, a line followed by a comment `# EXPECTED  (remark)` claims that the line's value
# equals EXPECTED (a literal or an expression); the runner turns each claim into an assertion.
CHECK = """
import sys
source = sys.stdin.read()
lines = source.splitlines()
out = []
for i, line in enumerate(lines):
    if line.startswith("# ") and i and out and not lines[i - 1].startswith("#"):
        expected = line[2:].split("  ")[0].strip()
        claimed = out.pop()
        out.append(f"__got = ({claimed})")
        out.append(f"assert __got == ({expected}), (__got, {expected!r})")
    elif not line.startswith("#"):
        out.append(line)
exec(compile("\\n".join(out), "README", "exec"), {})
"""


def child_env():
    import os

    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    return env


@pytest.mark.parametrize("block", BLOCKS, ids=[f"example{i + 1}" for i in range(len(BLOCKS))])
def test_readme_example(block, tmp_path):
    result = subprocess.run([sys.executable, "-c", CHECK], input=block, capture_output=True, text=True,
                            cwd=tmp_path, timeout=120, env=child_env())
    assert result.returncode == 0, block + "\n" + result.stderr
