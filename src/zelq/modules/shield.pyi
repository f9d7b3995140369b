# Types of the native module zelq.modules.shield (shield.cpp).
from collections.abc import Iterable, Mapping
from typing import Any

from zelq.core.interfaces import SecurityModule

ENTITY_TYPES: tuple[str, ...]

class OutputShield(SecurityModule):
    """Output shield that redacts personal data and secrets (RE2, linear time)."""

    def __init__(
        self,
        entities: Iterable[str] | None = None,
        placeholder: str = "[REDACTED_{type}]",
        # {type name: pattern}, or (type name, pattern) pairs
        extra_patterns: Mapping[str, str] | Iterable[tuple[str, str]] | None = None,
    ) -> None: ...
    def scan(self, content: str, metadata: dict[str, Any] | None = None) -> str: ...
