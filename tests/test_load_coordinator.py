"""32 host threads on one coordinator with faulty modules and a mutator thread.

The harness (tests/load.py) checks each call against the outcomes its modules allow;
here it runs for a few seconds. `python tests/load.py --minutes 10` runs it longer.
"""

import itertools
import os

import pytest

import load

import zelq.core.coordinator as coordinator_module
from zelq.core.coordinator import GovernanceCoordinator

pytestmark = pytest.mark.slow

SECONDS = float(os.environ.get("ZELQ_LOAD_SECONDS", "6"))


def test_mixed_load_with_all_workers_hung_before_and_after():
    report = load.run(SECONDS, threads=32, seed=7)
    assert report.errors == []
    # Every kind of module really ran, the faulty ones included.
    assert set(report.scans) == set(load.KINDS)
    assert report.calls > 500 and report.events > 0 and report.notices > 0
    assert report.mutations > 100


@pytest.mark.parametrize("fault", ["drop", "duplicate"])
def test_harness_sees_a_lost_or_doubled_event(monkeypatch, fault):
    # The check must be able to fail: a sink that loses or repeats one event in 25.
    real = coordinator_module.log_audit
    counter = itertools.count()

    def lossy(logger, event, details):
        n = next(counter)
        if n % 25 == 0 and fault == "drop":
            return None
        real(logger, event, details)
        if n % 25 == 0 and fault == "duplicate":
            real(logger, event, dict(details))

    monkeypatch.setattr(coordinator_module, "log_audit", lossy)
    h = load.Harness(GovernanceCoordinator(), seed=3)
    h.mixed(1.5, threads=8)
    assert h.report.errors and all("events=" in e for e in h.report.errors)
