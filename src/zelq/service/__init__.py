"""zelq as a service: ``zelq serve`` runs :func:`create_app` under uvicorn.

    POST /v1/screen/input     POST /v1/screen/output     POST /v1/chat/completions
    GET  /metrics             GET  /healthz              GET  /readyz

Needs the ``serve`` extra (FastAPI, uvicorn, httpx, prometheus_client). Importing this
package is cheap; the app and its framework load on first use of a name below.
"""

from typing import Any

__all__ = ["Settings", "app_from_env", "create_app", "serve"]


def __getattr__(name: str) -> Any:
    if name in ("create_app", "app_from_env"):
        from zelq.service import app

        return getattr(app, name)
    if name == "Settings":
        from zelq.service.settings import Settings

        return Settings
    if name == "serve":
        from zelq.service.command import serve

        return serve
    raise AttributeError(f"module 'zelq.service' has no attribute {name!r}")
