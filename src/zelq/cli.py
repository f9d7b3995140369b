"""The ``zelq`` command: screen a text, run the demo, summarise an audit log.

    zelq scan [TEXT] [--file PATH] [--output] [--audit-mode] [--timeout-ms N] [--semantic] [--json]
    zelq demo [--plain] [--audit-log FILE]
    zelq report AUDIT.jsonl [--html FILE] [--json] [--hours N] [--top N]

Exit codes: 0 the text passed (or the command did its job), 1 the text was changed
or refused (or the demo saw something it did not expect), 2 a usage error or an
input that cannot be read.
"""

import argparse
import contextlib
import io
import json
import os
import sys
from collections.abc import Sequence
from typing import NoReturn

from zelq.core.coordinator import GovernanceCoordinator

# capture_audit and format_event live with the logger; they stay importable from here.
from zelq.utils.logger import capture_audit, format_event

__all__ = ["UsageError", "capture_audit", "format_event", "main"]

EXIT_PASS = 0
EXIT_CHANGED = 1
EXIT_USAGE = 2

# The semantic guard's refusal is a fixed text; the heuristic guard's is its refusal_message.
SEMANTIC_REFUSAL = "[BLOCKED_BY_AI] Request unsafe."


class UsageError(Exception):
    """A problem with the command line or its input; the message says what to do."""


# --- argument parsing -----------------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    """argparse with errors that point at the command's --help."""

    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message}\nRun '{self.prog} --help' to see the options.\n")


def _positive_int(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a whole number of milliseconds, got {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1 millisecond, got {value}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="zelq",
        description="Screen prompts and responses with zelq's shared guard, run the demo, "
        "or summarise an audit log.",
        epilog="Exit codes: 0 pass, 1 changed or refused, 2 usage error or unreadable input.",
    )
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    parser.set_defaults(subparsers=sub.choices)

    scan = sub.add_parser(
        "scan",
        help="screen a text through the shared guard",
        description="Screen TEXT, a file or standard input through the shared guard (zelq.guard) "
        "as a prompt, or as a response with --output. Prints the screened text on standard "
        "output and the audit events this call wrote on standard error (with --json, both as "
        "JSON lines on standard output).",
        epilog="Exit codes: 0 the text passed unchanged, 1 it was changed or refused, "
        "2 usage error or unreadable input. Example: zelq scan --file prompt.txt || echo flagged",
    )
    scan.add_argument("text", nargs="?", metavar="TEXT", help="the text to screen (default: --file or standard input)")
    scan.add_argument("-f", "--file", metavar="PATH", help="read the text from PATH (UTF-8); '-' reads standard input")
    scan.add_argument("--output", action="store_true", help="screen as a model response (output shield) instead of a prompt")
    scan.add_argument("--audit-mode", action="store_true", help="record detections without changing the text")
    scan.add_argument("--timeout-ms", type=_positive_int, metavar="N", help="time limit per module in milliseconds (default: the shared guard's, 50)")
    scan.add_argument("--semantic", action="store_true", help="also run the semantic guard (IntentSieve) on the prompt")
    scan.add_argument("--json", action="store_true", help="print a JSON line with the verdict and screened text, then the audit events as JSON lines")
    scan.set_defaults(handler=_cmd_scan)

    demo = sub.add_parser(
        "demo",
        help="run a scripted conversation through a protected fake LLM",
        description="Run a short scripted conversation through a fake LLM wrapped in ProtectChain: "
        "a clean prompt, a prompt injection, invisible characters, PII and a secret in a response, "
        "a hanging module and audit mode, each with the audit events it wrote. Offline.",
    )
    demo.add_argument("--plain", action="store_true", help="use a plain Python function as the LLM even when langchain_core is installed")
    demo.add_argument("--audit-log", metavar="FILE", help="also append the demo's audit events to FILE (JSON lines), ready for 'zelq report FILE'")
    demo.set_defaults(handler=_cmd_demo)

    report = sub.add_parser(
        "report",
        help="summarise a JSON-lines audit log",
        description="Summarise an audit log written by zelq.utils.logger.add_audit_file: events by "
        "stage and outcome, per hour, timeouts and module errors, the most common error texts. "
        "Malformed lines are counted and skipped. The file is read as a stream, so logs of any "
        "length fit in memory.",
    )
    report.add_argument("log", metavar="AUDIT.jsonl", help="the audit log ('-' reads standard input)")
    report.add_argument("--html", metavar="FILE", help="also write a self-contained HTML page with a chart of events over time")
    report.add_argument("--json", action="store_true", help="print the summary as one JSON object instead of tables")
    report.add_argument("--hours", type=int, default=48, metavar="N", help="show at most the N latest hours in the table (default 48; 0 for all)")
    report.add_argument("--top", type=int, default=10, metavar="N", help="show the N most common error texts (default 10)")
    report.set_defaults(handler=_cmd_report)
    return parser


# --- zelq scan ------------------------------------------------------------------------


def _decode(data: bytes, where: str) -> str:
    try:
        # A leading byte-order mark is an encoding signature, not part of the text.
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as exc:
        raise UsageError(
            f"{where} is not UTF-8 text (byte 0x{data[exc.start]:02x} at offset {exc.start}); "
            "convert it to UTF-8 first, for example with iconv"
        ) from None


def _read_scan_input(args: argparse.Namespace) -> str:
    if args.text is not None and args.file is not None:
        raise UsageError("give either TEXT or --file, not both")
    if args.text is not None:
        try:
            args.text.encode("utf-8")
        except UnicodeEncodeError:
            raise UsageError("TEXT is not valid UTF-8; pass the text in a UTF-8 file with --file") from None
        text: str = args.text
        return text
    if args.file is not None and args.file != "-":
        try:
            with open(args.file, "rb") as fh:
                data = fh.read()
        except OSError as exc:
            reason = exc.strerror or str(exc)
            raise UsageError(f"cannot read {args.file!r}: {reason}; check the path and its permissions") from None
        return _decode(data, repr(args.file))
    stdin = sys.stdin
    if stdin is None or (args.file is None and stdin.isatty()):
        raise UsageError("nothing to scan: give TEXT, --file PATH, or pipe the text into standard input")
    buffer = getattr(stdin, "buffer", None)
    data = buffer.read() if buffer is not None else stdin.read().encode("utf-8", "surrogateescape")
    return _decode(data, "standard input")


def _verdict(text: str, result: str | None, refusals: Sequence[str | None]) -> str:
    if result is None:
        return "refused"
    if result == text:
        return "pass"
    if any(r and result == r for r in refusals):
        return "refused"
    return "changed"


_VERDICT_WORDS = {
    "pass": "pass: the text passed unchanged",
    "changed": "changed: the screened text differs from the input",
    "refused": "refused: the guard refused the text",
}


def _scan_coordinator(args: argparse.Namespace) -> GovernanceCoordinator:
    """A coordinator of this call's own with the shared guard's modules and settings,
    changed as the options ask; the shared guard itself is left alone, so other
    threads of a process that calls main() keep their protection meanwhile."""
    import zelq

    shared = zelq.guard
    guard = GovernanceCoordinator()
    guard.timeout_seconds = args.timeout_ms / 1000.0 if args.timeout_ms is not None else shared.timeout_seconds
    guard.audit_mode = True if args.audit_mode else shared.audit_mode
    guard.register_input_guard(shared.input_guard)
    guard.register_output_shield(shared.output_shield)
    if args.semantic:
        from zelq.modules.intent_sieve import IntentSieve

        guard.register_intent_sieve(IntentSieve())
    else:
        guard.register_intent_sieve(shared.intent_sieve)
    return guard


def _cmd_scan(args: argparse.Namespace) -> int:
    if args.semantic and args.output:
        raise UsageError("--semantic screens prompts; it cannot be used with --output")
    text = _read_scan_input(args)

    guard = _scan_coordinator(args)
    stray = io.StringIO()
    # The coordinator prints its critical-failure line on standard output; keep it
    # out of the screened text and show it on standard error instead.
    with capture_audit() as events, contextlib.redirect_stdout(stray):
        if args.output:
            result = guard.process_output(text)
        else:
            result = guard.process_input(text)

    refusals = [getattr(guard.input_guard, "refusal_message", None), SEMANTIC_REFUSAL] if not args.output else []
    verdict = _verdict(text, result, refusals)
    out = sys.stdout
    if args.json:
        head = {"verdict": verdict, "pipeline": "output" if args.output else "input", "screened": result}
        out.write(json.dumps(head, ensure_ascii=False) + "\n")
        for line in events:
            out.write(line + "\n")
        out.flush()
    else:
        if result:
            out.write(result if result.endswith("\n") else result + "\n")
        out.flush()
        err = sys.stderr
        for line in events:
            err.write(format_event(line) + "\n")
        err.write(_VERDICT_WORDS[verdict] + "\n")
        err.flush()
    if stray.getvalue():
        sys.stderr.write(stray.getvalue())
    return EXIT_PASS if verdict == "pass" else EXIT_CHANGED


# --- zelq demo / zelq report (their modules do the work) --------------------------------


def _cmd_demo(args: argparse.Namespace) -> int:
    from zelq import demo

    return demo.run(plain=args.plain, audit_log=args.audit_log)


def _cmd_report(args: argparse.Namespace) -> int:
    from zelq import report

    if args.hours < 0 or args.top < 0:
        raise UsageError("--hours and --top take a number of 0 or more")
    return report.run(args.log, html_path=args.html, as_json=args.json, hours=args.hours, top=args.top)


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args, extra = parser.parse_known_args(argv)
    if extra:
        # Report a stray option against the subcommand, whose --help lists the right ones.
        owner = args.subparsers.get(args.command, parser) if args.command else parser
        hint = "" if extra[0].startswith("-") else " (put TEXT in quotes if it has spaces)"
        owner.error("unrecognized arguments: " + " ".join(extra) + hint)
    if not getattr(args, "handler", None):
        parser.print_help(sys.stderr)
        sys.stderr.write("\nzelq: error: choose a command, for example 'zelq demo'\n")
        return EXIT_USAGE
    try:
        code: int = args.handler(args)
        return code
    except UsageError as exc:
        sys.stderr.write(f"zelq {args.command}: error: {exc}\n")
        return EXIT_USAGE
    except KeyboardInterrupt:
        sys.stderr.write("\nzelq: interrupted\n")
        return 130
    except BrokenPipeError:
        # The reader went away (for example `zelq report log | head`); stay quiet.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_CHANGED
