# Types of the native module zelq.modules.intent_sieve (intent_sieve.cpp).
import logging
from typing import Any, TypeVar, overload

from zelq.core.interfaces import SecurityModule

_T = TypeVar("_T")

logger: logging.Logger

class IntentSieve(SecurityModule):
    """Semantic guard: refuses a prompt whose trigger-phrase score is above threshold."""

    model_path: str
    threshold: float
    session: Any  # the ONNX Runtime InferenceSession in active mode, otherwise None
    enabled: bool
    simulation_mode: bool
    def __init__(self, model_path: str = "guard_model.onnx", threshold: float = 0.7) -> None: ...
    def _load_model(self) -> None: ...
    # A text comes back as itself or as the refusal text; anything else comes back unchanged.
    @overload
    def scan(self, content: str, metadata: dict[str, Any] | None = None) -> str: ...
    @overload
    def scan(self, content: _T, metadata: dict[str, Any] | None = None) -> _T | str: ...
