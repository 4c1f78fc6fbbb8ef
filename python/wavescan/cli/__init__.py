"""The wavescan command line: one subcommand per function of the module.

A subcommand is a ``Command`` (wavescan.cli.command); to add one, define it in
a module of this package and list it in ``COMMANDS`` below.
"""

from __future__ import annotations

import argparse
import io
import os
import sys
import textwrap
from collections.abc import Sequence

import wavescan
from wavescan.cli import farm, plot, queries
from wavescan.cli.command import BROKEN_PIPE, ERROR, INTERRUPTED, Command, Console, UsageError
from wavescan._internal.extras import MissingExtra
from wavescan._internal.failures import describe
from wavescan.farm.pairs import FarmError

COMMANDS: tuple[Command, ...] = (*queries.COMMANDS, plot.PLOT, farm.FARM)

HELP_WIDTH = 79

EPILOG = """\
exit status:
  0    success
  1    compare found mismatches, find found nothing, or farm had a pair that
       did not pass
  2    an error (its message goes to the error stream), a bad command line, or a
       farm that cannot run
  130  interrupted (Ctrl-C)
  141  the reader of the output went away (as in | head)

Run 'wavescan COMMAND --help' for the options of a command and an example."""

# What a command may raise for a file or a request it cannot serve: the
# module's errors (RuntimeError, and OSError kinds for files that cannot be
# opened), a NUL byte in a path (ValueError), memory running out, a farm
# that cannot run, and an optional part whose package is missing.
FAILURES = (RuntimeError, OSError, ValueError, MemoryError, FarmError, MissingExtra)


def help_formatter(prog: str) -> argparse.HelpFormatter:
    """Returns the formatter of every help text: argparse's own usage line,
    descriptions and examples kept as written, HELP_WIDTH columns wide
    whatever the terminal."""
    return argparse.RawDescriptionHelpFormatter(prog, width=HELP_WIDTH)


def build_parser() -> argparse.ArgumentParser:
    """Returns the parser of the whole command line, one subparser a command."""
    parser = argparse.ArgumentParser(
        prog="wavescan",
        description="Answer questions about VCD waveform files, streaming them without loading them.",
        epilog=EPILOG,
        formatter_class=help_formatter,
    )
    parser.add_argument("--version", action="version", version=f"wavescan {wavescan.__version__}")
    subparsers = parser.add_subparsers(title="commands", metavar="COMMAND", required=True)
    for command in COMMANDS:
        sub = subparsers.add_parser(
            command.name,
            help=command.summary,
            description=textwrap.fill(command.description, HELP_WIDTH),
            epilog=f"example:\n  {command.example}",
            formatter_class=help_formatter,
        )
        command.add_arguments(sub)
        sub.set_defaults(command=command, parser=sub)
    return parser


def silence_stdout() -> None:
    """Points the standard output at the null device, so that the flush at
    exit neither fails again on a pipe whose reader went away nor waits for
    a reader that does not read."""
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, sys.stdout.fileno())
    os.close(null)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line with argv (sys.argv[1:] when None) and returns
    the exit status."""
    if isinstance(sys.stdout, io.TextIOWrapper):
        # File names that are not valid UTF-8 are printed as the bytes they are.
        sys.stdout.reconfigure(errors="surrogateescape")
    console = Console(out=sys.stdout, err=sys.stderr)
    try:
        args = build_parser().parse_args(argv)
        command: Command = args.command
        try:
            status = command.run(args, console)
        except UsageError as error:
            args.parser.error(str(error))
        console.out.flush()
        return status
    except KeyboardInterrupt:
        # What is left of the output is dropped: flushing it at exit could
        # block on a pipe nobody reads.
        silence_stdout()
        return INTERRUPTED
    except BrokenPipeError:
        silence_stdout()
        return BROKEN_PIPE
    except FAILURES as error:
        console.err.write(f"wavescan: error: {describe(error)}\n")
        return ERROR
