"""The HTML page of `zelq report --html`, rendered in headless Chromium."""

import collections
import html.parser
import json
import os
import shutil
import struct
import subprocess
import zlib

import pytest

from zelq.cli import main

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

# The chart's colours, as the page draws them.
RED, AMBER, BLUE, PURPLE = (0xC0, 0x39, 0x2B), (0xE6, 0xA1, 0x18), (0x2E, 0x6F, 0xD1), (0x7D, 0x3C, 0xB5)


def stamp(hour, minute=0):
    return f"2025-03-01T{hour:02d}:{minute:02d}:00.000000+00:00"


def event(name, module, hour, **details):
    return json.dumps({"timestamp": stamp(hour), "event": name, "logger": "zelq.coordinator", "module": module, **details})


def write_page(tmp_path, lines, *extra):
    log = tmp_path / "audit.jsonl"
    log.write_text("".join(line + "\n" for line in lines))
    page = tmp_path / "report.html"
    assert main(["report", str(log), "--html", str(page), *extra]) == 0
    return page


def chromium(tmp_path, *args):
    assert CHROMIUM, "chromium is not installed (apt-get install chromium); .ci/run installs it"
    result = subprocess.run(
        [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         f"--user-data-dir={tmp_path / 'profile'}", *args],
        capture_output=True, timeout=120,
    )
    assert result.returncode == 0, result.stderr.decode(errors="replace")[-2000:]
    return result.stdout


def dump_dom(tmp_path, page):
    return chromium(tmp_path, "--dump-dom", page.as_uri()).decode()


def screenshot(tmp_path, page, size="1000,560"):
    shot = tmp_path / "shot.png"
    chromium(tmp_path, f"--window-size={size}", f"--screenshot={shot}", page.as_uri())
    return read_png(shot.read_bytes())


def read_png(data):
    """How many pixels of each (r, g, b) colour an 8-bit RGB or RGBA PNG holds."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and color in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    bpp = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    colours, prev = collections.Counter(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 2:
            line = bytearray((x + u) & 0xFF for x, u in zip(line, prev))
            kind = 0
        for i in range(stride if kind else 0):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        colours.update(zip(line[0::bpp], line[1::bpp], line[2::bpp]))
        prev = line
    return colours


def count_colour(colours, colour, tolerance=6):
    return sum(n for px, n in colours.items() if all(abs(px[i] - colour[i]) <= tolerance for i in range(3)))


class Texts(html.parser.HTMLParser):
    """Tag names and the visible text of a page, as the browser's DOM holds them."""

    def __init__(self):
        super().__init__()
        self.tags, self.text, self.attrs = [], [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.attrs.extend(attrs)

    def handle_data(self, data):
        self.text.append(data)


def parse(dom):
    t = Texts()
    t.feed(dom)
    return t


LOG = [
    event("THREAT_DETECTED", "InputHeuristic", 9, outcome="BLOCKED", size_bytes=10),
    event("THREAT_DETECTED", "InputHeuristic", 9, outcome="BLOCKED", size_bytes=10),
    event("THREAT_DETECTED", "Output", 10, outcome="AUDIT_ONLY", size_bytes=10),
    event("TIMEOUT", "InputNeural", 12, limit_sec=0.05, action="FAIL_OPEN"),
    event("INTERNAL_MODULE_ERROR", "Output", 12, error="Expected str, got int", action="FAIL_OPEN"),
    "not json",
]


def test_page_shows_the_summary(tmp_path):
    page = write_page(tmp_path, LOG)
    dom = parse(dump_dom(tmp_path, page))
    text = " ".join(" ".join(dom.text).split())
    for shown in ["zelq audit report", "2025-03-01 09:00 to 2025-03-01 12:00 UTC", "5 events", "2 blocked",
                  "1 audit only", "1 timeouts", "1 module errors", "1 malformed lines",
                  "1 malformed line(s) were skipped (first at line 6).",
                  "InputHeuristic 2 0 0 0 0 2", "total 2 1 1 1 0 5", "InputNeural 1 0.05 0",
                  "1 Output Expected str, got int", "2025-03-01 12:00 0 0 1 1 0 2"]:
        assert shown in text
    assert dom.tags.count("svg") == 1
    # One stacked bar per hour from 09:00 to 12:00 (11:00 is empty): one rect per category present.
    assert dom.tags.count("rect") == 4
    assert "2025-03-01 09:00: 2 blocked" in text  # the bars' tooltips


@pytest.mark.slow  # a screenshot in Chromium
def test_chart_colours_follow_the_categories(tmp_path):
    page = write_page(tmp_path, LOG)
    image = screenshot(tmp_path, page)
    assert all(count_colour(image, c) > 200 for c in (RED, AMBER, BLUE, PURPLE))
    # Two blocked events against one of each other kind: the red bar is about twice as tall.
    assert 1.5 < count_colour(image, RED) / count_colour(image, AMBER) < 2.5

    only_timeouts = write_page(tmp_path, [event("TIMEOUT", "Output", h, limit_sec=0.05, action="FAIL_OPEN")
                                          for h in range(6)])
    image = screenshot(tmp_path, only_timeouts)
    assert count_colour(image, BLUE) > 1000
    # Only the legend's small square of each other colour remains.
    assert all(count_colour(image, c) < 400 for c in (RED, AMBER, PURPLE))


def test_log_text_cannot_inject_markup(tmp_path):
    hostile = '<script>document.title="owned"</script><img src=x onerror=alert(1)>'
    page = write_page(tmp_path, [
        event("INTERNAL_MODULE_ERROR", "<b>Stage</b>", 9, error=hostile, action="FAIL_OPEN"),
        event("<i>EVT</i>", "Output", 9),
    ])
    dom_text = dump_dom(tmp_path, page)
    dom = parse(dom_text)
    assert "script" not in dom.tags and "img" not in dom.tags
    assert dom.tags.count("b") == 6 and dom.tags.count("i") == 5  # the page's own cards and legend only
    joined = "".join(dom.text)
    assert hostile in joined and "<b>Stage</b>" in joined and "<i>EVT</i>" in joined
    assert "<title>zelq audit report: audit.jsonl</title>" in dom_text


def test_page_is_self_contained(tmp_path):
    page = write_page(tmp_path, LOG)
    source = page.read_text()
    dom = parse(source)
    assert "script" not in dom.tags and "link" not in dom.tags and "img" not in dom.tags
    assert not [a for a in dom.attrs if a[0] in ("src", "href")]
    for needle in ("http:", "https:", "url(", "@import", "//"):
        assert needle not in source.replace("<!DOCTYPE html>", "")
    # A policy that forbids every fetch backs this up in the browser.
    assert "default-src 'none'" in source


def test_empty_log_page(tmp_path):
    page = write_page(tmp_path, [])
    text = " ".join(" ".join(parse(dump_dom(tmp_path, page)).text).split())
    assert "No timed events to chart." in text and "0 events" in text and "No events." in text


def test_html_with_many_hours_draws_a_bounded_chart(tmp_path):
    lines = [event("THREAT_DETECTED", "Output", 0, outcome="BLOCKED", size_bytes=1).replace(
        stamp(0), f"2025-{1 + d // 28:02d}-{1 + d % 28:02d}T{h:02d}:00:00+00:00") for d in range(28 * 6) for h in range(0, 24, 3)]
    page = write_page(tmp_path, lines, "--hours", "5")
    dom = parse(page.read_text())
    assert 0 < dom.tags.count("rect") <= 120
    assert dom.tags.count("tr") < 20  # the per-hour table shows the latest five hours only
    assert os.path.getsize(page) < 200_000
