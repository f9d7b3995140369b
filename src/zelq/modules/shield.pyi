# Types of the native module zelq.modules.shield (shield.cpp).
from collections.abc import Iterable, Mapping
from typing import Any

from zelq.core.interfaces import SecurityModule

ENTITY_TYPES: tuple[str, ...]
PHONE_REGIONS: tuple[str, ...]
DEFAULT_MAX_CHARS: int
WITHHELD_OVERSIZE: str

class OutputShield(SecurityModule):
    """Output shield that redacts personal data and secrets (RE2, linear time)."""

    max_chars: int | None

    def __init__(
        self,
        entities: Iterable[str] | None = None,
        placeholder: str = "[REDACTED_{type}]",
        # {type name: pattern}, or (type name, pattern) pairs
        extra_patterns: Mapping[str, str] | Iterable[tuple[str, str]] | None = None,
        redact_urls: bool = True,
        phone_regions: Iterable[str] | None = None,
        max_chars: int | None = 32768,
    ) -> None: ...
    def scan(self, content: str, metadata: dict[str, Any] | None = None) -> str: ...
    def stream(self) -> ShieldStream: ...

class ShieldStream:
    """Redacts a response that arrives in chunks, as OutputShield.scan redacts it whole."""

    def __init__(self, shield: OutputShield) -> None: ...
    def feed(self, chunk: str) -> str: ...
    def close(self) -> str: ...
    def held(self) -> int: ...
    def detections(self) -> int: ...
    def window(self) -> int: ...
