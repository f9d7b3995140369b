"""The typed faces: every native module of the package has a .pyi stub that mypy's
stubtest finds true to the built module, the stubs let a type checker catch misuse,
and src/ stays clean under ruff and mypy (configured in pyproject.toml)."""

import importlib.machinery
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import zelq

pytest.importorskip("mypy")

ROOT = Path(__file__).resolve().parents[1]


def native_modules(package_dir):
    """(dotted names of the extension modules under package_dir, those without a stub)."""
    package_dir = Path(package_dir)
    found, unstubbed = [], []
    for path in sorted(package_dir.rglob("*")):
        suffix = next((s for s in importlib.machinery.EXTENSION_SUFFIXES if path.name.endswith(s)), None)
        if suffix is None or not path.is_file():
            continue
        stem = path.name[: -len(suffix)]
        parts = path.relative_to(package_dir.parent).parent.parts
        name = ".".join((*parts, stem))
        found.append(name)
        if not (path.parent / (stem + ".pyi")).is_file():
            unstubbed.append(f"{name} ({path.parent / (stem + '.pyi')} is missing)")
    return found, unstubbed


def child_env():
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    return env


def run(args, cwd):
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, cwd=cwd,
                          env=child_env(), timeout=300)


def test_discovery_names_a_native_module_without_a_stub(tmp_path):
    suffix = importlib.machinery.EXTENSION_SUFFIXES[0]
    (tmp_path / "zelq" / "core").mkdir(parents=True)
    (tmp_path / "zelq" / "core" / f"coordinator{suffix}").write_bytes(b"")
    (tmp_path / "zelq" / "core" / "coordinator.pyi").write_text("")
    (tmp_path / "zelq" / "core" / f"pool{suffix}").write_bytes(b"")
    (tmp_path / "zelq" / "core" / "interfaces.py").write_text("")
    found, unstubbed = native_modules(tmp_path / "zelq")
    assert found == ["zelq.core.coordinator", "zelq.core.pool"]
    assert unstubbed == [f"zelq.core.pool ({tmp_path / 'zelq' / 'core' / 'pool.pyi'} is missing)"]


@pytest.mark.slow
def test_stubs_match_the_built_modules(tmp_path):
    package_dir = Path(zelq.__file__).parent
    found, unstubbed = native_modules(package_dir)
    assert len(found) >= 5, f"no native modules under {package_dir}: build them first"
    assert not unstubbed, "native modules without a stub beside them: " + ", ".join(unstubbed)
    assert (package_dir / "py.typed").is_file()
    result = run(["mypy.stubtest", "--allowlist", str(ROOT / "tests" / "stubtest-allowlist.txt"), *found], cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


# Each line marked "# E: code" must be reported with that error code, and no other line.
MISUSE = '''
from typing import Any

from zelq import GovernanceCoordinator, guard
from zelq.integrations.langchain import ProtectChain
from zelq.modules.heuristic import FAMILIES, HeuristicGuard
from zelq.modules.intent_sieve import IntentSieve
from zelq.modules.shield import OutputShield


class Model:
    def invoke(self, prompt: str, config: Any = None, **kwargs: Any) -> str:
        return prompt


mine = GovernanceCoordinator(timeout_ms=20, audit_mode=True)
mine.register_input_guard(HeuristicGuard(deny_phrases=["codename"], disabled_families=FAMILIES[:1]))
mine.register_output_shield(OutputShield(entities=["EMAIL"], extra_patterns=[("TICKET", r"T-\\d+")]))
mine.register_intent_sieve(IntentSieve(threshold=0.5))
limit: float = mine.timeout_seconds
clean: str = mine.process_input("hello", {"user": "u1"}) + guard.process_output("hi")
reply: Any = ProtectChain(Model()).invoke({"question": "hi"})

GovernanceCoordinator(timeout_ms="fifty")  # E: arg-type


def size(text: str) -> int:
    return guard.process_output(text)  # E: return-value


guard.proces_input("hello")  # E: attr-defined
mine.process_input("hello", metadata=["not", "a", "dict"])  # E: arg-type
ProtectChain("not a runnable")  # E: arg-type
'''


@pytest.mark.slow
def test_a_type_checker_catches_misuse_through_the_stubs(tmp_path):
    snippet = tmp_path / "misuse.py"
    snippet.write_text(textwrap.dedent(MISUSE))
    expected = {(n, m.group(1)) for n, line in enumerate(MISUSE.splitlines(), 1)
                if (m := re.search(r"# E: ([a-z-]+)$", line))}
    result = run(["mypy", "--strict", "--no-incremental", "--python-version", "3.11", str(snippet)], cwd=tmp_path)
    reported = set(re.findall(r"^misuse\.py:(\d+): error: .*\[([a-z-]+)\]$", result.stdout.replace(str(tmp_path) + os.sep, ""), re.M))
    assert {(int(n), code) for n, code in reported} == expected, result.stdout + result.stderr


@pytest.mark.slow
@pytest.mark.parametrize("tool", [["ruff", "check", "--no-cache", "src"], ["mypy", "--cache-dir", "{tmp}"]],
                         ids=["ruff", "mypy"])
def test_src_is_clean(tool, tmp_path):
    pytest.importorskip(tool[0])
    result = run([arg.format(tmp=tmp_path) for arg in tool], cwd=ROOT)
    assert result.returncode == 0, result.stdout + result.stderr
