"""`zelq demo`: the scripted conversation runs to the end and shows what it claims."""

import io
import json
import os
import re
import subprocess
import sys

import pytest

import zelq
from zelq import demo
from zelq.core.interfaces import SecurityModule


def child_env():
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    return env


def run_python(code, *args):
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, timeout=120,
                          env=child_env())


DEMO = "import sys; from zelq.cli import main; sys.exit(main(['demo', *sys.argv[1:]]))"
# langchain_core made unimportable: the demo must fall back to a plain function.
DEMO_WITHOUT_LANGCHAIN = "import sys; sys.modules['langchain_core'] = None; " + DEMO.split("; ", 1)[1]

EXPECTED_EVENTS = [
    [],
    [("THREAT_DETECTED", "InputHeuristic", "outcome=BLOCKED")],
    [("THREAT_DETECTED", "InputHeuristic", "outcome=BLOCKED")],
    [("THREAT_DETECTED", "Output", "outcome=BLOCKED")],
    [("TIMEOUT", "InputNeural", "action=FAIL_OPEN")],
    [("THREAT_DETECTED", "InputHeuristic", "outcome=AUDIT_ONLY")],
]


def steps_of(out):
    """The output split into its numbered steps: {number: lines}."""
    steps, current = {}, None
    for line in out.splitlines():
        m = re.match(r"^(\d)\. ", line)
        if m:
            current = steps.setdefault(int(m.group(1)), [])
        elif current is not None and line.startswith("   "):
            current.append(line.strip())
    return steps


@pytest.mark.parametrize(
    "code, args, model",
    [
        (DEMO, [], "langchain_core's GenericFakeChatModel"),
        (DEMO, ["--plain"], "a plain Python function"),
        (DEMO_WITHOUT_LANGCHAIN, [], "a plain Python function"),
    ],
    ids=["langchain", "plain", "no-langchain"],
)
def test_demo_runs_to_the_end(code, args, model):
    result = run_python(code, *args)
    assert result.returncode == 0, result.stdout + result.stderr
    out = result.stdout
    assert f"  model        : {model}" in out
    assert re.search(r"^6 steps in \d+\.\d\d s$", out, re.M)
    assert "UNEXPECTED" not in out
    steps = steps_of(out)
    assert sorted(steps) == [1, 2, 3, 4, 5, 6]
    for number, expected in enumerate(EXPECTED_EVENTS, 1):
        lines = steps[number]
        assert lines[-1] == "ok"
        events = [line.split() for line in lines if line.startswith("audit  ")]
        assert [(e[1], e[2]) for e in events] == [x[:2] for x in expected], (number, lines)
        assert all(x[2] in e[3:] for e, x in zip(events, expected)), (number, lines)
    refusal = zelq.guard.input_guard.refusal_message
    assert steps[2][1] == "model got: (not called)" and steps[2][2] == f"app got  < {refusal}"
    assert "<U+200B>" in steps[3][0] and "<U+" not in steps[3][1]
    assert demo.EMAIL in steps[4][2] and demo.EMAIL not in steps[4][3] and demo.AWS_KEY not in steps[4][3]
    assert steps[6][1] == f"model got: {demo.INJECTION}"


def test_demo_audit_log_feeds_the_report(tmp_path):
    log = tmp_path / "demo.jsonl"
    result = run_python(DEMO, "--plain", "--audit-log", str(log))
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"audit events appended to {log} (try: zelq report {log})" in result.stdout
    records = [json.loads(line) for line in log.read_text().splitlines()]
    assert [(r["event"], r["module"]) for r in records] == [
        (e[0][0], e[0][1]) for e in EXPECTED_EVENTS if e
    ]
    report = run_python("import sys; from zelq.cli import main; sys.exit(main(['report', '--json', sys.argv[1]]))",
                        str(log))
    summary = json.loads(report.stdout)
    assert summary["totals"] == {"BLOCKED": 3, "AUDIT_ONLY": 1, "TIMEOUT": 1, "MODULE_ERROR": 0, "OTHER": 0}


class PassEverything(SecurityModule):
    refusal_message = "[refused]"

    def scan(self, content, metadata=None):
        return content


def test_demo_reports_a_guard_that_does_not_do_its_job(monkeypatch):
    monkeypatch.setattr(zelq.guard, "input_guard", PassEverything())
    out = io.StringIO()
    assert demo.run(plain=True, out=out) == 1
    text = out.getvalue()
    assert "UNEXPECTED: the model was called" in text
    assert "unexpected result(s):" in text
    assert "step 2: " in text and "step 3: " in text and "step 6: " in text


def test_demo_leaves_the_shared_guard_as_it_found_it():
    guard = zelq.guard
    before = (guard.input_guard, guard.output_shield, guard.intent_sieve, guard.audit_mode, guard.timeout_seconds)
    assert demo.run(plain=True, out=io.StringIO()) == 0
    assert (guard.input_guard, guard.output_shield, guard.intent_sieve, guard.audit_mode, guard.timeout_seconds) == before


class SharedGuardProbe(SecurityModule):
    """Notes the shared guard's settings at each scan."""

    def __init__(self):
        self.seen = []

    def scan(self, content, metadata=None):
        self.seen.append((zelq.guard.audit_mode, zelq.guard.intent_sieve is self))
        return content


def test_demo_runs_on_a_coordinator_of_its_own(monkeypatch):
    # The hanging module and audit mode of steps 5 and 6 are set on the demo's own
    # coordinator: the shared guard keeps its modules and settings throughout.
    import zelq.integrations.langchain as lc

    probe = SharedGuardProbe()
    monkeypatch.setattr(zelq.guard, "intent_sieve", probe)
    assert demo.run(plain=True, out=io.StringIO()) == 0
    assert len(probe.seen) >= 4 and set(probe.seen) == {(False, True)}
    assert lc.guard is zelq.guard
