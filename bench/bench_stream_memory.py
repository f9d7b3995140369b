"""The streaming shield's memory: what a stream keeps while a long response passes.

    python bench/bench_stream_memory.py [--mb 20]

Feeds --mb megabytes of lines (prose with a phone number and an SSN-shaped value) to a
stream of the default OutputShield and of one with the personal-data rules only, each in
a fresh process, and prints how far the process's peak resident memory grew, against the
text fed. A stream keeps a bounded tail of the text, so the growth stays near zero at any
size; one that kept the whole text would grow by about the text's size.
"""

import argparse
import json
import subprocess
import sys

CHILD = r"""
import json, resource, sys
from zelq.modules.shield import OutputShield
entities, mb = json.loads(sys.argv[1]), float(sys.argv[2])
shield = OutputShield(max_chars=None) if entities is None else OutputShield(entities=entities, max_chars=None)
line = "The office line is +44 20 7946 0958 and the form says 078-05-1120. " + "More words follow. " * 40 + "\n"
stream = shield.stream()
stream.feed(line)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
n = int(mb * 1e6 / len(line))
for _ in range(n):
    stream.feed(line)
stream.close()
print(json.dumps({"fed_kb": n * len(line) / 1024, "grew_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before}))
"""


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mb", type=float, default=20.0)
    args = ap.parse_args(argv)
    print("| shield | fed | peak memory grew | growth / fed |")
    print("| --- | --- | --- | --- |")
    for name, entities in (("default", None), ("personal data only", ["EMAIL", "PHONE", "US_SSN", "CREDIT_CARD", "IBAN", "IP_ADDRESS"])):
        out = subprocess.run([sys.executable, "-c", CHILD, json.dumps(entities), str(args.mb)],
                             check=True, capture_output=True, text=True).stdout
        r = json.loads(out)
        print(f"| {name} | {r['fed_kb'] / 1024:.1f} MB | {r['grew_kb'] / 1024:.1f} MB | {r['grew_kb'] / r['fed_kb']:.3f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
