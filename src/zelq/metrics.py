"""Prometheus metrics for zelq's screening: one call turns them on for a coordinator.

    import zelq.metrics
    zelq.metrics.enable()                      # zelq.guard, reported in prometheus_client.REGISTRY
    zelq.metrics.enable(mine, registry=reg)    # any coordinator, any registry

Exposed (names as a Prometheus scrape shows them):

- ``zelq_screened_total{stage, verdict}``: every stage that ran a module, by its context
  label ("InputHeuristic", "InputNeural", "Output") and verdict: ``pass``, ``changed``
  (sanitised or redacted), ``refused``, ``timeout`` or ``error`` (the module failed open);
- ``zelq_audit_only_total{stage}``: detections let through because audit mode was on (they
  count as ``pass`` above, since the text passed);
- ``zelq_stage_seconds{stage}``: a histogram of each stage's time as its caller waited for it.

The coordinator itself is not changed. Its instance gets a ``_run_fail_safe`` of its own
that times the class's runner and classifies its result; timeouts and module errors are
recognised by the audit event the runner writes on the calling thread. The counts are
kept per thread without locks and summed when the registry is scraped, so a screening
call pays about a microsecond for them (``python bench/run.py metrics``).

Needs the ``metrics`` extra (``pip install "zelq[metrics]"``, i.e. prometheus_client).
"""

import bisect
import json
import logging
import threading
import time
from collections.abc import Iterable, Sequence
from typing import Any

from zelq.utils.logger import AUDIT_LOGGER_NAME

try:
    from prometheus_client import REGISTRY as _DEFAULT_REGISTRY
    from prometheus_client.core import CounterMetricFamily, HistogramMetricFamily
    from prometheus_client.registry import Collector, CollectorRegistry
except ImportError as exc:  # pragma: no cover - exercised only without the extra
    raise ImportError(
        "zelq.metrics needs prometheus_client; install it with: pip install \"zelq[metrics]\""
    ) from exc

__all__ = ["DEFAULT_BUCKETS", "SEMANTIC_REFUSAL", "VERDICTS", "ScreeningMetrics", "disable", "enable", "families", "merge"]

VERDICTS = ("pass", "changed", "refused", "timeout", "error")
# Stages take tens of microseconds when warm and up to the time limit (50 ms by default).
DEFAULT_BUCKETS = (0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1.0)
# IntentSieve refuses with this fixed text and has no refusal_message attribute.
SEMANTIC_REFUSAL = "[BLOCKED_BY_AI] Request unsafe."

_PASS, _CHANGED, _REFUSED, _TIMEOUT, _ERROR = range(5)
_AUDIT_ONLY = 5
_SUM = 6
_BUCKET0 = 7

# The audit event the runner wrote on this thread during the current stage, if any. A
# fault outranks a detection: a detection whose event could not be completed ends as an
# INTERNAL_MODULE_ERROR, which is what the caller got.
_seen = threading.local()
_FAULTS = {"TIMEOUT": _TIMEOUT, "INTERNAL_MODULE_ERROR": _ERROR}


class _EventListener(logging.Handler):
    """Notes the name of each audit event on the thread that wrote it."""

    def __init__(self) -> None:
        super().__init__(logging.INFO)

    def emit(self, record: logging.LogRecord) -> None:
        name = getattr(record, "zelq_event", None)
        if name is None:
            try:
                name = json.loads(record.getMessage()).get("event")
            except (ValueError, AttributeError, TypeError):
                return
        if getattr(_seen, "event", None) in _FAULTS:
            return
        _seen.event = name


_listener_lock = threading.Lock()
_listener: _EventListener | None = None


def _ensure_listener() -> None:
    global _listener
    with _listener_lock:
        if _listener is None:
            _listener = _EventListener()
            logging.getLogger(AUDIT_LOGGER_NAME).addHandler(_listener)


class ScreeningMetrics(Collector):
    """The counts and latencies of every coordinator enabled on one registry.

    A collector of ``prometheus_client``: each thread that screens keeps its own tallies
    (a flat list per stage), and :meth:`collect` adds them up when the registry is read.
    """

    def __init__(self, buckets: Sequence[float] = DEFAULT_BUCKETS) -> None:
        bounds = sorted(float(b) for b in buckets if b != float("inf"))
        if not bounds:
            raise ValueError("buckets must hold at least one finite upper bound")
        self.bounds: tuple[float, ...] = tuple(bounds)
        self._local = threading.local()
        self._lock = threading.Lock()  # guards _tallies, the list of every thread's tallies
        self._tallies: list[dict[str, list[Any]]] = []

    def _thread_tallies(self) -> dict[str, list[Any]]:
        mine: dict[str, list[Any]] = {}
        self._local.tallies = mine
        with self._lock:
            self._tallies.append(mine)
        return mine

    def _new_stage(self, tallies: dict[str, list[Any]], stage: str) -> list[Any]:
        row: list[Any] = [0] * (_BUCKET0 + len(self.bounds) + 1)
        row[_SUM] = 0.0
        tallies[stage] = row
        return row

    def observe(self, stage: str, verdict: str, seconds: float, audit_only: bool = False) -> None:
        """Count one screening done outside a coordinator's runner (a streamed response)."""
        self._record(stage, VERDICTS.index(verdict), seconds, audit_only)

    def _record(self, stage: str, verdict: int, seconds: float, audit_only: bool) -> None:
        try:
            tallies = self._local.tallies
        except AttributeError:
            tallies = self._thread_tallies()
        row = tallies.get(stage)
        if row is None:
            row = self._new_stage(tallies, stage)
        row[verdict] += 1
        if audit_only:
            row[_AUDIT_ONLY] += 1
        row[_SUM] += seconds
        row[_BUCKET0 + bisect.bisect_left(self.bounds, seconds)] += 1

    def _totals(self) -> dict[str, list[Any]]:
        with self._lock:
            every = list(self._tallies)
        totals: dict[str, list[Any]] = {}
        for tallies in every:
            for stage, row in list(tallies.items()):
                into = totals.get(stage)
                if into is None:
                    totals[stage] = list(row)
                else:
                    for i, value in enumerate(row):
                        into[i] += value
        return totals

    def collect(self) -> Iterable[Any]:
        return families(self.bounds, self._totals())

    def snapshot(self) -> dict[str, Any]:
        """The totals so far as plain data (JSON-able), for :func:`merge` in another process."""
        return {"bounds": list(self.bounds), "stages": self._totals()}

    def describe(self) -> Iterable[Any]:
        # Registering must not scrape the per-thread tallies; the names alone suffice.
        return [
            CounterMetricFamily("zelq_screened", "", labels=["stage", "verdict"]),
            CounterMetricFamily("zelq_audit_only", "", labels=["stage"]),
            HistogramMetricFamily("zelq_stage_seconds", "", labels=["stage"]),
        ]

    def counts(self) -> dict[tuple[str, str], int]:
        """``{(stage, verdict): count}`` of the stages seen so far (for tests and tools)."""
        return {
            (stage, verdict): row[i]
            for stage, row in self._totals().items()
            for i, verdict in enumerate(VERDICTS)
        }


def families(bounds: Sequence[float], totals: dict[str, list[Any]]) -> list[Any]:
    """The metric families of per-stage tally rows (see :meth:`ScreeningMetrics.snapshot`)."""
    screened = CounterMetricFamily(
        "zelq_screened", "Screening stages that ran a module, by stage and verdict.", labels=["stage", "verdict"]
    )
    audit_only = CounterMetricFamily(
        "zelq_audit_only", "Detections passed through because audit mode was on.", labels=["stage"]
    )
    latency = HistogramMetricFamily(
        "zelq_stage_seconds", "Time of each screening stage as its caller waited for it.", labels=["stage"]
    )
    edges = tuple(bounds) + (float("inf"),)
    for stage in sorted(totals):
        row = totals[stage]
        for i, verdict in enumerate(VERDICTS):
            screened.add_metric([stage, verdict], row[i])
        audit_only.add_metric([stage], row[_AUDIT_ONLY])
        cumulative, buckets = 0, []
        for bound, count in zip(edges, row[_BUCKET0:]):
            cumulative += count
            buckets.append((_bucket_label(bound), cumulative))
        latency.add_metric([stage], buckets, row[_SUM])
    return [screened, audit_only, latency]


def merge(snapshots: Iterable[dict[str, Any]]) -> tuple[tuple[float, ...], dict[str, list[Any]]]:
    """Add up snapshots taken with the same buckets: (bounds, per-stage rows).

    A snapshot whose buckets differ from the first one's is left out.
    """
    bounds: tuple[float, ...] | None = None
    totals: dict[str, list[Any]] = {}
    for snap in snapshots:
        these = tuple(float(b) for b in snap.get("bounds", ()))
        if bounds is None:
            bounds = these
        elif these != bounds:
            continue
        width = _BUCKET0 + len(these) + 1
        for stage, row in snap.get("stages", {}).items():
            if len(row) != width:
                continue
            into = totals.setdefault(stage, [0] * width)
            for i, value in enumerate(row):
                into[i] += value
    return (bounds or tuple(DEFAULT_BUCKETS)), totals


def _bucket_label(bound: float) -> str:
    return "+Inf" if bound == float("inf") else repr(bound)


def _instrumented_runner(runner: Any, metrics: ScreeningMetrics, own: Any) -> Any:
    """A stand-in for a coordinator's bound ``_run_fail_safe`` that reports to ``metrics``.

    The tally update is written out here rather than calling ``_record``: this is the
    path every screening takes, and a call less is a measurable share of it.
    """
    clock = time.perf_counter
    local = metrics._local
    new_tallies, new_stage = metrics._thread_tallies, metrics._new_stage
    bounds = metrics.bounds
    bisect_left = bisect.bisect_left
    seen = _seen

    def _run_fail_safe(module: Any, content: Any, metadata: dict[str, Any] | None, context: str) -> Any:
        if module is None:
            return runner(module, content, metadata, context)
        seen.event = None
        start = clock()
        result = runner(module, content, metadata, context)
        seconds = clock() - start
        event = seen.event
        verdict = _PASS
        if event is not None:
            seen.event = None
            verdict = _FAULTS.get(event, _PASS)
        if verdict == _PASS and not (result is content or result == content):
            if result is None or result == getattr(module, "refusal_message", None) or (
                context == "InputNeural" and result == SEMANTIC_REFUSAL
            ):
                verdict = _REFUSED
            else:
                verdict = _CHANGED
        try:
            tallies = local.tallies
        except AttributeError:
            tallies = new_tallies()
        row = tallies.get(context)
        if row is None:
            row = new_stage(tallies, context)
        row[verdict] += 1
        if verdict == _PASS and event is not None:
            row[_AUDIT_ONLY] += 1
        row[_SUM] += seconds
        row[_BUCKET0 + bisect_left(bounds, seconds)] += 1
        return result

    _run_fail_safe.zelq_metrics = metrics  # type: ignore[attr-defined]
    _run_fail_safe.zelq_own = own  # type: ignore[attr-defined]
    return _run_fail_safe


_collectors_lock = threading.Lock()
_collectors: dict[int, tuple[CollectorRegistry, ScreeningMetrics]] = {}


def _collector_for(registry: CollectorRegistry, buckets: Sequence[float] | None) -> ScreeningMetrics:
    with _collectors_lock:
        known = _collectors.get(id(registry))
        if known is not None and known[0] is registry:
            if buckets is not None and tuple(sorted(float(b) for b in buckets if b != float("inf"))) != known[1].bounds:
                raise ValueError("this registry already reports zelq metrics with other buckets")
            return known[1]
        metrics = ScreeningMetrics(DEFAULT_BUCKETS if buckets is None else buckets)
        registry.register(metrics)
        _collectors[id(registry)] = (registry, metrics)
        return metrics


def enable(
    coordinator: Any = None,
    registry: CollectorRegistry | None = None,
    buckets: Sequence[float] | None = None,
) -> ScreeningMetrics:
    """Count and time every stage of ``coordinator`` (default ``zelq.guard``) in ``registry``.

    ``registry`` defaults to ``prometheus_client.REGISTRY``; coordinators enabled on the
    same registry add up into the same series. Calling it again for a coordinator that
    already reports to that registry changes nothing; to move it to another registry,
    call :func:`disable` first. Returns the registry's :class:`ScreeningMetrics`.
    """
    if coordinator is None:
        import zelq

        coordinator = zelq.guard
    if registry is None:
        registry = _DEFAULT_REGISTRY
    current = coordinator.__dict__.get("_run_fail_safe")
    existing: object = getattr(current, "zelq_metrics", None)
    metrics = _collector_for(registry, buckets)
    if existing is not None:
        if existing is metrics:
            return metrics
        raise ValueError("this coordinator already reports metrics to another registry; call zelq.metrics.disable(coordinator) first")
    _ensure_listener()
    coordinator._run_fail_safe = _instrumented_runner(coordinator._run_fail_safe, metrics, current)
    return metrics


def disable(coordinator: Any = None) -> bool:
    """Stop counting ``coordinator``'s stages (default ``zelq.guard``); True when it was counted.

    The series already counted stay in their registry.
    """
    if coordinator is None:
        import zelq

        coordinator = zelq.guard
    current = coordinator.__dict__.get("_run_fail_safe")
    if getattr(current, "zelq_metrics", None) is None:
        return False
    if current.zelq_own is None:
        del coordinator._run_fail_safe  # the class's own runner again
    else:
        coordinator._run_fail_safe = current.zelq_own  # a runner the application had set on the instance
    return True
