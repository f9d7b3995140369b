"""A pure-Python twin of GovernanceCoordinator: the baseline of the coordinator
benchmarks and a reference for tests that compare against plain host code."""

import concurrent.futures
from typing import Any, Dict, Optional

from zelq.utils.logger import log_audit, setup_logger

logger = setup_logger("zelq.coordinator")

_NOTE = ". This boundary refuses subclasses of built-in types, which is stricter than PEP 484."


def _check(name, value, expected, allow_none=False):
    """The boundary's exact-type check, with its message."""
    if type(value) is expected or (allow_none and value is None):
        return
    note = _NOTE if isinstance(value, expected) else ""
    raise TypeError(f"Argument '{name}' has incorrect type (expected {expected.__name__}, "
                    f"got {type(value).__name__}){note}")


class PyGovernanceCoordinator:
    def __init__(self, timeout_ms: int = 50, audit_mode: bool = False):
        self.timeout_seconds = timeout_ms / 1000.0
        self.audit_mode = bool(audit_mode)
        self.input_guard = None
        self.output_shield = None
        self.intent_sieve = None
        self._executor = concurrent.futures.ThreadPoolExecutor(
            max_workers=4, thread_name_prefix="ZELQ_Worker")

    def register_input_guard(self, guard) -> None:
        self.input_guard = guard

    def register_output_shield(self, shield) -> None:
        self.output_shield = shield

    def register_intent_sieve(self, guard) -> None:
        self.intent_sieve = guard

    def process_input(self, content: str, metadata: Optional[Dict[str, Any]] = None) -> str:
        _check("content", content, str)
        _check("metadata", metadata, dict, True)
        result = self._run_fail_safe(self.input_guard, content, metadata, "InputHeuristic")
        refusal = getattr(self.input_guard, "refusal_message", None)
        if refusal and result == refusal:
            return result
        if self.intent_sieve:
            return self._run_fail_safe(self.intent_sieve, result, metadata, "InputNeural")
        return result

    def process_output(self, content: str, metadata: Optional[Dict[str, Any]] = None) -> str:
        _check("content", content, str)
        _check("metadata", metadata, dict, True)
        return self._run_fail_safe(self.output_shield, content, metadata, "Output")

    def _run_fail_safe(self, module, content, metadata, context) -> str:
        _check("content", content, str)
        _check("metadata", metadata, dict, True)
        _check("context", context, str)
        try:
            if not module or not content:
                return content
            future = self._executor.submit(self._safe_scan, module, content, metadata)
            try:
                result = future.result(timeout=self.timeout_seconds)
                if result != content:
                    log_audit(logger, "THREAT_DETECTED", {
                        "module": context,
                        "outcome": "AUDIT_ONLY" if self.audit_mode else "BLOCKED",
                        "size_bytes": len(content.encode("utf-8", "surrogatepass")),
                    })
                    if self.audit_mode:
                        logger.info(f"Audit Mode: Passing input despite detection in {context}")
                        return content
                if result is not None and type(result) is not str:
                    raise TypeError(f"Expected str, got {type(result).__name__}")
                return result
            except concurrent.futures.TimeoutError:
                log_audit(logger, "TIMEOUT", {"module": context, "limit_sec": self.timeout_seconds,
                                              "action": "FAIL_OPEN"})
                return content
            except Exception as e:
                log_audit(logger, "INTERNAL_MODULE_ERROR", {"module": context, "error": str(e),
                                                            "action": "FAIL_OPEN"})
                return content
        except Exception as e:
            print(f"ZELQ CRITICAL FAILURE: {e}")
            return content

    def _safe_scan(self, module, content, metadata):
        try:
            return module.scan(content, metadata)
        except Exception as e:
            raise e
