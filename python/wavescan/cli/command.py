"""What every subcommand of the command line is made of, and the exit statuses."""

from __future__ import annotations

import argparse
from collections.abc import Callable
from dataclasses import dataclass
from typing import TextIO

from wavescan.plot import MAX_PLOTS
from wavescan._internal.radix import RADIXES

# Exit statuses.
SUCCESS = 0
NEGATIVE = 1  # compare found mismatches, find found nothing
ERROR = 2
INTERRUPTED = 130  # 128 + SIGINT, as shells report a Ctrl-C
BROKEN_PIPE = 141  # 128 + SIGPIPE, as shells report a reader that went away

LARGEST_TIME = 2**64 - 1


@dataclass(frozen=True)
class Console:
    """Where a command writes: its output, and warnings for people."""

    out: TextIO
    err: TextIO

    def warn(self, message: str) -> None:
        """Writes one warning line to the error stream."""
        print(f"wavescan: warning: {message}", file=self.err)


class UsageError(Exception):
    """A command line that argparse accepts but that asks for what cannot be
    done; it is reported with the command's usage, as argparse's own errors are."""


@dataclass(frozen=True)
class Command:
    """One subcommand: its name and help texts, the arguments it takes, and
    what it runs. ``run`` returns the exit status; a failure it does not
    handle is raised and reported by the command line."""

    name: str
    summary: str  # one line in the list of commands
    description: str  # the first paragraph of its --help
    example: str  # a command line shown at the end of its --help
    add_arguments: Callable[[argparse.ArgumentParser], None]
    run: Callable[[argparse.Namespace, Console], int]


def whole_number(text: str) -> int:
    """Reads an option's value: a whole number from 0 to 2**64 - 1."""
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if not 0 <= value <= LARGEST_TIME:
        raise argparse.ArgumentTypeError(f"not between 0 and {LARGEST_TIME}: {text}")
    return value


def positive_number(text: str) -> int:
    """Reads an option's value: a whole number from 1 to 2**64 - 1."""
    value = whole_number(text)
    if value == 0:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def add_window(parser: argparse.ArgumentParser) -> None:
    """Adds --start and --end, the inclusive time window."""
    parser.add_argument("--start", type=whole_number, metavar="TIME", help="first time of the window (inclusive)")
    parser.add_argument("--end", type=whole_number, metavar="TIME", help="last time of the window (inclusive)")


def add_signals(parser: argparse.ArgumentParser, required: bool, help: str) -> None:
    """Adds --signals, one or more full signal names; it may be repeated."""
    parser.add_argument(
        "--signals", nargs="+", action="extend", required=required, metavar="NAME", default=None, help=help
    )


def add_compare_options(parser: argparse.ArgumentParser) -> None:
    """Adds the options of compare: --signals, --max-mismatches, --ignore-unknown,
    the window and --strict."""
    add_signals(parser, required=False, help="compare only these of the signals both files declare")
    parser.add_argument(
        "--max-mismatches", type=whole_number, metavar="N", help="report at most N mismatches per signal"
    )
    parser.add_argument(
        "--ignore-unknown", action="store_true", help="an x or z value on either side is never a mismatch"
    )
    add_window(parser)
    parser.add_argument(
        "--strict",
        action="store_true",
        help="also fail when a signal is declared by one file only, or when the files end at different times",
    )


def add_plots(parser: argparse.ArgumentParser) -> None:
    """Adds --plots and --max-plots: pictures of the failing signals around their first mismatch."""
    parser.add_argument(
        "--plots",
        metavar="DIR",
        help="draw the signals that fail earliest around their first mismatch, both files one above "
        "the other, into PNG files in DIR (needs matplotlib)",
    )
    parser.add_argument(
        "--max-plots",
        type=whole_number,
        default=MAX_PLOTS,
        metavar="N",
        help=f"draw at most N signals a pair (default {MAX_PLOTS})",
    )


def add_radix(parser: argparse.ArgumentParser) -> None:
    """Adds --radix: how the values of vectors are written."""
    parser.add_argument(
        "--radix",
        choices=RADIXES,
        default="dec",
        help="write the values of vectors in decimal, hexadecimal or binary, the last two padded to the "
        "declared width; x and z show digit by digit in binary, and as the hex digit of four bits any of "
        "which is x or z (default dec)",
    )


def check_radix_not_json(args: argparse.Namespace) -> None:
    """Raises UsageError when --radix is asked for with --json, whose output is the function's result."""
    if args.json and args.radix != "dec":
        raise UsageError("argument --radix: not allowed with argument --json, which prints the function's result")


def add_json(parser: argparse.ArgumentParser) -> None:
    """Adds --json: the function's result as one JSON document."""
    parser.add_argument("--json", action="store_true", help="print the result as JSON, for programs")
