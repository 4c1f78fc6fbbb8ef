"""Timing diagrams of VCD dumps, drawn with matplotlib (the ``plot`` extra)
into PNG or SVG files: ``plot_signals`` draws signals over a time window;
``plot_comparison`` and ``plot_mismatches`` draw two dumps' values of failing
signals around their first mismatch, one above the other."""

from __future__ import annotations

import os
import re
from collections.abc import Sequence
from dataclasses import replace
from typing import TYPE_CHECKING

import wavescan
from wavescan.extras import require
from wavescan.plot.reading import read_window
from wavescan.plot.traces import common_kind, differing_spans, make_trace, real_range

if TYPE_CHECKING:
    from wavescan import Comparison, Mismatch

__all__ = ["plot_signals", "plot_comparison", "plot_mismatches", "CONTEXT_CHANGES", "MAX_PLOTS"]

# How many failing signals a comparison's pictures show by default.
MAX_PLOTS = 4

# A mismatch picture spans about this many changes of its signal on each side
# of the mismatch, as the signal changes on average over the golden dump.
CONTEXT_CHANGES = 12

VALUE_CHARS = 32


def plot_signals(
    path: str | os.PathLike[str], signals: Sequence[str], output: str | os.PathLike[str], *,
    start: int | None = None, end: int | None = None,
) -> None:
    """Draws the signals of a dump over [start, end] (the whole dump by
    default) into output, a .png or .svg file, one row each: 1-bit signals as
    high and low lines, vectors and strings as buses with their values written
    in, reals as steps."""
    require("matplotlib", "plot")
    from wavescan.plot import draw

    path, output = os.fspath(path), os.fspath(output)
    draw.output_format(output)
    look_back = 0 if start is None or end is None else end - start
    window = read_window(path, signals, start, end, look_back)
    traces = [
        make_trace(name, name, window.initial.get(name), window.changes[name], window.start, window.end)
        for name in dict.fromkeys(signals)
    ]
    draw.render(
        traces, window.start, window.end, output, title=os.path.basename(path), time_unit=wavescan._timescale(path)
    )


def short_value(value: str) -> str:
    """Returns a value's text cut to fit a title."""
    return value if len(value) <= VALUE_CHARS else value[: VALUE_CHARS - 1] + "…"


def file_name(number: int, signal: str) -> str:
    """Returns the picture file name of a signal: its number and its name with
    every character but letters, digits, '.', '_' and '-' turned into '_'."""
    return f"{number:02d}-{re.sub(r'[^A-Za-z0-9._-]', '_', signal)[:80]}.png"


def plot_mismatches(
    file1: str | os.PathLike[str],
    file2: str | os.PathLike[str],
    mismatches: Sequence[Mismatch],
    folder: str | os.PathLike[str],
    *,
    labels: tuple[str, str] = ("file1", "file2"),
) -> list[tuple[str, str]]:
    """Draws, for each mismatch (the first of its signal, as compare reports
    it), both dumps' values of its signal around its time, file1 above file2,
    into a PNG file in folder; returns each signal with its picture's path.
    The window spans about CONTEXT_CHANGES changes of the signal on each side,
    as often as it changes over file1."""
    require("matplotlib", "plot")
    from wavescan.plot import draw

    if not mismatches:
        return []
    file1, file2, folder = os.fspath(file1), os.fspath(file2), os.fspath(folder)
    names = list(dict.fromkeys(m["signal"] for m in mismatches))
    meta = wavescan.metadata(file1)
    first, last = meta["start_time"], meta["end_time"]
    span = max(last - first, 1)
    counts = wavescan.toggles(file1, names)
    unit = wavescan._timescale(file1)
    os.makedirs(folder, exist_ok=True)
    drawn: list[tuple[str, str]] = []
    for number, mismatch in enumerate(mismatches, 1):
        signal, time = mismatch["signal"], mismatch["time"]
        count = counts[signal]
        half = CONTEXT_CHANGES * span // count if count else span // 20
        half = max(half, 1)
        # The window stays inside the dump, or reaches just as far as the mismatch.
        start, end = max(time - half, min(first, time)), min(time + half, max(last, time + 1))
        traces = []
        for path, label in zip((file1, file2), labels):
            window = read_window(path, [signal], start, end, end - start)
            traces.append(make_trace(label, signal, window.initial.get(signal), window.changes[signal], start, end))
        # Both rows are drawn the same way: a bus on one side stays a bus on the other.
        kind = common_kind([trace.kind for trace in traces])
        # A real's two rows share one scale, so that a different value stands at a different height.
        ranges = [r for r in (real_range(trace.segments) for trace in traces) if r is not None]
        shared = (min(r[0] for r in ranges), max(r[1] for r in ranges)) if ranges and kind == "real" else None
        traces = [replace(trace, kind=kind, span=shared) for trace in traces]
        output = os.path.join(folder, file_name(number, signal))
        title = (
            f"{signal}: first mismatch at {time}: {labels[0]} {short_value(mismatch['value1'])}, "
            f"{labels[1]} {short_value(mismatch['value2'])}"
        )
        draw.render(
            traces,
            start,
            end,
            output,
            title=title,
            time_unit=unit,
            marker=draw.Marker(time, str(time)),
            spans=differing_spans(traces[0].segments, traces[1].segments),
        )
        drawn.append((signal, output))
    return drawn


def plot_comparison(
    comparison: Comparison,
    folder: str | os.PathLike[str],
    *,
    labels: tuple[str, str] = ("file1", "file2"),
    limit: int = MAX_PLOTS,
) -> list[tuple[str, str]]:
    """Draws the signals of a compare() result that failed earliest (at most
    limit of them) around their first mismatch, as plot_mismatches does;
    returns each signal with its picture's path."""
    firsts: dict[str, Mismatch] = {}
    for mismatch in comparison["mismatches"]:
        # A signal's mismatches come in time order: the first is the earliest.
        firsts.setdefault(mismatch["signal"], mismatch)
    chosen = sorted(firsts.values(), key=lambda m: m["time"])[: max(limit, 0)]
    return plot_mismatches(comparison["file1"], comparison["file2"], chosen, folder, labels=labels)
