"""The load and fault mix through ProtectChain around real LangChain runnables."""

import os

import pytest

pytest.importorskip("langchain_core")
import zelq.integrations.langchain  # noqa: F401

import load  # noqa: E402

pytestmark = pytest.mark.slow

SECONDS = float(os.environ.get("ZELQ_LOAD_SECONDS", "6"))


def test_chain_under_mixed_load():
    report = load.run_chain(SECONDS, threads=32, seed=11)
    assert report.errors == []
    assert {"pass", "redact", "refuse", "raise", "wrong_type", "hang"} <= set(report.scans)
    assert report.calls > 200 and report.events > 0
