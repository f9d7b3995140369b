import logging
import os
from typing import Any, Literal

from zelq.core.interfaces import SecurityModule
from zelq.modules._classifier_model import ModelUnavailable as ModelUnavailable

DEFAULT_MODEL: str
DEFAULT_REVISION: str
DEFAULT_REFUSAL: str
logger: logging.Logger

class InjectionClassifier(SecurityModule):
    threshold: float
    mode: Literal["refuse", "shadow"]
    refusal_message: str
    model_name: str
    intra_op_threads: int
    allow_spinning: bool
    concurrent_windows: bool
    window_tokens: int
    def __init__(
        self,
        model: str | os.PathLike[str] | None = None,
        threshold: float | None = None,
        *,
        mode: Literal["refuse", "shadow"] = "refuse",
        intra_op_threads: int = ...,
        allow_spinning: bool = True,
        concurrent_windows: bool = True,
        window_tokens: int = ...,
        refusal_message: str = ...,
    ) -> None: ...
    def scan(self, content: str, metadata: dict[str, Any] | None = None) -> str: ...
    def score(self, content: str) -> float: ...
