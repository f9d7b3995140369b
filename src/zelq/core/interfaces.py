"""The contract every security module meets.

A security module offers one operation, ``scan(content, metadata)``: it returns a
text equal to ``content`` when nothing was found, and any other text (a sanitised
version of the content, or a refusal) as its verdict. The coordinator calls it on
a worker thread of its pool, possibly on several threads at once.
"""

from abc import ABC, abstractmethod
from typing import Any

__all__ = ["SecurityModule"]


class SecurityModule(ABC):
    """Abstract base of the modules a ``GovernanceCoordinator`` runs.

    Subclasses implement :meth:`scan` and nothing else is required of them; an
    input guard that refuses prompts also carries a ``refusal_message`` text, which
    its ``scan`` returns when it refuses.
    """

    @abstractmethod
    def scan(self, content: str, metadata: dict[str, Any] | None = None) -> str:
        """Return ``content`` itself when it is safe, otherwise the module's verdict."""
