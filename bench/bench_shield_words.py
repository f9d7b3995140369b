"""The output shield's e-mail and assignment rules on their hand-written matchers (with the
assignments' pass trying its other rules only where their gates open) against the same
rules all on RE2, in one process (the native driver of bench_shield_numbers):
ShieldEngine::find over 1 MB of each shape of bench_shield that these rules read, best of
several alternating runs. The speed-up is RE2's time over the matchers'; the note gives
both in ms per MB (the whole scan, every pass)."""

from bench_shield_numbers import matchers_against_re2

SHAPES = ["a@b. repeated", "password=x repeated", "nested refused values (password=$)",
          "nested refused values (-u=a:$)", "nested refused values (?token=$)", "URL-ish runs",
          "spelled-out e-mails", "one long line of words", "random printable", "prose"]


def run(quick):
    return matchers_against_re2("shield words", SHAPES, quick, "words")
