# Types of the native module zelq.core.coordinator (coordinator.cpp).
import logging
from typing import Any

from zelq.core.interfaces import SecurityModule

logger: logging.Logger

class GovernanceCoordinator:
    """Runs the registered security modules fail-safe, each under the time limit."""

    timeout_seconds: float
    audit_mode: bool
    input_guard: SecurityModule | None
    output_shield: SecurityModule | None
    intent_sieve: SecurityModule | None
    def __init__(self, timeout_ms: int = 50, audit_mode: bool = False) -> None: ...
    def register_input_guard(self, guard: SecurityModule | None) -> None: ...
    def register_output_shield(self, shield: SecurityModule | None) -> None: ...
    def register_intent_sieve(self, guard: SecurityModule | None) -> None: ...
    # The pipelines hand on what the modules return: a text from modules that keep
    # their `scan -> str` contract (a module returning None makes the result None).
    def process_input(self, content: str, metadata: dict[str, Any] | None = None) -> str: ...
    def process_output(self, content: str, metadata: dict[str, Any] | None = None) -> str: ...
    # The runner and the worker-side call; a subclass may replace the runner.
    def _run_fail_safe(
        self, module: SecurityModule | None, content: str, metadata: dict[str, Any] | None, context: str
    ) -> str: ...
    def _safe_scan(self, module: SecurityModule, content: Any, metadata: dict[str, Any] | None) -> Any: ...
