"""Timing diagrams of VCD dumps, drawn with matplotlib (the ``plot`` extra)
into PNG or SVG files: ``plot_signals`` draws signals over a time window;
``plot_comparison`` and ``plot_mismatches`` draw two dumps' values of failing
signals around their first mismatch, one above the other."""

from __future__ import annotations

import os
import re
from collections.abc import Sequence
from dataclasses import replace
from functools import partial
from typing import TYPE_CHECKING

import wavescan
from wavescan._internal.ends import dump_end
from wavescan._internal.extras import require
from wavescan.plot.reading import declarations, read_window
from wavescan.plot.times import time_unit
from wavescan.plot.traces import Trace, common_kind, differing_spans, make_trace, real_range, written_in
from wavescan._internal.radix import Radix, ValueWriter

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
    start: int | None = None, end: int | None = None, radix: Radix = "dec",
) -> None:
    """Draws the signals of a dump over [start, end] (the whole dump by
    default) into output, a .png or .svg file, one row each: 1-bit signals as
    high and low lines, vectors and strings as buses with their values written
    in (vectors in radix), reals as steps. Where end lies past the dump's
    end, nothing is drawn past it but a mark of the end; the whole dump is
    drawn with a little room after its end, where its last values show."""
    require("matplotlib", "plot")
    from wavescan.plot import draw

    path, output = os.fspath(path), os.fspath(output)
    draw.output_format(output)
    window = read_window(path, signals, start, end)
    last = dump_end(path)
    high = window.end
    if end is None:
        # The whole dump, to its end and a little room where its last values show.
        high = max(high, last + max((last - window.start) // 50, 1))
    # A window asked to run past the dump's end shows where it ends.
    ended = last if end is not None else None
    value = ValueWriter(path, radix)
    declared = declarations(path, signals)
    traces = []
    for name in dict.fromkeys(signals):
        trace = make_trace(
            name, name, window.initial.get(name), window.changes[name], window.start, high, ended, declared.get(name)
        )
        traces.append(written_in(trace, partial(value, name)))
    draw.render(traces, window.start, high, output, title=os.path.basename(path), timescale=wavescan._timescale(path))


def short_value(value: str, numeric: bool) -> str:
    """Returns a value's text cut to fit a title; a number keeps its low digits."""
    if len(value) <= VALUE_CHARS:
        return value
    return "…" + value[-(VALUE_CHARS - 1) :] if numeric else value[: VALUE_CHARS - 1] + "…"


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
    radix: Radix = "dec",
    ends: tuple[int | None, int | None] | None = None,
) -> list[tuple[str, str]]:
    """Draws, for each mismatch (the first of its signal, as compare reports
    it), both dumps' values of its signal around its time, file1 above file2,
    into a PNG file in folder; returns each signal with its picture's path.
    The window spans about CONTEXT_CHANGES changes of the signal on each side,
    as often as it changes over file1. Vectors are written in radix. ends
    are the dumps' last times as dump_ends gives them (None for a dump that
    goes on past the comparison's window); file2's is read when not given.
    A dump that ends inside the window is drawn up to its end, and the end
    marked."""
    require("matplotlib", "plot")
    from wavescan.plot import draw

    if not mismatches:
        return []
    file1, file2, folder = os.fspath(file1), os.fspath(file2), os.fspath(folder)
    names = list(dict.fromkeys(m["signal"] for m in mismatches))
    meta = wavescan.metadata(file1)
    first, last = meta["start_time"], meta["end_time"]
    dump_ends = (last, ends[1] if ends is not None else dump_end(file2))
    span = max(last - first, 1)
    counts = wavescan.toggles(file1, names)
    timescale = wavescan._timescale(file1)
    writers = (ValueWriter(file1, radix), ValueWriter(file2, radix))
    declared = (declarations(file1, names), declarations(file2, names))
    os.makedirs(folder, exist_ok=True)
    drawn: list[tuple[str, str]] = []
    for number, mismatch in enumerate(mismatches, 1):
        signal, time = mismatch["signal"], mismatch["time"]
        count = counts[signal]
        half = CONTEXT_CHANGES * span // count if count else span // 20
        half = max(half, 1)
        # The window stays inside the first dump, or reaches just as far as the mismatch.
        start, end = max(time - half, min(first, time)), min(time + half, max(last, time + 1))
        traces: list[Trace] = []
        for path, label, ended, declared_in in zip((file1, file2), labels, dump_ends, declared):
            window = read_window(path, [signal], start, end)
            traces.append(
                make_trace(
                    label, signal, window.initial.get(signal), window.changes[signal], start, end, ended,
                    declared_in.get(signal),
                )
            )
        # Both rows are drawn the same way: a bus on one side stays a bus on the other.
        kind = common_kind([trace.kind for trace in traces])
        # A real's two rows share one scale, so that a different value stands at a different height.
        ranges = [r for r in (real_range(trace.segments) for trace in traces) if r is not None]
        shared = (min(r[0] for r in ranges), max(r[1] for r in ranges)) if ranges and kind == "real" else None
        numeric = all(trace.numeric for trace in traces)
        traces = [replace(trace, kind=kind, span=shared, numeric=numeric) for trace in traces]
        spans = differing_spans(traces[0].segments, traces[1].segments)
        traces = [written_in(trace, partial(write, signal)) for trace, write in zip(traces, writers)]
        value1, value2 = writers[0](signal, mismatch["value1"]), writers[1](signal, mismatch["value2"])
        output = os.path.join(folder, file_name(number, signal))
        unit = time_unit(timescale, end)
        title = (
            f"{signal}: first mismatch at {unit.text(time)}: {labels[0]} {short_value(value1, numeric)}, "
            f"{labels[1]} {short_value(value2, numeric)}"
        )
        draw.render(
            traces,
            start,
            end,
            output,
            title=title,
            timescale=timescale,
            marker=draw.Marker(time, unit.text(time)),
            spans=spans,
        )
        drawn.append((signal, output))
    return drawn


def plot_comparison(
    comparison: Comparison,
    folder: str | os.PathLike[str],
    *,
    labels: tuple[str, str] = ("file1", "file2"),
    limit: int = MAX_PLOTS,
    radix: Radix = "dec",
    ends: tuple[int | None, int | None] | None = None,
) -> list[tuple[str, str]]:
    """Draws the signals of a compare() result that failed earliest (at most
    limit of them) around their first mismatch, as plot_mismatches does;
    returns each signal with its picture's path."""
    firsts: dict[str, Mismatch] = {}
    for mismatch in comparison["mismatches"]:
        # A signal's mismatches come in time order: the first is the earliest.
        firsts.setdefault(mismatch["signal"], mismatch)
    chosen = sorted(firsts.values(), key=lambda m: m["time"])[: max(limit, 0)]
    return plot_mismatches(
        comparison["file1"], comparison["file2"], chosen, folder, labels=labels, radix=radix, ends=ends
    )
