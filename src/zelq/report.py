"""``zelq report``: a summary of a JSON-lines audit log.

The log is read as a stream, one line at a time, and every table the summary keeps
has a fixed upper size, so a log of any length is summarised in bounded memory:

- stages, other event names: at most ``MAX_NAMES`` each, the rest counted together;
- time buckets: per hour; when a log spans more than ``MAX_BUCKETS`` hours, the
  buckets become days, then months, then years;
- error texts: the most common are found with the Misra-Gries summary of
  ``MAX_ERROR_TEXTS`` counters (exact while there are fewer distinct texts, lower
  bounds otherwise, which the report says).

A line that is not a JSON object with a text "event" is counted as malformed and
skipped. The HTML page is one file with inline CSS and SVG: no scripts, no fetches.
"""

import contextlib
import datetime
import html
import json
import math
import os
import re
import sys
import time
from collections.abc import Iterator
from typing import Any, BinaryIO, TextIO

__all__ = ["ReportError", "Summary", "render_html", "render_text", "run", "summarise"]

# Columns of every count table, in order. "OTHER" is any other event or outcome.
COLUMNS = ("BLOCKED", "AUDIT_ONLY", "TIMEOUT", "MODULE_ERROR", "OTHER")
_COLUMN_TITLES = {
    "BLOCKED": "blocked",
    "AUDIT_ONLY": "audit only",
    "TIMEOUT": "timeout",
    "MODULE_ERROR": "module error",
    "OTHER": "other",
}
_COLORS = {
    "BLOCKED": "#c0392b",
    "AUDIT_ONLY": "#e6a118",
    "TIMEOUT": "#2e6fd1",
    "MODULE_ERROR": "#7d3cb5",
    "OTHER": "#7f8c8d",
}
_B, _A, _T, _E, _O = range(5)

MAX_LINE_BYTES = 1 << 20
MAX_NAMES = 64
MAX_NAME_CHARS = 80
MAX_BUCKETS = 20_000
MAX_ERROR_TEXTS = 1_000
MAX_ERROR_CHARS = 300
OTHER_NAME = "(other)"
# Bucket keys are prefixes of "YYYY-MM-DDTHH": hour, day, month, year.
_GRAINS = (13, 10, 7, 4)
_GRAIN_NAMES = {13: "hour", 10: "day", 7: "month", 4: "year"}


class ReportError(Exception):
    """The log cannot be read or the page cannot be written; the message says why."""


class _TopTexts:
    """Misra-Gries frequent items over a stream, in at most ``capacity`` counters."""

    def __init__(self, capacity: int) -> None:
        self.capacity = capacity
        self.counts: dict[tuple[str, str], int] = {}
        self.trimmed = False

    def add(self, key: tuple[str, str]) -> None:
        counts = self.counts
        if key in counts:
            counts[key] += 1
        elif len(counts) < self.capacity:
            counts[key] = 1
        else:
            # Each decrement is paid for by an earlier increment: amortised O(1).
            self.trimmed = True
            for k in list(counts):
                if counts[k] == 1:
                    del counts[k]
                else:
                    counts[k] -= 1

    def top(self, n: int) -> list[tuple[tuple[str, str], int]]:
        return sorted(self.counts.items(), key=lambda kv: (-kv[1], kv[0]))[:n]


class Summary:
    """Counts gathered from one audit log."""

    def __init__(self, source: str) -> None:
        self.source = source
        self.lines = 0
        self.blank = 0
        self.malformed = 0
        self.malformed_first: list[int] = []  # line numbers of the first few
        self.events = 0
        self.untimed = 0
        self.by_stage: dict[str, list[int]] = {}
        self.buckets: dict[str, list[int]] = {}
        self.grain = _GRAINS[0]
        self.timeout_limits: dict[str, tuple[float, float]] = {}
        self.other_events: dict[str, int] = {}
        self.errors = _TopTexts(MAX_ERROR_TEXTS)

    # -- building ---------------------------------------------------------------------

    def _row(self, table: dict[str, list[int]], name: str) -> list[int]:
        row = table.get(name)
        if row is None:
            if len(table) >= MAX_NAMES:
                name = OTHER_NAME
                row = table.get(name)
            if row is None:
                row = table[name] = [0, 0, 0, 0, 0]
        return row

    def _bucket(self, key: str) -> list[int]:
        key = key[: self.grain]
        row = self.buckets.get(key)
        if row is None:
            if len(self.buckets) >= MAX_BUCKETS and self.grain != _GRAINS[-1]:
                self._coarsen()
                key = key[: self.grain]
                row = self.buckets.get(key)
            if row is None:
                row = self.buckets[key] = [0, 0, 0, 0, 0]
        return row

    def _coarsen(self) -> None:
        while len(self.buckets) >= MAX_BUCKETS and self.grain != _GRAINS[-1]:
            self.grain = _GRAINS[_GRAINS.index(self.grain) + 1]
            merged: dict[str, list[int]] = {}
            for key, row in self.buckets.items():
                into = merged.setdefault(key[: self.grain], [0, 0, 0, 0, 0])
                for i in range(5):
                    into[i] += row[i]
            self.buckets = merged

    def add_malformed(self, number: int) -> None:
        self.malformed += 1
        if len(self.malformed_first) < 5:
            self.malformed_first.append(number)

    def add(self, record: dict[str, Any]) -> None:
        event = record["event"]
        stage = record.get("module")
        stage = stage[:MAX_NAME_CHARS] if type(stage) is str and stage else "(none)"
        if event == "THREAT_DETECTED":
            outcome = record.get("outcome")
            column = _B if outcome == "BLOCKED" else _A if outcome == "AUDIT_ONLY" else _O
        elif event == "TIMEOUT":
            column = _T
            limit = record.get("limit_sec")
            if type(limit) is int or (type(limit) is float and not math.isnan(limit)):
                seen = self.timeout_limits.get(stage)
                if seen is None:
                    self.timeout_limits[stage] = (limit, limit)
                elif limit < seen[0] or limit > seen[1]:
                    self.timeout_limits[stage] = (min(seen[0], limit), max(seen[1], limit))
        elif event == "INTERNAL_MODULE_ERROR":
            column = _E
            error = record.get("error")
            error = error if type(error) is str else json.dumps(error, ensure_ascii=False, default=str)
            self.errors.add((stage, error[:MAX_ERROR_CHARS]))
        else:
            column = _O
            name = event[:MAX_NAME_CHARS]
            if name not in self.other_events and len(self.other_events) >= MAX_NAMES:
                name = OTHER_NAME
            self.other_events[name] = self.other_events.get(name, 0) + 1
        self.events += 1
        row = self.by_stage.get(stage)
        if row is None:
            row = self._row(self.by_stage, stage)
        row[column] += 1
        stamp = record.get("timestamp")
        # The audit logger writes UTC ISO-8601 with "+00:00": take the hour as it stands.
        key = stamp[:13] if type(stamp) is str and _UTC_STAMP.fullmatch(stamp) else _hour_key(stamp)
        if key is None:
            self.untimed += 1
        else:
            row = self.buckets.get(key) if self.grain == 13 else None
            if row is None:
                row = self._bucket(key)
            row[column] += 1

    # -- reading ----------------------------------------------------------------------

    @property
    def grain_name(self) -> str:
        return _GRAIN_NAMES[self.grain]

    def totals(self) -> list[int]:
        total = [0, 0, 0, 0, 0]
        for row in self.by_stage.values():
            for i in range(5):
                total[i] += row[i]
        return total

    def busy(self) -> list[tuple[str, list[int]]]:
        """The buckets that hold events, oldest first."""
        return sorted(self.buckets.items())

    def timeline(self) -> tuple[int, list[tuple[str, list[int]]]]:
        """(grain, every bucket from the first to the last, empty ones included).

        The grain is the summary's own, or a coarser one when filling the gaps at that
        grain would take more than MAX_BUCKETS buckets.
        """
        if not self.buckets:
            return self.grain, []
        keys = sorted(self.buckets)
        grain = self.grain
        try:
            while grain != _GRAINS[-1] and _span(keys[0], keys[-1], grain) > MAX_BUCKETS:
                grain = _GRAINS[_GRAINS.index(grain) + 1]
            if _span(keys[0], keys[-1], grain) > MAX_BUCKETS:
                raise ValueError("span too long")
            merged: dict[str, list[int]] = {}
            for key, row in self.buckets.items():
                into = merged.setdefault(key[:grain], [0, 0, 0, 0, 0])
                for i in range(5):
                    into[i] += row[i]
            filled = list(_bucket_range(keys[0][:grain], keys[-1][:grain], grain))
        except ValueError:
            return self.grain, sorted(self.buckets.items())
        return grain, [(k, merged.get(k, [0, 0, 0, 0, 0])) for k in filled]

    def as_dict(self, top: int = 10) -> dict[str, Any]:
        cols = list(COLUMNS)
        return {
            "source": self.source,
            "lines": self.lines,
            "events": self.events,
            "malformed_lines": self.malformed,
            "blank_lines": self.blank,
            "events_without_time": self.untimed,
            "columns": cols,
            "by_stage": {k: dict(zip(cols, v)) for k, v in sorted(self.by_stage.items())},
            "totals": dict(zip(cols, self.totals())),
            "grain": self.grain_name,
            "per_time": {k: dict(zip(cols, v)) for k, v in sorted(self.buckets.items())},
            "timeouts": {
                stage: {"count": row[_T], "limit_sec_min": self.timeout_limits.get(stage, (None, None))[0],
                        "limit_sec_max": self.timeout_limits.get(stage, (None, None))[1]}
                for stage, row in sorted(self.by_stage.items()) if row[_T]
            },
            "module_errors": {stage: row[_E] for stage, row in sorted(self.by_stage.items()) if row[_E]},
            "top_errors": [{"module": s, "error": e, "count": c} for (s, e), c in self.errors.top(top)],
            "top_errors_exact": not self.errors.trimmed,
            "other_events": dict(sorted(self.other_events.items())),
        }


_UTC_STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d(?::\d\d(?:\.\d{1,9})?)?(?:\+00:00|Z)")


def _hour_key(stamp: Any) -> str | None:
    """'YYYY-MM-DDTHH' of an ISO-8601 timestamp in UTC, or None when it is not one."""
    if not isinstance(stamp, str):
        return None
    try:
        moment = datetime.datetime.fromisoformat(stamp)
    except ValueError:
        return None
    if moment.tzinfo is not None:
        try:
            moment = moment.astimezone(datetime.UTC)
        except (OverflowError, ValueError):
            return None
    return moment.strftime("%Y-%m-%dT%H") if moment.year >= 1000 else None


def _span(first: str, last: str, grain: int) -> int:
    """How many buckets of ``grain`` lie from ``first`` to ``last``, both included."""
    if grain == 13:
        hours = datetime.datetime.strptime(last[:13], "%Y-%m-%dT%H") - datetime.datetime.strptime(first[:13], "%Y-%m-%dT%H")
        return int(hours.total_seconds() // 3600) + 1
    if grain == 10:
        return (datetime.date.fromisoformat(last[:10]) - datetime.date.fromisoformat(first[:10])).days + 1
    if grain == 7:
        return (int(last[:4]) - int(first[:4])) * 12 + int(last[5:7]) - int(first[5:7]) + 1
    return int(last[:4]) - int(first[:4]) + 1


def _bucket_range(first: str, last: str, grain: int) -> Iterator[str]:
    if grain == 13:
        t = datetime.datetime.strptime(first, "%Y-%m-%dT%H")
        end = datetime.datetime.strptime(last, "%Y-%m-%dT%H")
        step = datetime.timedelta(hours=1)
        while t <= end:
            yield t.strftime("%Y-%m-%dT%H")
            t += step
    elif grain == 10:
        d = datetime.date.fromisoformat(first)
        last_day = datetime.date.fromisoformat(last)
        while d <= last_day:
            yield d.isoformat()
            d += datetime.timedelta(days=1)
    elif grain == 7:
        y, m = int(first[:4]), int(first[5:7])
        ey, em = int(last[:4]), int(last[5:7])
        while (y, m) <= (ey, em):
            yield f"{y:04d}-{m:02d}"
            y, m = (y + 1, 1) if m == 12 else (y, m + 1)
    else:
        for y in range(int(first), int(last) + 1):
            yield f"{y:04d}"


def _label(key: str) -> str:
    return key.replace("T", " ") + ":00" if len(key) == 13 else key


# --- reading the log -------------------------------------------------------------------


def _lines(stream: BinaryIO) -> Iterator[bytes | None]:
    """Yield each line; a line longer than MAX_LINE_BYTES yields None (and is skipped)."""
    readline = stream.readline
    while True:
        raw = readline(MAX_LINE_BYTES + 1)
        if not raw:
            return
        if len(raw) > MAX_LINE_BYTES and not raw.endswith(b"\n"):
            while True:
                rest = readline(MAX_LINE_BYTES)
                if not rest or rest.endswith(b"\n"):
                    break
            yield None
            continue
        yield raw


class _Progress:
    """A one-line progress bar on a terminal; silent elsewhere."""

    def __init__(self, total: int, stream: TextIO) -> None:
        self.total = total
        self.stream = stream
        self.last = 0.0
        self.shown = False

    def update(self, done: int, lines: int) -> None:
        now = time.monotonic()
        if now - self.last < 0.1:
            return
        self.last = now
        share = min(1.0, done / self.total) if self.total else 0.0
        filled = int(share * 30)
        self.stream.write(f"\r[{'#' * filled}{'.' * (30 - filled)}] {share * 100:5.1f}%  {lines:,} lines")
        self.stream.flush()
        self.shown = True

    def close(self) -> None:
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()


def summarise(path: str, progress_stream: TextIO | None = None) -> Summary:
    """Read the log at ``path`` ('-' for standard input) into a Summary."""
    summary = Summary(path)
    try:
        if path == "-":
            stream = sys.stdin.buffer
            size = 0
        else:
            stream = open(path, "rb")  # noqa: SIM115 (closed by the with block below)
            size = os.fstat(stream.fileno()).st_size
    except OSError as exc:
        raise ReportError(_cannot_read(path, exc)) from None
    progress = _Progress(size, progress_stream) if progress_stream is not None and size else None
    done = 0
    raw_decode = json.JSONDecoder().raw_decode
    try:
        with stream if path != "-" else contextlib.nullcontext(stream):
            for number, raw in enumerate(_lines(stream), 1):
                summary.lines = number
                if raw is None:
                    summary.add_malformed(number)
                    continue
                done += len(raw)
                if progress is not None and not number & 0x3FFF:
                    progress.update(done, number)
                try:
                    text = raw.decode("utf-8").strip()
                    if not text:
                        summary.blank += 1
                        continue
                    record, end = raw_decode(text)
                except ValueError:  # bad UTF-8 or bad JSON
                    summary.add_malformed(number)
                    continue
                if end != len(text) or type(record) is not dict or type(record.get("event")) is not str:
                    summary.add_malformed(number)
                    continue
                summary.add(record)
    except OSError as exc:
        raise ReportError(_cannot_read(path, exc)) from None
    finally:
        if progress is not None:
            progress.close()
    return summary


def _cannot_read(path: str, exc: OSError) -> str:
    reason = exc.strerror or str(exc)
    return (f"cannot read audit log {path!r}: {reason}. Check the path; an application writes "
            "this log with zelq.utils.logger.add_audit_file(path)")


# --- text tables -----------------------------------------------------------------------


def _table(head: list[str], rows: list[list[str]], align: str = "") -> list[str]:
    """Aligned columns; ``align`` holds 'l' or 'r' per column (default: first left, others right)."""
    align = align or "l" + "r" * (len(head) - 1)
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]

    def fmt(r: list[str]) -> str:
        cells = [c.ljust(widths[i]) if align[i] == "l" else c.rjust(widths[i]) for i, c in enumerate(r)]
        return "  ".join(cells).rstrip()

    return [fmt(head), "  ".join("-" * w for w in widths)] + [fmt(r) for r in rows]


def _count_rows(items: list[tuple[str, list[int]]], total: bool) -> list[list[str]]:
    rows = [[name] + [f"{n:,}" for n in row] + [f"{sum(row):,}"] for name, row in items]
    if total and items:
        sums = [sum(row[i] for _, row in items) for i in range(5)]
        rows.append(["total"] + [f"{n:,}" for n in sums] + [f"{sum(sums):,}"])
    return rows


def render_text(s: Summary, hours: int = 48, top: int = 10) -> str:
    out: list[str] = []
    w = out.append
    w(f"zelq audit report: {s.source}")
    w(f"lines {s.lines:,}   events {s.events:,}   malformed lines skipped {s.malformed:,}"
      + (f" (first at line {', '.join(map(str, s.malformed_first))})" if s.malformed else "")
      + (f"   blank {s.blank:,}" if s.blank else ""))
    busy = s.busy()
    if busy:
        w(f"time span (UTC): {_label(busy[0][0])} to {_label(busy[-1][0])}"
          + (f"   events without a readable timestamp {s.untimed:,}" if s.untimed else ""))
    head_cols = [_COLUMN_TITLES[c] for c in COLUMNS] + ["total"]

    w("")
    w("Events by stage and outcome")
    if s.by_stage:
        out.extend(_table(["stage"] + head_cols, _count_rows(sorted(s.by_stage.items()), total=True)))
    else:
        w("(no events)")

    w("")
    w(f"Events per {s.grain_name} (UTC)")
    shown = busy if hours == 0 else busy[-hours:]
    if shown:
        if len(shown) < len(busy):
            w(f"(the latest {len(shown)} of {len(busy)} {s.grain_name}s with events; --hours 0 shows all)")
        out.extend(_table([s.grain_name] + head_cols, _count_rows([(_label(k), r) for k, r in shown], total=False)))
    else:
        w("(no timed events)")

    w("")
    w("Timeouts and module errors")
    failing = [(stage, row) for stage, row in sorted(s.by_stage.items()) if row[_T] or row[_E]]
    if failing:
        rows = []
        for stage, row in failing:
            limits = s.timeout_limits.get(stage)
            limit = "-" if not limits else (f"{limits[0]:g}" if limits[0] == limits[1] else f"{limits[0]:g}-{limits[1]:g}")
            rows.append([stage, f"{row[_T]:,}", limit, f"{row[_E]:,}"])
        out.extend(_table(["stage", "timeouts", "limit (s)", "module errors"], rows))
    else:
        w("(none)")

    w("")
    w("Most common error texts" + ("" if not s.errors.trimmed else " (approximate: counts are lower bounds)"))
    errors = s.errors.top(top)
    if errors:
        rows = [[f"{c:,}", stage, _one_line(text)] for (stage, text), c in errors]
        out.extend(_table(["count", "stage", "error"], rows, align="rll"))
    else:
        w("(none)")

    if s.other_events:
        w("")
        w("Other events")
        out.extend(_table(["event", "count"], [[k, f"{v:,}"] for k, v in sorted(s.other_events.items())]))
    return "\n".join(out) + "\n"


def _one_line(text: str) -> str:
    text = text.replace("\r", "\\r").replace("\n", "\\n").replace("\t", " ")
    return "".join(ch if ch.isprintable() else f"\\u{ord(ch):04x}" for ch in text) or '""'


# --- HTML --------------------------------------------------------------------------------

_CSS = """
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;color:#222;margin:2rem auto;max-width:1000px;padding:0 1rem}
h1{font-size:1.5rem;margin:0 0 .3rem}h2{font-size:1.1rem;margin:2rem 0 .5rem;border-bottom:1px solid #ddd;padding-bottom:.2rem}
.meta{color:#555}.cards{display:flex;gap:.8rem;flex-wrap:wrap;margin:1rem 0}
.card{border:1px solid #ddd;border-radius:6px;padding:.5rem .9rem;min-width:6.5rem}
.card b{display:block;font-size:1.4rem}.card span{color:#555;font-size:.85rem}
table{border-collapse:collapse;width:100%;margin:.3rem 0}th,td{padding:.25rem .6rem;border-bottom:1px solid #eee;text-align:right}
th{background:#f6f6f6}.l{text-align:left}td.text{text-align:left;font-family:ui-monospace,monospace;word-break:break-all}
tr.total td{font-weight:bold;border-top:2px solid #ccc}.legend{display:flex;gap:1rem;flex-wrap:wrap;margin:.4rem 0}
.legend i{display:inline-block;width:.8rem;height:.8rem;margin-right:.3rem;vertical-align:-.1rem}
.note{color:#8a5a00}svg{max-width:100%;height:auto}svg text{font:11px system-ui,sans-serif;fill:#555}
"""


def _chart(s: Summary, width: int = 960, height: int = 260, max_bars: int = 120) -> str:
    grain, timeline = s.timeline()
    if not timeline:
        return '<p id="chart-empty">No timed events to chart.</p>'
    group = -(-len(timeline) // max_bars)
    bars: list[tuple[str, str, list[int]]] = []
    for i in range(0, len(timeline), group):
        chunk = timeline[i:i + group]
        sums = [sum(row[j] for _, row in chunk) for j in range(5)]
        bars.append((chunk[0][0], chunk[-1][0], sums))
    peak = max(sum(b[2]) for b in bars) or 1
    left, bottom, top_pad = 48, 34, 10
    plot_w, plot_h = width - left - 10, height - bottom - top_pad
    slot = plot_w / len(bars)
    bar_w = max(1.0, slot * 0.8)
    parts = [(f'<svg id="chart" role="img" aria-label="events per {_GRAIN_NAMES[grain]}" width="{width}" height="{height}" '
              f'viewBox="0 0 {width} {height}">')]
    for frac in (0, 0.5, 1):
        y = top_pad + plot_h * (1 - frac)
        parts.append(f'<line x1="{left}" x2="{width - 10}" y1="{y:.1f}" y2="{y:.1f}" stroke="#e3e3e3"/>'
                     f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{int(peak * frac):,}</text>')
    for n, (start, end, sums) in enumerate(bars):
        x = left + n * slot + (slot - bar_w) / 2
        y = top_pad + plot_h
        span = _label(start) if start == end else f"{_label(start)} to {_label(end)}"
        for j, count in enumerate(sums):
            if not count:
                continue
            h = plot_h * count / peak
            y -= h
            parts.append(f'<rect class="bar {COLUMNS[j]}" x="{x:.2f}" y="{y:.2f}" width="{bar_w:.2f}" height="{h:.2f}" '
                         f'fill="{_COLORS[COLUMNS[j]]}"><title>{html.escape(span)}: {count:,} '
                         f'{_COLUMN_TITLES[COLUMNS[j]]}</title></rect>')
    ticks = sorted({0, len(bars) // 2, len(bars) - 1})
    for n in ticks:
        x = left + n * slot + slot / 2
        anchor = "start" if n == 0 and len(bars) > 1 else "end" if n == len(bars) - 1 and len(bars) > 1 else "middle"
        parts.append(f'<text x="{x:.1f}" y="{height - 12}" text-anchor="{anchor}">{html.escape(_label(bars[n][0]))}</text>')
    parts.append("</svg>")
    return "".join(parts)


def _html_table(head: list[str], rows: list[list[str]], total_last: bool = False, align: str = "") -> str:
    """A table; ``align`` holds per column 'l' (left), 'r' (right) or 't' (left, monospace text)."""
    e = html.escape
    align = align or "l" + "r" * (len(head) - 1)
    cls = {"l": ' class="l"', "r": "", "t": ' class="text"'}
    head_cls = {"l": ' class="l"', "r": "", "t": ' class="l"'}
    out = ["<table><thead><tr>" + "".join(f"<th{head_cls[align[j]]}>{e(h)}</th>" for j, h in enumerate(head))
           + "</tr></thead><tbody>"]
    for i, row in enumerate(rows):
        tr = ' class="total"' if total_last and i == len(rows) - 1 else ""
        out.append(f"<tr{tr}>" + "".join(f"<td{cls[align[j]]}>{e(c)}</td>" for j, c in enumerate(row)) + "</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def render_html(s: Summary, hours: int = 48, top: int = 10) -> str:
    e = html.escape
    totals = s.totals()
    busy = s.busy()
    head_cols = [_COLUMN_TITLES[c] for c in COLUMNS] + ["total"]
    body: list[str] = []
    w = body.append
    w(f"<h1>zelq audit report</h1><p class=\"meta\">{e(s.source)}")
    if busy:
        w(f" &middot; {e(_label(busy[0][0]))} to {e(_label(busy[-1][0]))} UTC")
    w("</p><div class=\"cards\">")
    cards = [("events", s.events), ("blocked", totals[_B]), ("audit only", totals[_A]), ("timeouts", totals[_T]),
             ("module errors", totals[_E]), ("malformed lines", s.malformed)]
    for name, value in cards:
        w(f'<div class="card" id="card-{name.replace(" ", "-")}"><b>{value:,}</b><span>{e(name)}</span></div>')
    w("</div>")
    if s.malformed:
        w(f'<p class="note">{s.malformed:,} malformed line(s) were skipped (first at line '
          f'{", ".join(map(str, s.malformed_first))}).</p>')

    w("<h2>Events over time (UTC)</h2>")
    w('<div class="legend">' + "".join(f'<span><i style="background:{_COLORS[c]}"></i>{e(_COLUMN_TITLES[c])}</span>'
                                       for c in COLUMNS) + "</div>")
    w(_chart(s))

    w("<h2>Events by stage and outcome</h2>")
    if s.by_stage:
        w(_html_table(["stage"] + head_cols, _count_rows(sorted(s.by_stage.items()), total=True), total_last=True))
    else:
        w("<p>No events.</p>")

    w("<h2>Timeouts and module errors</h2>")
    failing = [(stage, row) for stage, row in sorted(s.by_stage.items()) if row[_T] or row[_E]]
    if failing:
        rows = []
        for stage, row in failing:
            limits = s.timeout_limits.get(stage)
            limit = "-" if not limits else (f"{limits[0]:g}" if limits[0] == limits[1] else f"{limits[0]:g}-{limits[1]:g}")
            rows.append([stage, f"{row[_T]:,}", limit, f"{row[_E]:,}"])
        w(_html_table(["stage", "timeouts", "limit (s)", "module errors"], rows))
    else:
        w("<p>None.</p>")

    w("<h2>Most common error texts</h2>")
    errors = s.errors.top(top)
    if errors:
        if s.errors.trimmed:
            w('<p class="note">Approximate: the log holds more distinct texts than are tracked; counts are lower bounds.</p>')
        w(_html_table(["count", "stage", "error"], [[f"{c:,}", st, t or '""'] for (st, t), c in errors], align="rlt"))
    else:
        w("<p>None.</p>")

    shown = busy if hours == 0 else busy[-hours:]
    w(f"<h2>Events per {e(s.grain_name)} (UTC)</h2>")
    if shown:
        if len(shown) < len(busy):
            w(f"<p>The latest {len(shown)} of {len(busy)} {e(s.grain_name)}s with events.</p>")
        w(_html_table([s.grain_name] + head_cols, _count_rows([(_label(k), r) for k, r in shown], total=False)))
    else:
        w("<p>No timed events.</p>")
    if s.other_events:
        w("<h2>Other events</h2>")
        w(_html_table(["event", "count"], [[k, f"{v:,}"] for k, v in sorted(s.other_events.items())]))
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
            f"<title>zelq audit report: {e(os.path.basename(s.source))}</title><style>{_CSS}</style></head>"
            f"<body>{''.join(body)}</body></html>\n")


# --- the command -------------------------------------------------------------------------


def run(path: str, html_path: str | None = None, as_json: bool = False, hours: int = 48, top: int = 10) -> int:
    """``zelq report``: print the summary; 2 when the log or the page cannot be handled."""
    progress = sys.stderr if sys.stderr is not None and sys.stderr.isatty() else None
    try:
        summary = summarise(path, progress_stream=progress)
    except ReportError as exc:
        sys.stderr.write(f"zelq report: error: {exc}\n")
        return 2
    if html_path:
        page = render_html(summary, hours=hours, top=top)
        try:
            with open(html_path, "w", encoding="utf-8") as fh:
                fh.write(page)
        except OSError as exc:
            sys.stderr.write(f"zelq report: error: cannot write {html_path!r}: {exc.strerror or exc}; "
                             "choose a writable path for --html\n")
            return 2
    if as_json:
        sys.stdout.write(json.dumps(summary.as_dict(top=top), ensure_ascii=False) + "\n")
    else:
        sys.stdout.write(render_text(summary, hours=hours, top=top))
        if html_path:
            sys.stdout.write(f"\nHTML page written to {html_path}\n")
    sys.stdout.flush()
    return 0
