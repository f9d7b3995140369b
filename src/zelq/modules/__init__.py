"""Security modules: the semantic guard and the built-in guards."""
