"""The work of one pair, as a worker runs it: compare the two dumps, keep
what the report shows, and draw the failing signals when asked."""

from __future__ import annotations

import heapq
import os
import socket
import time
from collections.abc import Sequence
from dataclasses import dataclass, field, replace
from typing import TYPE_CHECKING, Any, Literal, TypeAlias

import wavescan
from wavescan.farm.pairs import Pair
from wavescan.plot import MAX_PLOTS

if TYPE_CHECKING:
    from wavescan import Comparison, Mismatch

# A union of one-value literals: mypy.stubtest finds no union at run time in a several-value Literal.
Status: TypeAlias = Literal["passed"] | Literal["failed"] | Literal["errored"] | Literal["missing"]

# How much of a failing comparison travels back from the worker: the earliest
# mismatches, and the earliest-failing signals with their counts.
FIRST_MISMATCHES = 10
SIGNALS_LISTED = 50


@dataclass(frozen=True)
class CompareOptions:
    """The options every pair is compared with, as compare() takes them."""

    signals: tuple[str, ...] | None = None
    max_mismatches: int | None = None
    ignore_unknown: bool = False
    start: int | None = None
    end: int | None = None


@dataclass(frozen=True)
class PlotOptions:
    """Where a failing pair's pictures go, and how many signals it draws at most."""

    directory: str
    max_plots: int = MAX_PLOTS


@dataclass(frozen=True)
class FailingSignal:
    """One signal with mismatches: when it first differs and how many mismatches it has."""

    signal: str
    first_time: int
    mismatches: int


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
    first_mismatches: list[Mismatch] = field(default_factory=list)
    failing_signals: list[FailingSignal] = field(default_factory=list)
    pictures: list[Picture] = field(default_factory=list)
    picture_error: str | None = None


def error_message(error: BaseException) -> str:
    """Returns the message of a failure, naming the file it concerns."""
    if isinstance(error, MemoryError):
        return "out of memory"
    filename = getattr(error, "filename", None)
    text = str(error) or type(error).__name__
    if filename is not None:
        return f"{os.fsdecode(filename)}: {text}"
    return text


def blame(golden: str, new: str, error: BaseException) -> str:
    """Returns the message of a comparison's failure, naming the dump it
    concerns. compare names a file it cannot open; for any other failure
    each dump is read alone, and the one that fails with the same message is
    named."""
    message = error_message(error)
    if getattr(error, "filename", None) is not None or isinstance(error, MemoryError):
        return message
    culprits = []
    for path in (golden, new):
        try:
            wavescan.metadata(path)
        except Exception as probe:
            if str(probe) == str(error):
                culprits.append(path)
    return f"{culprits[0]}: {message}" if len(culprits) == 1 else message


def missing_result(pair: Pair) -> PairResult:
    """Returns the result of a pair one of whose trees lacks the dump."""
    return PairResult(pair.name, "missing", pair.golden, pair.new, error=pair.missing_message)


def errored_result(pair: Pair, message: str, seconds: float = 0.0, host: str | None = None) -> PairResult:
    """Returns the result of a pair that could not be compared."""
    return PairResult(pair.name, "errored", pair.golden, pair.new, error=message, seconds=round(seconds, 3), host=host)


def first_mismatches(mismatches: Sequence[Mismatch], count: int) -> list[Mismatch]:
    """Returns the count earliest mismatches, in time order (ties in compare's order)."""
    earliest = heapq.nsmallest(count, enumerate(mismatches), key=lambda item: (item[1]["time"], item[0]))
    return [mismatch for _, mismatch in earliest]


def failing_signals(mismatches: Sequence[Mismatch]) -> list[FailingSignal]:
    """Returns each signal with mismatches, earliest first mismatch first."""
    first: dict[str, int] = {}
    counts: dict[str, int] = {}
    for mismatch in mismatches:
        name = mismatch["signal"]
        # compare lists a signal's mismatches in time order: the first is the earliest.
        first.setdefault(name, mismatch["time"])
        counts[name] = counts.get(name, 0) + 1
    signals = [FailingSignal(name, first[name], counts[name]) for name in first]
    signals.sort(key=lambda s: s.first_time)
    return signals


def summarize(pair: Pair, comparison: Comparison, seconds: float, host: str | None) -> PairResult:
    """Returns what the report keeps of a comparison: its figures and its first mismatches."""
    mismatches = comparison["mismatches"]
    return PairResult(
        pair.name,
        "passed" if comparison["passed"] else "failed",
        pair.golden,
        pair.new,
        seconds=round(seconds, 3),
        host=host,
        common_signals=len(comparison["common_signals"]),
        signals_only_in_golden=len(comparison["signals_only_in_file1"]),
        signals_only_in_new=len(comparison["signals_only_in_file2"]),
        total_mismatches=comparison["total_mismatches"],
        signals_with_mismatches=comparison["signals_with_mismatches"],
        first_mismatches=first_mismatches(mismatches, FIRST_MISMATCHES),
        failing_signals=failing_signals(mismatches)[:SIGNALS_LISTED],
    )


def picture_folder(directory: str, name: str) -> str:
    """Returns the folder of a pair's pictures: its relative path without .vcd, under directory."""
    return os.path.join(directory, *name.removesuffix(".vcd").split("/"))


def draw(result: PairResult, comparison: Comparison, plots: PlotOptions) -> PairResult:
    """Returns result with the pictures of its earliest-failing signals."""
    from wavescan.plot import plot_comparison

    try:
        drawn = plot_comparison(
            comparison, picture_folder(plots.directory, result.name), labels=("golden", "new"), limit=plots.max_plots
        )
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:
        # The comparison stands without its pictures.
        return replace(result, picture_error=error_message(error))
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
        comparison = wavescan.compare(golden, new, **keywords)
    except (KeyboardInterrupt, SystemExit):
        raise
    except BaseException as error:
        # Anything a comparison raises, a broken invariant included, is this
        # pair's failure alone.
        return errored_result(pair, blame(golden, new, error), time.monotonic() - started, host)
    result = summarize(pair, comparison, time.monotonic() - started, host)
    if plots is not None and result.status == "failed" and plots.max_plots > 0:
        result = draw(result, comparison, plots)
        result = replace(result, seconds=round(time.monotonic() - started, 3))
    return result
