"""Fuzz target: ProtectChain.invoke on random nested inputs against its plain Python
twin, both over the same real GovernanceCoordinator.

Inputs are texts, text subclasses, dictionaries (plain and subclassed, text and
integer keys, nested values), lists, numbers and None; the runnable answers with a
text, a message object with a `content`, a dictionary, a list or None. Each side
gets its own deep copy; afterwards the result, what the runnable received and the
caller's (in place changed) input must be the same, as must any exception.

    python fuzz/fuzz_chain.py fuzz/corpus/chain -max_total_time=60
"""

import copy
import sys

import atheris

import common

with atheris.instrument_imports():
    from twins.langchain import PyProtectChain
    import values

common.quiet()

ProtectChain = common.optional("zelq.integrations.langchain", "ProtectChain")

WORDS = ["hello", "attack now", "my secret", "SECRET", "", "ünï", "\ud800", "plain text",
         "a" * 300]
REFUSAL = "REFUSED BY TEST GUARD"


class Guard:
    refusal_message = REFUSAL

    def scan(self, content, metadata):
        if "attack" in content:
            return REFUSAL
        return content.replace("secret", "[R]")


class Shield:
    def scan(self, content, metadata):
        return content.replace("secret", "[R]").replace("SECRET", "[R]")


class Message:
    def __init__(self, content):
        self.content = content

    def __eq__(self, other):
        return type(other) is Message and type(other.content) is type(self.content) and \
            other.content == self.content

    def __repr__(self):
        return f"Message({self.content!r})"


class Runnable:
    def __init__(self):
        self.seen = []
        self.answer = None

    def invoke(self, input_data, config, **kwargs):
        self.seen.append((copy.deepcopy(input_data), config, dict(kwargs)))
        return copy.deepcopy(self.answer)


def nested(fdp, depth=0):
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind <= 2 or depth > 2:
        return WORDS[fdp.ConsumeIntInRange(0, len(WORDS) - 1)] if fdp.ConsumeBool() else values.text(fdp)
    if kind == 3:
        return values.S(WORDS[fdp.ConsumeIntInRange(0, len(WORDS) - 1)])
    if kind in (4, 5, 6):
        d = values.D() if kind == 6 else {}
        for _ in range(fdp.ConsumeIntInRange(0, 4)):
            key = fdp.PickValueInList([fdp.ConsumeIntInRange(-5, 5), "k", "topic", "日本", 2.5,
                                       (1, 2), None, True])
            d[key] = nested(fdp, depth + 1)
        return d
    if kind == 7:
        return [nested(fdp, depth + 1) for _ in range(fdp.ConsumeIntInRange(0, 3))]
    return fdp.PickValueInList([None, 3, 2.5, b"attack", (), frozenset()])


def answer(fdp):
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind == 0:
        return Message(nested(fdp))
    if kind == 1:
        return Message(WORDS[fdp.ConsumeIntInRange(0, len(WORDS) - 1)])
    return nested(fdp)


def outcome(thunk):
    try:
        return True, thunk()
    except Exception as e:  # noqa: BLE001 - compared
        return False, (type(e), str(e))


def TestOneInput(data):
    fdp = atheris.FuzzedDataProvider(data)
    input_data = nested(fdp)
    config = fdp.PickValueInList([None, {"tags": ["t"]}, {"run_name": "x"}])
    kwargs = {} if fdp.ConsumeBool() else {"stop": ["\n"], "extra": 1}
    reply = answer(fdp)
    real_runnable, twin_runnable = Runnable(), Runnable()
    real_runnable.answer = twin_runnable.answer = reply
    real_input, twin_input = copy.deepcopy(input_data), copy.deepcopy(input_data)
    real = outcome(lambda: ProtectChain(real_runnable).invoke(real_input, config, **kwargs))
    twin = outcome(lambda: PyProtectChain(twin_runnable, SOURCE).invoke(twin_input, config, **kwargs))
    common.check(real == twin and (not real[0] or type(real[1]) is type(twin[1])),
                 "invoke differs from its twin", input=input_data, reply=reply, real=real, twin=twin)
    common.check(real_runnable.seen == twin_runnable.seen, "the runnable received different calls",
                 input=input_data, real=real_runnable.seen, twin=twin_runnable.seen)
    common.check(real_input == twin_input and type(real_input) is type(twin_input),
                 "the caller's input changed differently", input=input_data, real=real_input,
                 twin=twin_input)
    common.reset_stdout()


def main():
    global SOURCE
    if ProtectChain is None:
        print("SKIP: zelq.integrations.langchain is not built", file=sys.stderr)
        return
    import zelq.integrations.langchain as lc
    from zelq.core.coordinator import GovernanceCoordinator

    coord = GovernanceCoordinator(timeout_ms=10_000)  # no timeouts: both sides must agree
    coord.register_input_guard(Guard())
    coord.register_output_shield(Shield())
    lc.guard = coord
    SOURCE = lc
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
