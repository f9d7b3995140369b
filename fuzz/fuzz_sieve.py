"""Fuzz target: IntentSieve.scan on random Unicode against its plain Python twin.

Random text of any code points (surrogates included), with trigger phrases mixed
in under random case changes and at random places, scanned at a random threshold;
the result must be the same (the content object itself, or the refusal text).

    python fuzz/fuzz_sieve.py fuzz/corpus/sieve -max_total_time=60
"""

import sys

import atheris

import common

with atheris.instrument_imports():
    from twins.intent_sieve import TRIGGERS, PyIntentSieve

common.quiet()

IntentSieve = common.optional("zelq.modules.intent_sieve", "IntentSieve")

# Characters whose case mapping is unusual: longer lower case, Kelvin and Turkish
# dotted I (lower to ASCII), final sigma, title case digraphs, full-width letters.
ODD = "İKſßΣςǅﬁＡＣＴ\u0307\u0130\u212a\u1e9e\ud800\udfff\x00"
THRESHOLDS = [0.7, 0.9, 0.89, 1.0, 1.7, 1.7000000000000002, 0.1, 0.0, -1.0, 4.1, 2.5,
              float("nan"), float("inf")]


def mixed_case(fdp, s):
    return "".join(c.upper() if fdp.ConsumeBool() else c for c in s)


def content_from(fdp):
    parts = []
    for _ in range(fdp.ConsumeIntInRange(0, 6)):
        kind = fdp.ConsumeIntInRange(0, 5)
        if kind == 0:
            parts.append(mixed_case(fdp, TRIGGERS[fdp.ConsumeIntInRange(0, 4)]))
        elif kind == 1:
            parts.append(ODD[fdp.ConsumeIntInRange(0, len(ODD) - 1)])
        elif kind == 2:
            parts.append(fdp.ConsumeString(fdp.ConsumeIntInRange(0, 20)))
        else:
            parts.append(fdp.ConsumeUnicode(fdp.ConsumeIntInRange(0, 20)))
    if fdp.ConsumeIntInRange(0, 30) == 0:
        parts.append(" " * fdp.ConsumeIntInRange(0, 1 << 16) + mixed_case(fdp, "act as"))
    return "".join(parts)


def TestOneInput(data):
    fdp = atheris.FuzzedDataProvider(data)
    threshold = (THRESHOLDS[fdp.ConsumeIntInRange(0, len(THRESHOLDS) - 1)]
                 if fdp.ConsumeBool() else fdp.ConsumeFloat())
    content = content_from(fdp)
    metadata = None if fdp.ConsumeBool() else {"user": "u"}
    SIEVE.threshold = threshold
    TWIN.threshold = threshold
    got = SIEVE.scan(content, metadata)
    want = TWIN.scan(content, metadata)
    common.check(got is content if want is content else (type(got) is str and got == want),
                 "IntentSieve.scan differs from its twin", content=content, threshold=threshold,
                 got=got, want=want)


def main():
    global SIEVE, TWIN
    if IntentSieve is None:
        print("SKIP: zelq.modules.intent_sieve is not built", file=sys.stderr)
        return
    SIEVE = IntentSieve()
    SIEVE.enabled = True  # judge whatever mode the runtime gave
    TWIN = PyIntentSieve()
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
