# Types of the native module zelq.modules.heuristic (heuristic.cpp).
from collections.abc import Iterable
from typing import Any

from zelq.core.interfaces import SecurityModule

FAMILIES: tuple[str, ...]
DEFAULT_REFUSAL: str

class HeuristicGuard(SecurityModule):
    """Input guard against prompt injection and jailbreaks (RE2, linear time)."""

    refusal_message: str
    def __init__(
        self,
        extra_patterns: Iterable[str] | None = None,
        deny_phrases: Iterable[str] | None = None,
        disabled_families: Iterable[str] | None = None,
        refusal_message: str = "Request refused: the input looks like an attempt to override the assistant's instructions.",
    ) -> None: ...
    def scan(self, content: str, metadata: dict[str, Any] | None = None) -> str: ...
