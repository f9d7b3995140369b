"""The service's settings: each one a command-line option and a ``ZELQ_*`` environment variable.

The command line wins over the environment, the environment over the default. ``zelq serve``
writes the settings it parsed back into the environment, so that every worker process that
uvicorn starts builds the same app from it (:func:`Settings.from_env`).
"""

import dataclasses
import os
from collections.abc import Mapping
from typing import Any

__all__ = ["ENV", "Settings", "SettingsError"]


class SettingsError(ValueError):
    """A setting that cannot be used; the message names it and says what it takes."""


# field name -> environment variable
ENV = {
    "host": "ZELQ_HOST",
    "port": "ZELQ_PORT",
    "workers": "ZELQ_WORKERS",
    "timeout_ms": "ZELQ_TIMEOUT_MS",
    "audit_mode": "ZELQ_AUDIT_MODE",
    "classifier": "ZELQ_CLASSIFIER",
    "upstream": "ZELQ_UPSTREAM",
    "upstream_timeout": "ZELQ_UPSTREAM_TIMEOUT",
    "max_body": "ZELQ_MAX_BODY",
    "api_key": "ZELQ_API_KEY",
    "audit_log": "ZELQ_AUDIT_LOG",
    "access_log": "ZELQ_ACCESS_LOG",
    "log_level": "ZELQ_LOG_LEVEL",
    "metrics_dir": "ZELQ_METRICS_DIR",
}

_TRUE = {"1", "true", "yes", "on"}
_FALSE = {"0", "false", "no", "off", ""}
LOG_LEVELS = ("critical", "error", "warning", "info", "debug")


@dataclasses.dataclass(frozen=True)
class Settings:
    host: str = "127.0.0.1"
    port: int = 8080
    workers: int = 1
    timeout_ms: int = 50
    audit_mode: bool = False
    classifier: bool = False
    upstream: str | None = None  # base URL of an OpenAI-compatible API, e.g. https://host/v1
    upstream_timeout: float = 60.0  # seconds to connect, and between two reads of the answer
    max_body: int = 1 << 20
    api_key: str | None = dataclasses.field(default=None, repr=False)
    audit_log: str | None = None
    access_log: bool = False
    log_level: str = "info"
    # Set by `zelq serve --workers N`: where the workers leave their counts for each other.
    metrics_dir: str | None = None

    def __post_init__(self) -> None:
        if not 0 <= self.port <= 65535:
            raise SettingsError(f"port must be between 0 and 65535, got {self.port}")
        if self.workers < 1:
            raise SettingsError(f"workers must be at least 1, got {self.workers}")
        if self.timeout_ms < 1:
            raise SettingsError(f"timeout-ms must be at least 1 millisecond, got {self.timeout_ms}")
        if self.max_body < 1:
            raise SettingsError(f"max-body must be at least 1 byte, got {self.max_body}")
        if not self.upstream_timeout > 0:
            raise SettingsError(f"upstream-timeout must be a positive number of seconds, got {self.upstream_timeout}")
        if self.upstream is not None and not self.upstream.startswith(("http://", "https://")):
            raise SettingsError(f"upstream must be an http:// or https:// URL, got {self.upstream!r}")
        if self.api_key is not None and not self.api_key:
            raise SettingsError("api-key must not be empty")
        if self.log_level not in LOG_LEVELS:
            raise SettingsError(f"log-level must be one of {', '.join(LOG_LEVELS)}, got {self.log_level!r}")

    @classmethod
    def from_env(cls, environ: Mapping[str, str] | None = None, **overrides: object) -> "Settings":
        """Settings from ``ZELQ_*`` variables of ``environ`` (default ``os.environ``), then ``overrides``."""
        environ = os.environ if environ is None else environ
        values: dict[str, Any] = {}
        for field in dataclasses.fields(cls):
            raw = environ.get(ENV[field.name])
            if raw is not None:
                values[field.name] = _convert(field.name, raw)
        values.update({k: v for k, v in overrides.items() if v is not None})
        return cls(**values)

    def to_env(self) -> dict[str, str]:
        """The ``ZELQ_*`` variables that :meth:`from_env` turns back into these settings."""
        env = {}
        for field in dataclasses.fields(self):
            value = getattr(self, field.name)
            if value is None:
                continue
            env[ENV[field.name]] = ("1" if value else "0") if isinstance(value, bool) else str(value)
        return env


def _convert(name: str, raw: str) -> object:
    var = ENV[name]
    kind = {f.name: f.type for f in dataclasses.fields(Settings)}[name]
    text = raw.strip()
    if kind in (bool, "bool"):
        if text.lower() in _TRUE:
            return True
        if text.lower() in _FALSE:
            return False
        raise SettingsError(f"{var} must be 1/true/yes/on or 0/false/no/off, got {raw!r}")
    if kind in (int, "int"):
        try:
            return int(text, 10)
        except ValueError:
            raise SettingsError(f"{var} must be a whole number, got {raw!r}") from None
    if kind in (float, "float"):
        try:
            return float(text)
        except ValueError:
            raise SettingsError(f"{var} must be a number, got {raw!r}") from None
    if name == "api_key":
        return raw  # used exactly as given
    if name == "log_level":
        return text.lower()
    return text or None
