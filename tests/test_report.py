"""`zelq report`: the summary of an audit log, its tables, its JSON and its errors."""

import json
import logging
import os
import pty
import subprocess
import sys

import pytest

from zelq import report
from zelq.cli import main
from zelq.utils.logger import add_audit_file, log_audit


def child_env():
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep) if p)
    return env


def record(event, module, stamp="2025-03-01T10:15:00.000000+00:00", **details):
    return {"timestamp": stamp, "event": event, "logger": "zelq.coordinator", "module": module, **details}


def blocked(module="InputHeuristic", stamp="2025-03-01T10:15:00.000000+00:00"):
    return record("THREAT_DETECTED", module, stamp, outcome="BLOCKED", size_bytes=12)


def audit_only(module="InputHeuristic", stamp="2025-03-01T10:15:00.000000+00:00"):
    return record("THREAT_DETECTED", module, stamp, outcome="AUDIT_ONLY", size_bytes=12)


def timeout(module="InputNeural", stamp="2025-03-01T10:15:00.000000+00:00", limit=0.05):
    return record("TIMEOUT", module, stamp, limit_sec=limit, action="FAIL_OPEN")


def error(text, module="Output", stamp="2025-03-01T10:15:00.000000+00:00"):
    return record("INTERNAL_MODULE_ERROR", module, stamp, error=text, action="FAIL_OPEN")


def write_log(path, items):
    """Each item is a record (written as JSON) or raw bytes (written as they are)."""
    with open(path, "wb") as fh:
        for item in items:
            fh.write(item if isinstance(item, bytes) else json.dumps(item).encode() + b"\n")
    return str(path)


def run_main(capsys, *argv):
    code = main(list(argv))
    out, err = capsys.readouterr()
    return code, out, err


COLUMNS = ["BLOCKED", "AUDIT_ONLY", "TIMEOUT", "MODULE_ERROR", "OTHER"]


def row(*counts):
    return dict(zip(COLUMNS, counts))


# --- counting -----------------------------------------------------------------------------


def test_log_written_by_the_audit_helper(tmp_path):
    path = tmp_path / "audit.jsonl"
    handler = add_audit_file(path)
    logger = logging.getLogger("zelq.coordinator")
    try:
        log_audit(logger, "THREAT_DETECTED", {"module": "InputHeuristic", "outcome": "BLOCKED", "size_bytes": 9})
        log_audit(logger, "THREAT_DETECTED", {"module": "Output", "outcome": "AUDIT_ONLY", "size_bytes": 9})
        log_audit(logger, "TIMEOUT", {"module": "InputNeural", "limit_sec": 0.05, "action": "FAIL_OPEN"})
        log_audit(logger, "INTERNAL_MODULE_ERROR", {"module": "Output", "error": "boom", "action": "FAIL_OPEN"})
    finally:
        logging.getLogger("zelq.audit").removeHandler(handler)
        handler.close()
    s = report.summarise(str(path)).as_dict()
    assert (s["events"], s["malformed_lines"], s["events_without_time"]) == (4, 0, 0)
    assert s["by_stage"] == {
        "InputHeuristic": row(1, 0, 0, 0, 0),
        "InputNeural": row(0, 0, 1, 0, 0),
        "Output": row(0, 1, 0, 1, 0),
    }
    assert sum(sum(r.values()) for r in s["per_time"].values()) == 4
    assert s["top_errors"] == [{"module": "Output", "error": "boom", "count": 1}]


def test_counts_by_stage_outcome_and_hour(tmp_path):
    log = write_log(tmp_path / "a.jsonl", [
        blocked(stamp="2025-03-01T10:00:00.000001+00:00"),
        blocked(stamp="2025-03-01T10:59:59.999999+00:00"),
        audit_only("Output", stamp="2025-03-01T11:00:00+00:00"),
        timeout(stamp="2025-03-01T13:30:00Z"),
        timeout(stamp="2025-03-01T13:31:00Z", limit=0.2),
        error("Expected str, got int", stamp="2025-03-01T16:05:00+02:00"),  # 14:05 UTC
        record("THREAT_DETECTED", "Output", "2025-03-01T14:10:00+00:00", outcome="SOMETHING_NEW"),
        record("SHUTDOWN", "InputHeuristic", "2025-03-01T14:11:00+00:00"),
    ])
    s = report.summarise(log)
    d = s.as_dict()
    assert d["by_stage"] == {
        "InputHeuristic": row(2, 0, 0, 0, 1),
        "InputNeural": row(0, 0, 2, 0, 0),
        "Output": row(0, 1, 0, 1, 1),
    }
    assert d["totals"] == row(2, 1, 2, 1, 2)
    assert d["grain"] == "hour"
    assert d["per_time"] == {
        "2025-03-01T10": row(2, 0, 0, 0, 0),
        "2025-03-01T11": row(0, 1, 0, 0, 0),
        "2025-03-01T13": row(0, 0, 2, 0, 0),
        "2025-03-01T14": row(0, 0, 0, 1, 2),
    }
    assert d["timeouts"] == {"InputNeural": {"count": 2, "limit_sec_min": 0.05, "limit_sec_max": 0.2}}
    assert d["module_errors"] == {"Output": 1}
    assert d["other_events"] == {"SHUTDOWN": 1}
    # The chart's time line runs through the empty hour in between.
    grain, timeline = s.timeline()
    assert [k for k, _ in timeline] == ["2025-03-01T10", "2025-03-01T11", "2025-03-01T12", "2025-03-01T13", "2025-03-01T14"]


@pytest.mark.parametrize(
    "stamp, hour",
    [
        ("2025-03-01T23:59:59.5+00:00", "2025-03-01T23"),
        ("2025-03-01T23:59:59Z", "2025-03-01T23"),
        ("2025-03-02T01:30:00+02:00", "2025-03-01T23"),
        ("2025-03-01T23:10:00", "2025-03-01T23"),  # no offset: taken as UTC
        ("2025-03-01 23:10:00+00:00", "2025-03-01T23"),
        ("yesterday", None),
        (1740870000, None),
        (None, None),
    ],
)
def test_timestamps(tmp_path, stamp, hour):
    s = report.summarise(write_log(tmp_path / "t.jsonl", [blocked(stamp=stamp)]))
    assert s.events == 1
    assert list(s.buckets) == ([hour] if hour else [])
    assert s.untimed == (0 if hour else 1)


def test_malformed_lines_are_counted_and_skipped(tmp_path):
    long_line = b'{"event": "TIMEOUT", "pad": "' + b"x" * (report.MAX_LINE_BYTES + 10) + b'"}\n'
    log = write_log(tmp_path / "m.jsonl", [
        blocked(),
        b"this is not json\n",
        b"[1, 2, 3]\n",
        b'{"module": "Output"}\n',  # no event
        b'{"event": 7}\n',
        b'{"event": "TIMEOUT"} trailing\n',
        b'{"event": "TIMEOUT", "module": "Output", "error": "\xff"}\n',  # not UTF-8
        b"\n",
        b"   \n",
        long_line,
        b'{"event": "THREAT_DETECTED", "module": "Output", "outcome": "BLOCKED"',  # cut off, no newline
    ])
    s = report.summarise(log)
    assert (s.events, s.malformed, s.blank, s.lines) == (1, 8, 2, 11)
    assert s.malformed_first == [2, 3, 4, 5, 6]


def test_missing_fields_and_odd_values_do_not_break_the_summary(tmp_path):
    log = write_log(tmp_path / "o.jsonl", [
        {"event": "TIMEOUT"},
        {"event": "TIMEOUT", "module": "Output", "limit_sec": "fast"},
        {"event": "TIMEOUT", "module": "Output", "limit_sec": True},
        {"event": "INTERNAL_MODULE_ERROR", "module": 5, "error": {"nested": [1]}},
        {"event": "INTERNAL_MODULE_ERROR", "module": "Output"},
    ])
    d = report.summarise(log).as_dict()
    assert d["by_stage"] == {"(none)": row(0, 0, 1, 1, 0), "Output": row(0, 0, 2, 1, 0)}
    assert d["timeouts"]["Output"] == {"count": 2, "limit_sec_min": None, "limit_sec_max": None}
    assert sorted(e["error"] for e in d["top_errors"]) == ['null', '{"nested": [1]}']


def test_most_common_error_texts(tmp_path):
    items = [error("pool exhausted")] * 5 + [error("Expected str, got int", "InputHeuristic")] * 3
    items += [error("pool exhausted", "InputNeural")] * 3 + [error("")]
    d = report.summarise(write_log(tmp_path / "e.jsonl", items)).as_dict(top=3)
    assert [(e["count"], e["module"], e["error"]) for e in d["top_errors"]] == [
        (5, "Output", "pool exhausted"),
        (3, "InputHeuristic", "Expected str, got int"),
        (3, "InputNeural", "pool exhausted"),
    ]
    assert d["top_errors_exact"] is True


def test_frequent_error_found_among_many_distinct_texts(tmp_path):
    distinct = report.MAX_ERROR_TEXTS * 5
    items = []
    for i in range(distinct):
        items.append(error(f"request {i} failed"))
        if i % 2 == 0:
            items.append(error("worker crashed"))
    s = report.summarise(write_log(tmp_path / "many.jsonl", items))
    d = s.as_dict(top=1)
    assert d["top_errors"][0]["error"] == "worker crashed"
    assert d["top_errors"][0]["count"] <= distinct // 2  # a lower bound of the true count
    assert d["top_errors_exact"] is False
    assert len(s.errors.counts) <= report.MAX_ERROR_TEXTS
    assert "(approximate: counts are lower bounds)" in report.render_text(s)


def test_many_stage_and_event_names_stay_bounded(tmp_path):
    names = [f"Stage{i}" for i in range(report.MAX_NAMES * 3)]
    items = [blocked(name) for name in names] + [record(f"EVENT_{i}", "Output") for i in range(report.MAX_NAMES * 3)]
    s = report.summarise(write_log(tmp_path / "n.jsonl", items))
    assert len(s.by_stage) == report.MAX_NAMES + 1
    assert len(s.other_events) == report.MAX_NAMES + 1
    assert sum(s.totals()) == len(items)
    assert s.by_stage[report.OTHER_NAME][0] == len(names) - report.MAX_NAMES


def test_long_spans_become_coarser_buckets(tmp_path, monkeypatch):
    monkeypatch.setattr(report, "MAX_BUCKETS", 50)
    # 24 * 10 hours, one event each: more than 50 hours, fewer than 50 days.
    items = [blocked(stamp=f"2025-03-{1 + h // 24:02d}T{h % 24:02d}:00:00+00:00") for h in range(240)]
    s = report.summarise(write_log(tmp_path / "long.jsonl", items))
    assert s.grain_name == "day"
    assert sorted(s.buckets) == [f"2025-03-{d:02d}" for d in range(1, 11)]
    assert all(r[0] == 24 for r in s.buckets.values())
    # Two events years apart: the chart's time line stays within the bucket limit.
    s = report.summarise(write_log(tmp_path / "far.jsonl", [blocked(stamp="2001-01-01T00:00:00Z"), blocked(stamp="2025-06-01T00:00:00Z")]))
    grain, timeline = s.timeline()
    assert len(timeline) <= 50 and sum(r[0] for _, r in timeline) == 2


# --- the command --------------------------------------------------------------------------


def test_report_tables(capsys, tmp_path):
    log = write_log(tmp_path / "a.jsonl", [blocked(), blocked("Output"), timeout(), error("boom"), b"garbage\n"])
    code, out, err = run_main(capsys, "report", log)
    assert (code, err) == (0, "")
    lines = out.splitlines()
    assert lines[0] == f"zelq audit report: {log}"
    assert lines[1] == "lines 5   events 4   malformed lines skipped 1 (first at line 5)"
    stage_table = lines[lines.index("Events by stage and outcome") + 1:]
    assert stage_table[0].split() == ["stage", "blocked", "audit", "only", "timeout", "module", "error", "other", "total"]
    assert stage_table[2].split() == ["InputHeuristic", "1", "0", "0", "0", "0", "1"]
    assert stage_table[5].split() == ["total", "2", "0", "1", "1", "0", "4"]
    assert "Events per hour (UTC)" in lines
    assert lines[lines.index("Events per hour (UTC)") + 3].split() == ["2025-03-01", "10:00", "2", "0", "1", "1", "0", "4"]
    failing = lines[lines.index("Timeouts and module errors") + 1:]
    assert failing[2].split() == ["InputNeural", "1", "0.05", "0"]
    assert failing[3].split() == ["Output", "0", "-", "1"]
    errors = lines[lines.index("Most common error texts") + 1:]
    assert errors[2].split() == ["1", "Output", "boom"]


def test_hours_option_limits_the_table(capsys, tmp_path):
    items = [blocked(stamp=f"2025-03-01T{h:02d}:00:00+00:00") for h in range(10)]
    _, out, _ = run_main(capsys, "report", write_log(tmp_path / "h.jsonl", items), "--hours", "3")
    assert "(the latest 3 of 10 hours with events; --hours 0 shows all)" in out
    assert "2025-03-01 09:00" in out and "2025-03-01 06:00" not in out
    _, out, _ = run_main(capsys, "report", write_log(tmp_path / "h.jsonl", items), "--hours", "0")
    assert "2025-03-01 00:00" in out


def test_report_json_and_empty_log(capsys, tmp_path):
    code, out, _ = run_main(capsys, "report", "--json", write_log(tmp_path / "e.jsonl", []))
    d = json.loads(out)
    assert (code, d["events"], d["lines"], d["by_stage"]) == (0, 0, 0, {})
    code, out, _ = run_main(capsys, "report", write_log(tmp_path / "e.jsonl", []))
    assert code == 0 and "(no events)" in out


def test_report_reads_standard_input(tmp_path):
    data = (json.dumps(blocked()) + "\n") * 3
    result = subprocess.run([sys.executable, "-m", "zelq", "report", "--json", "-"], input=data.encode(),
                            capture_output=True, timeout=120, env=child_env())
    assert result.returncode == 0
    assert json.loads(result.stdout)["totals"]["BLOCKED"] == 3


@pytest.mark.parametrize(
    "argv, needle",
    [
        (lambda d: ["report", str(d / "nope.jsonl")], "cannot read audit log"),
        (lambda d: ["report", str(d)], "Is a directory"),
        (lambda d: ["report", write_log(d / "ok.jsonl", [blocked()]), "--html", str(d / "no" / "such" / "dir.html")],
         "cannot write"),
    ],
    ids=["missing", "directory", "html-unwritable"],
)
def test_unreadable_log_or_unwritable_page_exits_2(capsys, tmp_path, argv, needle):
    code, out, err = run_main(capsys, *argv(tmp_path))
    assert code == 2 and out == ""
    assert err.startswith("zelq report: error: ") and needle in err


# --- large logs ---------------------------------------------------------------------------

LINE = ('{{"timestamp": "2025-03-{day:02d}T{hour:02d}:{minute:02d}:00.000000+00:00", "event": "{event}", '
        '"logger": "zelq.coordinator", "module": "{module}", {details}}}\n')
DETAILS = [
    ("THREAT_DETECTED", '"outcome": "BLOCKED", "size_bytes": 120'),
    ("THREAT_DETECTED", '"outcome": "AUDIT_ONLY", "size_bytes": 80'),
    ("TIMEOUT", '"limit_sec": 0.05, "action": "FAIL_OPEN"'),
    ("INTERNAL_MODULE_ERROR", '"error": "request {n} failed", "action": "FAIL_OPEN"'),
]
MODULES = ["InputHeuristic", "InputNeural", "Output"]


def make_large_log(path, n):
    """n events over ten days, a malformed line every 100,000, every error text distinct."""
    with open(path, "w") as fh:
        chunk = []
        for i in range(n):
            event, details = DETAILS[i % 4]
            minute = i * 14400 // n  # minutes across ten days
            chunk.append(LINE.format(day=1 + minute // 1440, hour=minute // 60 % 24, minute=minute % 60, event=event,
                                     module=MODULES[i % 3], details=details.replace("{n}", str(i))))
            if i % 100_000 == 99_999:
                chunk.append("{broken\n")
            if len(chunk) >= 10_000:
                fh.write("".join(chunk))
                chunk.clear()
        fh.write("".join(chunk))


PEAK_RSS = (
    "import resource, sys\n"
    "from zelq import report\n"
    "s = report.summarise(sys.argv[1])\n"
    "report.render_html(s); report.render_text(s)\n"
    "print(s.events, s.malformed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n"
)


@pytest.fixture(scope="module")
def large_logs(tmp_path_factory):
    d = tmp_path_factory.mktemp("large")
    make_large_log(d / "small.jsonl", 10_000)
    make_large_log(d / "big.jsonl", 1_000_000)
    return d


@pytest.mark.slow
def test_million_line_log_in_bounded_memory(large_logs):
    def peak(name):
        result = subprocess.run([sys.executable, "-c", PEAK_RSS, str(large_logs / name)],
                                capture_output=True, text=True, timeout=600, env=child_env())
        assert result.returncode == 0, result.stderr
        events, malformed, rss_kb = map(int, result.stdout.split())
        return events, malformed, rss_kb

    small = peak("small.jsonl")
    big = peak("big.jsonl")
    assert small[:2] == (10_000, 0)
    assert big[:2] == (1_000_000, 10)
    size_mb = os.path.getsize(large_logs / "big.jsonl") / 1e6
    assert size_mb > 150
    # The peak grows by far less than the log: it is streamed, and every table is capped.
    assert (big[2] - small[2]) / 1024 < 30, (small, big)


@pytest.mark.slow
def test_progress_bar_only_on_a_terminal(large_logs):
    log = str(large_logs / "big.jsonl")
    piped = subprocess.run([sys.executable, "-m", "zelq", "report", log, "--hours", "1"], capture_output=True,
                           timeout=600, env=child_env())
    assert piped.returncode == 0 and piped.stderr == b""
    assert b"\r" not in piped.stdout

    leader, follower = pty.openpty()
    with subprocess.Popen([sys.executable, "-m", "zelq", "report", log, "--hours", "1"], stdout=subprocess.PIPE,
                          stderr=follower, env=child_env()) as proc:
        os.close(follower)
        seen = b""
        while True:
            try:
                data = os.read(leader, 4096)
            except OSError:  # the terminal closed
                break
            if not data:
                break
            seen += data
        out = proc.stdout.read()
    os.close(leader)
    assert proc.returncode == 0
    assert b"%" in seen and b" lines" in seen and seen.startswith(b"\r[")
    assert seen.endswith(b"\r\x1b[K")  # the bar is cleared before the report prints
    assert b"events 1,000,000" in out and b"\r" not in out
