"""ProtectChain.invoke as plain Python: text and dictionary inputs screened through
the shared coordinator (read from `source.guard` at every use), refusals returned
without calling the runnable, text results and a result's text `content` screened.
A str subclass is screened as its exact-str value."""


def _exact(text):
    return str.__str__(text)


class PyProtectChain:
    def __init__(self, chain, source):
        self.chain = chain
        self.source = source  # an object whose attribute `guard` is the coordinator

    def invoke(self, input_data, config=None, **kwargs):
        src = self.source
        if isinstance(input_data, str):
            safe_input = src.guard.process_input(_exact(input_data))
            if safe_input == src.guard.input_guard.refusal_message:
                return safe_input
            input_data = safe_input
        elif isinstance(input_data, dict):
            for key, value in input_data.items():
                if isinstance(value, str):
                    safe_val = src.guard.process_input(_exact(value))
                    if safe_val == src.guard.input_guard.refusal_message:
                        return f"Refused: Input '{key}' triggered security."
                    input_data[key] = safe_val
        result = self.chain.invoke(input_data, config, **kwargs)
        if isinstance(result, str):
            return src.guard.process_output(_exact(result))
        if hasattr(result, "content") and isinstance(result.content, str):
            result.content = src.guard.process_output(_exact(result.content))
            return result
        return result
