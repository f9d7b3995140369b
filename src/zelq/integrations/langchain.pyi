# Types of the native module zelq.integrations.langchain (langchain.cpp).
from typing import Any, Protocol

from zelq.core.coordinator import GovernanceCoordinator

guard: GovernanceCoordinator

class _Invocable(Protocol):
    # A LangChain runnable, or any object whose invoke takes the input and the config by
    # position (the keywords of ProtectChain.invoke are handed on too).
    def invoke(self, input: Any, config: Any = ..., /) -> Any: ...

class ProtectChain:
    """Screens a runnable's input and output through the package's shared guard."""

    chain: _Invocable
    def __init__(self, chain: _Invocable) -> None: ...
    # The screened text, a refusal text, or the runnable's own result (its text
    # `content` screened in place).
    def invoke(self, input_data: Any, config: Any = None, **kwargs: Any) -> Any: ...
