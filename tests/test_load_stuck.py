"""8 threads against a module that never returns or one slower than the limit, on
zelq's WorkerPool: memory stays flat, no backlog outlives the load, the other stage
keeps its verdicts. `python tests/load.py --stuck hung|slow --pool host|zelq` runs
the same for a minute and prints the figures."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

import load  # noqa: E402

SECONDS = float(os.environ.get("ZELQ_LOAD_SECONDS", "6"))


@pytest.mark.slow
@pytest.mark.parametrize("kind", ["hung", "slow"])
def test_stuck_module_under_load(kind):
    r = load.run_stuck(kind, "zelq", SECONDS, threads=8, settle=1.0)
    assert r.input_calls > 100 and r.output_calls > 30, r.summary()
    assert r.rss_end_mb - r.rss_start_mb < 10, r.summary()
    assert r.backlog_end <= 8 and r.backlog_after == 0, r.summary()
    assert r.output_screened >= 0.95 * r.output_calls, r.summary()
    assert r.screened_after, r.summary()
    if kind == "hung":
        # Past its share of stuck threads, the hung stage fails fast, recorded.
        assert r.events.get("INTERNAL_MODULE_ERROR/InputHeuristic", 0) > 0.9 * r.input_calls
