"""The streaming output shield: work per chunk, against re-screening the text so far.

    python bench/bench_stream.py [--mb 1] [--chunk 16]

Feeds a response of --mb megabytes (prose with an e-mail address, a key and a card
every few hundred bytes) to OutputShield.stream() in chunks of --chunk characters and
times the feeds near the start and near the end of the text: equal times mean the work
per chunk follows the chunk, not the text so far. The baseline is what a caller without
a streaming shield must do to never let a split secret through: screen the whole text
received so far at every chunk (timed at the same two places, on fewer chunks). The last
row compares the stream's total with one scan of the whole text.
"""

import argparse
import time

from zelq.modules.shield import OutputShield

PARAGRAPH = (
    "Thanks for your patience while we looked into the account. The billing contact on file is "
    "jane.doe@example.com, and the deploy key AKIAZ7QW3RTY5UIO2PLM was rotated last week. "
    "The card ending in the number 4111 1111 1111 1111 stays on the account until renewal. "
    "Nothing else in the history looks unusual, and the next invoice goes out on the first.\n"
)


def per_chunk(feed, chunks):
    start = time.perf_counter()
    for c in chunks:
        feed(c)
    return (time.perf_counter() - start) / len(chunks)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=float, default=1.0)
    parser.add_argument("--chunk", type=int, default=16)
    args = parser.parse_args(argv)
    shield = OutputShield(max_chars=None)  # the whole-text row compares with a real scan
    text = PARAGRAPH * int(args.mb * 1e6 / len(PARAGRAPH))
    n = args.chunk
    chunks = [text[i:i + n] for i in range(0, len(text), n)]
    window = max(1, 10_000 // n)  # 10 KB of chunks

    warm = shield.stream()  # RE2 builds its automaton lazily: warm it first
    for c in chunks[:4 * window]:
        warm.feed(c)
    warm.close()
    stream = shield.stream()
    early = per_chunk(stream.feed, chunks[:window])
    for c in chunks[window:-window]:
        stream.feed(c)
    late = per_chunk(stream.feed, chunks[-window:])
    stream.close()

    # The baseline re-screens everything so far: a few chunks at each place suffice.
    sample = 20
    so_far = [""]

    def rescreen(c):
        so_far[0] += c
        shield.scan(so_far[0])

    so_far[0] = "".join(chunks[:window])
    naive_early = per_chunk(rescreen, chunks[window:window + sample])
    so_far[0] = "".join(chunks[:-sample])
    naive_late = per_chunk(rescreen, chunks[-sample:])

    start = time.perf_counter()
    s = shield.stream()
    for c in chunks:
        s.feed(c)
    s.close()
    total = time.perf_counter() - start
    start = time.perf_counter()
    shield.scan(text)
    whole = time.perf_counter() - start

    def us(x):
        return f"{x * 1e6:.2f} us"

    size = f"{len(text) / 1e6:.1f} MB"
    print(f"{size} in chunks of {n} characters")
    print("| case                                  | stream     | baseline (re-screen so far) | speed-up |")
    print("|---------------------------------------|------------|-----------------------------|----------|")
    print(f"| per chunk, first 10 KB                | {us(early):>10} | {us(naive_early):>27} | {naive_early / early:>7.1f}x |")
    print(f"| per chunk, last 10 KB of {size:<12} | {us(late):>10} | {us(naive_late):>27} | {naive_late / late:>7.1f}x |")
    print(f"| per chunk, last / first               | {late / early:>9.2f}x | {naive_late / naive_early:>26.1f}x |          |")
    print(f"| whole text: stream total / one scan   | {total / whole:>9.2f}x | {'':>27} |          |")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
