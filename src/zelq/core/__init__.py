"""The governance coordinator and the security-module contract."""
