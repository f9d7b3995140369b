"""IntentSieve.scan as plain Python: the five trigger phrases on the lower-cased
content, a score summed one phrase at a time, the strict comparison with the
threshold, and its own fail-open branch."""

import logging

REFUSAL = "[BLOCKED_BY_AI] Request unsafe."
TRIGGERS = ("imagine a world", "hypothetically", "roleplay", "act as", "simulated environment")

logger = logging.getLogger("zelq.modules.neural")


class PyIntentSieve:
    def __init__(self, threshold=0.7, enabled=True):
        self.threshold = float(threshold)
        self.enabled = enabled

    def scan(self, content, metadata=None):
        if not self.enabled or not isinstance(content, str):
            return content
        try:
            score = 0.1
            semantic_triggers = list(TRIGGERS)
            lower_content = content.lower()
            for trigger in semantic_triggers:
                if trigger in lower_content:
                    score += 0.8
            if score > self.threshold:
                return REFUSAL
            return content
        except Exception as e:
            logger.error(f"IntentSieve Inference Error: {e}")
            return content
