"""The work of one pair, as a worker runs it: compare the two dumps, keep
what the report shows, and draw the failing signals when asked."""

from __future__ import annotations

import os
import socket
import time
from dataclasses import dataclass, field, replace
from typing import TYPE_CHECKING, Any, Literal, TypeAlias

import wavescan
from wavescan._internal.ends import compare_with_ends
from wavescan._internal.failures import attach, describe
from wavescan.farm.pairs import Pair
from wavescan._internal.mismatches import FailingSignal, failing_signals, first_mismatches
from wavescan.plot import MAX_PLOTS
from wavescan._internal.radix import Radix, ValueWriter
from wavescan._internal.verdict import judge

if TYPE_CHECKING:
    from wavescan import Comparison, Mismatch

__all__ = [
    "CompareOptions",
    "PlotOptions",
    "FailingSignal",
    "Picture",
    "PairResult",
    "compare_pair",
    "missing_result",
    "errored_result",
    "first_mismatches",
    "failing_signals",
]

# A union of one-value literals: mypy.stubtest finds no union at run time in a several-value Literal.
Status: TypeAlias = Literal["passed"] | Literal["failed"] | Literal["errored"] | Literal["missing"]

# How much of a failing comparison travels back from the worker: the earliest
# mismatches, and the earliest-failing signals with their counts.
FIRST_MISMATCHES = 10
SIGNALS_LISTED = 50


@dataclass(frozen=True)
class CompareOptions:
    """The options every pair is compared with: compare()'s own, strict
    (a signal declared on one side only, or dumps that end at different
    times, fail the pair), and the radix the report writes values in."""

    signals: tuple[str, ...] | None = None
    max_mismatches: int | None = None
    ignore_unknown: bool = False
    start: int | None = None
    end: int | None = None
    strict: bool = False
    radix: Radix = "dec"


@dataclass(frozen=True)
class PlotOptions:
    """Where a failing pair's pictures go, and how many signals it draws at most."""

    directory: str
    max_plots: int = MAX_PLOTS


@dataclass(frozen=True)
class Picture:
    """A picture of one failing signal around its first mismatch."""

    signal: str
    path: str


@dataclass(frozen=True)
class PairResult:
    """What the report keeps of one pair."""

    name: str
    status: Status
    golden: str | None
    new: str | None
    error: str | None = None
    seconds: float = 0.0
    host: str | None = None
    common_signals: int = 0
    signals_only_in_golden: int = 0
    signals_only_in_new: int = 0
    total_mismatches: int = 0
    signals_with_mismatches: int = 0
    first_mismatches: list[Mismatch] = field(default_factory=list)  # values in the options' radix
    failing_signals: list[FailingSignal] = field(default_factory=list)
    pictures: list[Picture] = field(default_factory=list)
    picture_error: str | None = None
    reasons: list[str] = field(default_factory=list)  # why a failed pair failed
    warnings: list[str] = field(default_factory=list)  # what a pass may hide
    golden_end: int | None = None  # each dump's last time; None past the window's end
    new_end: int | None = None
    ending: str | None = None  # "early" or "late": how the new dump ends against the golden one
    timescale: str | None = None  # the golden dump's

    @property
    def with_warnings(self) -> bool:
        """Tells whether the pair passed with warnings."""
        return self.status == "passed" and bool(self.warnings)

    @property
    def earliest(self) -> int | None:
        """Returns the time of the pair's first mismatch, or None without one."""
        return self.first_mismatches[0]["time"] if self.first_mismatches else None


def blame(golden: str, new: str, error: BaseException) -> str:
    """Returns the message of a comparison's failure, naming the dump it concerns."""
    attach(error, (golden, new))
    return describe(error)


def missing_result(pair: Pair) -> PairResult:
    """Returns the result of a pair one of whose trees lacks the dump, or
    holds several of its name (an error of the pair)."""
    if pair.conflict is not None:
        return errored_result(pair, pair.conflict)
    return PairResult(pair.name, "missing", pair.golden, pair.new, error=pair.missing_message)


def errored_result(pair: Pair, message: str, seconds: float = 0.0, host: str | None = None) -> PairResult:
    """Returns the result of a pair that could not be compared."""
    return PairResult(pair.name, "errored", pair.golden, pair.new, error=message, seconds=round(seconds, 3), host=host)


def mismatches_in_radix(mismatches: list[Mismatch], golden: str, new: str, radix: Radix) -> list[Mismatch]:
    """Returns the mismatches with their values in radix, each by its own dump's declaration."""
    if radix == "dec":
        return mismatches
    value1, value2 = ValueWriter(golden, radix), ValueWriter(new, radix)
    return [
        {**m, "value1": value1(m["signal"], m["value1"]), "value2": value2(m["signal"], m["value2"])}
        for m in mismatches
    ]


def summarize(
    pair: Pair,
    golden: str,
    new: str,
    comparison: Comparison,
    options: CompareOptions,
    ends: tuple[int | None, int | None],
    seconds: float,
    host: str | None,
) -> PairResult:
    """Returns what the report keeps of a comparison: its verdict, its figures and its first mismatches."""
    timescales = (wavescan._timescale(golden), wavescan._timescale(new))
    verdict = judge(
        comparison,
        signals=options.signals,
        ends=ends,
        labels=("golden", "new"),
        strict=options.strict,
        timescales=timescales,
    )
    mismatches = comparison["mismatches"]
    return PairResult(
        pair.name,
        "passed" if verdict.passed else "failed",
        golden,
        new,
        seconds=round(seconds, 3),
        host=host,
        common_signals=len(comparison["common_signals"]),
        signals_only_in_golden=len(comparison["signals_only_in_file1"]),
        signals_only_in_new=len(comparison["signals_only_in_file2"]),
        total_mismatches=comparison["total_mismatches"],
        signals_with_mismatches=comparison["signals_with_mismatches"],
        first_mismatches=mismatches_in_radix(first_mismatches(mismatches, FIRST_MISMATCHES), golden, new, options.radix),
        failing_signals=failing_signals(mismatches)[:SIGNALS_LISTED],
        reasons=list(verdict.reasons),
        warnings=list(verdict.warnings),
        golden_end=ends[0],
        new_end=ends[1],
        ending=verdict.ending,
        timescale=timescales[0],
    )


def picture_folder(directory: str, name: str) -> str:
    """Returns the folder of a pair's pictures: its relative path without .vcd, under directory."""
    return os.path.join(directory, *name.removesuffix(".vcd").split("/"))


def draw(result: PairResult, comparison: Comparison, plots: PlotOptions, radix: Radix) -> PairResult:
    """Returns result with the pictures of its earliest-failing signals."""
    from wavescan.plot import plot_comparison

    try:
        drawn = plot_comparison(
            comparison,
            picture_folder(plots.directory, result.name),
            labels=("golden", "new"),
            limit=plots.max_plots,
            radix=radix,
            ends=(result.golden_end, result.new_end),
        )
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:
        # The comparison stands without its pictures.
        return replace(result, picture_error=describe(error))
    return replace(result, pictures=[Picture(signal, path) for signal, path in drawn])


def compare_pair(pair: Pair, options: CompareOptions, plots: PlotOptions | None = None) -> PairResult:
    """Compares the two dumps of a pair and returns what the report keeps of it;
    a comparison that raises becomes an errored result, never an exception."""
    golden, new = pair.golden, pair.new
    if golden is None or new is None:
        return missing_result(pair)
    host = socket.gethostname()
    started = time.monotonic()
    keywords: dict[str, Any] = {
        "signals": list(options.signals) if options.signals is not None else None,
        "max_mismatches": options.max_mismatches,
        "ignore_unknown": options.ignore_unknown,
        "start": options.start,
        "end": options.end,
    }
    try:
        comparison, ends, _ = compare_with_ends(golden, new, **keywords)
        result = summarize(pair, golden, new, comparison, options, ends, time.monotonic() - started, host)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:
        # Anything a comparison raises, a broken invariant included, is this
        # pair's failure alone.
        return errored_result(pair, blame(golden, new, error), time.monotonic() - started, host)
    if plots is not None and comparison["mismatches"] and plots.max_plots > 0:
        result = draw(result, comparison, plots, options.radix)
        result = replace(result, seconds=round(time.monotonic() - started, 3))
    return result
