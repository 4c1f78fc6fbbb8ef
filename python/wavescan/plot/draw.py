"""Draws traces as a timing diagram into a PNG or SVG file with matplotlib,
without a display."""

from __future__ import annotations

import math
import os
from collections.abc import Sequence
from dataclasses import dataclass

from matplotlib import rc_context
from matplotlib.axes import Axes
from matplotlib.collections import LineCollection, PolyCollection
from matplotlib.figure import Figure
from wavescan.plot.times import tick_times, time_unit
from wavescan.plot.traces import DenseRun, Piece, Segment, Trace, clipped, fit_text, is_number, pieces_of, real_range

FORMATS = (".png", ".svg")

DPI = 100
WIDTH_INCHES = 12.0
ROW_INCHES = 0.55
FONT_SIZE = 8.0
# DejaVu Sans Mono, which matplotlib ships, advances 0.602 em a character:
# the width of a value text is known before it is drawn.
FONT = "DejaVu Sans Mono"
CHAR_PX = 0.602 * FONT_SIZE * DPI / 72
TEXT_PADDING_PX = 6.0
# Segments narrower than this many pixels are drawn in dense runs: a bus
# value needs room for a few characters, a level only for its edges.
MIN_BUS_PX = 12.0
MIN_LEVEL_PX = 4.0
LABEL_CHARS = 40

LINE = "#1a7f37"
BUS_EDGE = "#1f4e8c"
BUS_FILL = "#e7eef8"
X_COLOUR = "#d1242f"
Z_COLOUR = "#bf8700"
UNSEEN = "#b0b0b0"
DENSE = "#8c959f"
MARK = "#d1242f"
ENDED = "#57606a"

LOW, HIGH = 0.2, 0.8  # a row's signal band, the row being [0, 1] above its base


@dataclass(frozen=True)
class Marker:
    """A time singled out on the diagram, with its label."""

    time: int
    label: str


def output_format(path: str) -> str:
    """Returns the image format a file name asks for: png or svg."""
    suffix = os.path.splitext(path)[1].lower()
    if suffix not in FORMATS:
        raise ValueError(f"{path}: the picture's name must end with .png or .svg")
    return suffix[1:]


def short_label(label: str) -> str:
    """Returns a row label that fits the margin, its start cut off when too long."""
    return label if len(label) <= LABEL_CHARS else "…" + label[-(LABEL_CHARS - 1) :]


def has_unknown_bits(value: str) -> tuple[bool, bool]:
    """Tells whether a value's text holds x digits and whether it holds z digits."""
    lower = value.lower()
    return "x" in lower, "z" in lower


def render(
    traces: Sequence[Trace],
    start: int,
    end: int,
    output: str,
    *,
    title: str | None = None,
    timescale: str | None = None,
    marker: Marker | None = None,
    spans: Sequence[tuple[int, int]] = (),
) -> None:
    """Draws the traces, one row each from the top, over [start, end] into
    output (.png or .svg), times written in the unit that suits the window
    from the dump's timescale; spans are shaded across every row."""
    image_format = output_format(output)

    end = max(end, start + 1)
    rows = len(traces)
    label_chars = max((len(line) for t in traces for line in tick_label(t).splitlines()), default=8)
    left_inches = min(0.35 + label_chars * CHAR_PX / DPI, WIDTH_INCHES * 0.4)
    top_inches = 0.45 if title else 0.2
    height = rows * ROW_INCHES + 0.55 + top_inches
    with rc_context({"svg.fonttype": "none", "font.size": FONT_SIZE, "svg.hashsalt": "wavescan"}):
        figure = Figure(figsize=(WIDTH_INCHES, height), dpi=DPI)
        figure.subplots_adjust(
            left=left_inches / WIDTH_INCHES,
            right=1 - 0.25 / WIDTH_INCHES,
            bottom=0.5 / height,
            top=1 - top_inches / height,
        )
        axes = figure.add_subplot()
        width_px = figure.get_figwidth() * DPI * (figure.subplotpars.right - figure.subplotpars.left)
        scale = width_px / (end - start)
        axes.set_xlim(start, end)
        axes.set_ylim(0, rows)
        for left, right in spans:
            axes.axvspan(left, right, color=MARK, alpha=0.10, linewidth=0)
        for row, trace in enumerate(traces):
            base = rows - 1 - row
            draw_trace(axes, trace, base, scale, (start, end))
            if row:
                axes.axhline(base + 1, color="#d0d7de", linewidth=0.6)
        axes.set_yticks([rows - 1 - row + 0.5 for row in range(rows)])
        axes.set_yticklabels([tick_label(trace) for trace in traces], fontfamily=FONT)
        axes.tick_params(axis="y", length=0)
        for side in ("left", "right", "top"):
            axes.spines[side].set_visible(False)
        unit = time_unit(timescale, end)
        ticks = tick_times(start, end)
        axes.set_xticks(ticks, [unit.number(tick) for tick in ticks])
        axes.grid(axis="x", color="#d0d7de", linewidth=0.5)
        axes.set_axisbelow(True)
        axes.set_xlabel(unit.label)
        if marker is not None:
            axes.axvline(marker.time, color=MARK, linewidth=1.0, linestyle=(0, (4, 2)))
            axes.annotate(
                marker.label,
                (marker.time, rows),
                xytext=(3, 2),
                textcoords="offset points",
                color=MARK,
                fontsize=FONT_SIZE,
                annotation_clip=False,
            )
        if title:
            figure.suptitle(title, x=left_inches / WIDTH_INCHES, ha="left", fontsize=FONT_SIZE + 2)
        figure.savefig(output, format=image_format, dpi=DPI, metadata=image_metadata(image_format))


def image_metadata(image_format: str) -> dict[str, str | None]:
    """Returns the file's metadata: no date, so that the same diagram gives the same bytes."""
    if image_format == "svg":
        return {"Date": None, "Creator": "wavescan"}
    return {"Software": "wavescan"}


def tick_label(trace: Trace) -> str:
    """Returns a row's label; a real's also gives the range the row spans."""
    label = short_label(trace.label)
    if trace.kind == "real":
        span = trace.span or real_range(trace.segments)
        if span is not None:
            label += f"\n{format_real(span[0])} … {format_real(span[1])}"
    return label


def draw_trace(axes: Axes, trace: Trace, base: float, scale: float, window: tuple[int, int]) -> None:
    """Draws one trace in the row above base, up to the end of its dump."""
    segments = clipped(trace.segments, trace.ended)
    if trace.kind == "bit":
        draw_bit(axes, pieces_of(segments, scale, MIN_LEVEL_PX), base, scale)
    elif trace.kind == "real":
        span = trace.span or real_range(trace.segments)
        draw_real(axes, pieces_of(segments, scale, MIN_LEVEL_PX), span, base, scale)
    else:
        draw_bus(axes, pieces_of(segments, scale, MIN_BUS_PX), base, scale, window, trace.numeric)
    if trace.ended is not None:
        draw_ended(axes, trace.ended, window[1], base, scale)


def draw_ended(axes: Axes, ended: int, end: int, base: float, scale: float) -> None:
    """Marks where a dump ends inside the window: a line at its last time,
    and past it an empty band saying that the dump has ended."""
    axes.plot([ended, ended], [base + 0.08, base + 0.92], color=ENDED, linewidth=1.4)
    axes.fill_between(
        [ended, end], base + LOW, base + HIGH, facecolor="#f6f8fa", edgecolor="#d0d7de", hatch="\\\\", linewidth=0
    )
    room = (end - ended) * scale - TEXT_PADDING_PX
    texts = [text for text in ("dump ends", "end") if len(text) * CHAR_PX <= room]
    if texts:
        axes.text(
            ended + TEXT_PADDING_PX / 2 / scale,
            base + 0.5,
            texts[0],
            ha="left",
            va="center",
            fontfamily=FONT,
            color=ENDED,
            bbox={"facecolor": "#f6f8fa", "edgecolor": "none", "pad": 0.5},
            clip_on=True,
        )


def draw_dense(axes: Axes, run: DenseRun, base: float, scale: float) -> None:
    """Draws a dense run as a grey block saying how many changes it holds."""
    axes.fill_between(
        [run.start, run.end], base + LOW, base + HIGH, facecolor="#eaeef2", edgecolor=DENSE, hatch="||||", linewidth=0.6
    )
    room = (run.end - run.start) * scale - TEXT_PADDING_PX
    # A count is never cut: it is written whole or not at all.
    texts = [text for text in (f"{run.changes} changes", str(run.changes)) if len(text) * CHAR_PX <= room]
    if texts:
        text = texts[0]
        axes.text(
            (run.start + run.end) / 2,
            base + 0.5,
            text,
            ha="center",
            va="center",
            fontfamily=FONT,
            color="#24292f",
            bbox={"facecolor": "#eaeef2", "edgecolor": "none", "pad": 0.5},
        )


def draw_unseen(axes: Axes, segment: Segment, base: float) -> None:
    """Marks a stretch before the first value seen: nothing is known there."""
    axes.fill_between(
        [segment.start, segment.end], base + LOW, base + HIGH, facecolor="none", edgecolor=UNSEEN, hatch="..", linewidth=0
    )


def bit_level(value: str) -> float | None:
    """Returns the height a one-bit value is drawn at; None for x, drawn as a band."""
    return {"0": LOW, "1": HIGH, "z": (LOW + HIGH) / 2}.get(value)


def draw_bit(axes: Axes, pieces: Sequence[Piece], base: float, scale: float) -> None:
    """Draws a one-bit signal: 1 high and 0 low in green, z in amber at mid
    height, x as a red band, every edge as a vertical line."""
    lines: list[list[tuple[float, float]]] = []
    z_lines: list[list[tuple[float, float]]] = []
    edges: list[list[tuple[float, float]]] = []
    previous: float | None = None
    for piece in pieces:
        if isinstance(piece, DenseRun):
            draw_dense(axes, piece, base, scale)
            previous = None
            continue
        if piece.value is None:
            draw_unseen(axes, piece, base)
            previous = None
            continue
        level = bit_level(piece.value)
        if level is None:
            axes.fill_between(
                [piece.start, piece.end],
                base + LOW,
                base + HIGH,
                facecolor="#ffebe9",
                edgecolor=X_COLOUR,
                hatch="////",
                linewidth=0.8,
            )
        else:
            target = z_lines if piece.value == "z" else lines
            target.append([(piece.start, base + level), (piece.end, base + level)])
        low, high = (LOW, HIGH) if level is None else (level, level)
        if previous is not None:
            edges.append([(piece.start, base + min(previous, low)), (piece.start, base + max(previous, high))])
        previous = level if level is not None else None
    axes.add_collection(LineCollection(lines, colors=LINE, linewidths=1.4))
    axes.add_collection(LineCollection(z_lines, colors=Z_COLOUR, linewidths=1.4, linestyles=(0, (3, 2))))
    axes.add_collection(LineCollection(edges, colors=LINE, linewidths=1.0))


def bus_shape(segment: Segment, base: float, slant: float, window: tuple[int, int]) -> list[tuple[float, float]]:
    """Returns the outline of one bus value: a long hexagon whose points are
    its changes, square where the window cuts it."""
    start, end = segment.start, segment.end
    slant = min(slant, (end - start) / 2)
    left = 0.0 if start <= window[0] else slant
    right = 0.0 if end >= window[1] else slant
    mid = base + (LOW + HIGH) / 2
    return [
        (start, mid),
        (start + left, base + HIGH),
        (end - right, base + HIGH),
        (end, mid),
        (end - right, base + LOW),
        (start + left, base + LOW),
    ]


def draw_bus(
    axes: Axes, pieces: Sequence[Piece], base: float, scale: float, window: tuple[int, int], numeric: bool
) -> None:
    """Draws a vector or a string as a bus, each value's text inside its
    segment when it fits (a number too long keeps its low digits); values
    with x digits in red, with z digits in amber."""
    shapes: list[list[tuple[float, float]]] = []
    faces: list[str] = []
    edges: list[str] = []
    slant = 3.0 / scale
    for piece in pieces:
        if isinstance(piece, DenseRun):
            draw_dense(axes, piece, base, scale)
            continue
        if piece.value is None:
            draw_unseen(axes, piece, base)
            continue
        has_x, has_z = has_unknown_bits(piece.value) if not piece.value.isdigit() else (False, False)
        shapes.append(bus_shape(piece, base, slant, window))
        faces.append("#ffebe9" if has_x else "#fff8c5" if has_z else BUS_FILL)
        edges.append(X_COLOUR if has_x else Z_COLOUR if has_z else BUS_EDGE)
        width = (piece.end - piece.start) * scale
        text = fit_text(piece.value, width, CHAR_PX, TEXT_PADDING_PX, keep_end=numeric)
        if text is not None:
            axes.text(
                (piece.start + piece.end) / 2,
                base + (LOW + HIGH) / 2,
                text,
                ha="center",
                va="center",
                fontfamily=FONT,
                color="#24292f",
                clip_on=True,
            )
    axes.add_collection(PolyCollection(shapes, facecolors=faces, edgecolors=edges, linewidths=1.0))


def format_real(number: float) -> str:
    """Returns a short text of a real: at most six significant digits."""
    return f"{number:.6g}"


def draw_real(
    axes: Axes, pieces: Sequence[Piece], span: tuple[float, float] | None, base: float, scale: float
) -> None:
    """Draws a real as steps, the row spanning span, each value written by its
    step when it fits; NaN and infinities as a red band with their name."""
    steps: list[list[tuple[float, float]]] = []
    previous: float | None = None
    for piece in pieces:
        if isinstance(piece, DenseRun):
            draw_dense(axes, piece, base, scale)
            previous = None
            continue
        if piece.value is None:
            draw_unseen(axes, piece, base)
            previous = None
            continue
        # A value that is no number (an x of the other dump's version) is drawn as NaN is.
        number = float(piece.value) if is_number(piece.value) else math.nan
        if not math.isfinite(number) or span is None:
            axes.fill_between(
                [piece.start, piece.end], base + LOW, base + HIGH, facecolor="#ffebe9", edgecolor=X_COLOUR, hatch="////"
            )
            label = fit_text(piece.value, (piece.end - piece.start) * scale, CHAR_PX, TEXT_PADDING_PX)
            if label is not None:
                axes.text(
                    (piece.start + piece.end) / 2,
                    base + 0.5,
                    label,
                    ha="center",
                    va="center",
                    fontfamily=FONT,
                    color=X_COLOUR,
                    bbox={"facecolor": "white", "edgecolor": "none", "pad": 0.5},
                    clip_on=True,
                )
            previous = None
            continue
        low, high = span
        fraction = 0.5 if high == low else (number - low) / (high - low)
        level = base + LOW + fraction * (HIGH - LOW)
        if previous is not None:
            steps.append([(piece.start, previous), (piece.start, level)])
        steps.append([(piece.start, level), (piece.end, level)])
        previous = level
        text = fit_text(format_real(number), (piece.end - piece.start) * scale, CHAR_PX, TEXT_PADDING_PX)
        if text is not None:
            above = fraction < 0.5
            axes.text(
                piece.start + TEXT_PADDING_PX / 2 / scale,
                level + (0.04 if above else -0.04),
                text,
                ha="left",
                va="bottom" if above else "top",
                fontfamily=FONT,
                fontsize=FONT_SIZE - 1,
                color="#24292f",
                clip_on=True,
            )
    axes.add_collection(LineCollection(steps, colors=LINE, linewidths=1.4))
