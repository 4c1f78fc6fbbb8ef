"""What a timing diagram shows, before any drawing: each signal's values as
segments over the window, its kind, and where changes are too dense to draw
one by one."""

from __future__ import annotations

import math
import re
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass, replace
from typing import Literal, TypeAlias

from wavescan._internal.radix import LOGIC_DIGITS

# A union of one-value literals: mypy.stubtest finds no union at run time in a several-value Literal.
Kind: TypeAlias = Literal["bit"] | Literal["bus"] | Literal["real"]

# The texts wavescan gives a one-bit signal's states.
BIT_STATES = frozenset({"0", "1", "x", "z"})

# Declared variable types whose values are reals.
REAL_TYPES = frozenset({"real", "realtime", "shortreal", "real_parameter"})

# A declared range such as [7:0] at the end of a full name.
RANGE = re.compile(r"\[(-?\d+):(-?\d+)\]$")


@dataclass(frozen=True)
class Segment:
    """A stretch of time over which a signal holds one value; None when no value was seen yet."""

    start: int
    end: int
    value: str | None


@dataclass(frozen=True)
class DenseRun:
    """Consecutive segments too narrow to draw one by one, shown as one marked block."""

    start: int
    end: int
    changes: int


Piece = Segment | DenseRun


@dataclass(frozen=True)
class Declared:
    """What a dump's header declares of a signal: its width and variable type."""

    width: int
    type: str


@dataclass(frozen=True)
class Trace:
    """One row of a diagram: its label, its kind and its segments, which cover
    the window. A real's steps span its own smallest to largest value unless
    span gives the range to share with other rows. ended is the end of the
    dump's last time unit, when that is inside the window: nothing is drawn
    past it.
    A number too long for its segment keeps its low digits (numeric)."""

    label: str
    kind: Kind
    segments: list[Segment]
    span: tuple[float, float] | None = None
    ended: int | None = None
    numeric: bool = False


def segments_of(initial: str | None, changes: Iterable[tuple[int, str]], start: int, end: int) -> list[Segment]:
    """Returns the segments covering [start, end] of a signal that holds initial
    at start and then changes as listed, in time order. Of several changes at
    one time the last wins, and equal neighbours are merged."""
    segments: list[Segment] = []
    value = initial
    since = start
    for time, new in changes:
        if time > end:
            break
        if time > since:
            segments.append(Segment(since, time, value))
            since = time
        value = new
    segments.append(Segment(since, max(end, since), value))
    merged: list[Segment] = []
    for segment in segments:
        if merged and merged[-1].value == segment.value:
            merged[-1] = Segment(merged[-1].start, segment.end, segment.value)
        elif segment.end > segment.start or not merged:
            merged.append(segment)
    return merged


def is_real_text(value: str) -> bool:
    """Tells whether value reads as a real that is not written as a whole number."""
    try:
        number = float(value)
    except ValueError:
        return False
    return not value.lstrip("-").isdigit() or math.isinf(number) or math.isnan(number)


def is_number(value: str) -> bool:
    """Tells whether value reads as a number."""
    try:
        float(value)
    except ValueError:
        return False
    return True


def declares_vector(name: str) -> bool:
    """Tells whether a full name ends with a range of more than one bit."""
    match = RANGE.search(name)
    return match is not None and match.group(1) != match.group(2)


def kind_of(name: str, values: Iterable[str | None], declared: Declared | None = None) -> Kind:
    """Tells how to draw a signal. From its declaration when given: a real
    variable as a real, a string or a vector wider than one bit as a bus, a
    one-bit signal as a bit while its values are one-bit states. Otherwise
    guessed from its name and the values it takes: a bit when every value is
    a one-bit state, a real when every value is a number and one is not
    whole, a bus otherwise."""
    seen = [value for value in values if value is not None]
    if declared is not None:
        if declared.type in REAL_TYPES:
            return "real"
        if declared.type == "string" or declared.width != 1:
            return "bus"
        return "bit" if all(value in BIT_STATES for value in seen) else "bus"
    if not declares_vector(name) and all(value in BIT_STATES for value in seen):
        return "bit"
    if seen and all(is_number(value) for value in seen) and any(is_real_text(value) for value in seen):
        return "real"
    return "bus"


def common_kind(kinds: Sequence[Kind]) -> Kind:
    """Returns the kind that draws every one of several traces of one signal:
    a bus if any is one, else a real if any is one."""
    if "bus" in kinds:
        return "bus"
    if "real" in kinds:
        return "real"
    return "bit"


def real_range(segments: Iterable[Segment]) -> tuple[float, float] | None:
    """Returns the smallest and largest finite value of a real trace, or None when it has none."""
    finite = []
    for segment in segments:
        if segment.value is not None and is_number(segment.value):
            number = float(segment.value)
            if math.isfinite(number):
                finite.append(number)
    return (min(finite), max(finite)) if finite else None


def is_logic_text(value: str) -> bool:
    """Tells whether a value's text is a logic vector's: a decimal number, or
    digits of which some are x or z."""
    return value.isascii() and (value.isdigit() or set(value.lower()) <= LOGIC_DIGITS)


def make_trace(
    label: str,
    name: str,
    initial: str | None,
    changes: Sequence[tuple[int, str]],
    start: int,
    end: int,
    dump_end: int | None = None,
    declared: Declared | None = None,
) -> Trace:
    """Returns the trace of a signal over [start, end] in a dump that ends at
    dump_end, drawn as its declaration says when given."""
    segments = segments_of(initial, changes, start, end)
    values = [segment.value for segment in segments if segment.value is not None]
    # The dump's last time lasts one unit, as every other: its values show until then.
    ended = dump_end + 1 if dump_end is not None and start <= dump_end + 1 < end else None
    numeric = bool(values) and all(is_logic_text(value) for value in values)
    return Trace(label, kind_of(name, values, declared), segments, ended=ended, numeric=numeric)


def written_in(trace: Trace, write: Callable[[str], str]) -> Trace:
    """Returns a bus trace with each value written by write (in a radix); other traces as they are."""
    if trace.kind != "bus":
        return trace
    segments = [Segment(s.start, s.end, None if s.value is None else write(s.value)) for s in trace.segments]
    return replace(trace, segments=segments)


def clipped(segments: Sequence[Segment], end: int | None) -> list[Segment]:
    """Returns the segments up to end, the one running across it cut there; all of them when end is None."""
    if end is None:
        return list(segments)
    return [replace(s, end=min(s.end, end)) for s in segments if s.start < end]


def pieces_of(segments: Sequence[Segment], scale: float, min_width: float) -> list[Piece]:
    """Returns the segments with every run of two or more consecutive segments
    narrower than min_width (in the units of scale, per unit of time) turned
    into one DenseRun."""
    pieces: list[Piece] = []
    run: list[Segment] = []

    def flush() -> None:
        if len(run) >= 2:
            pieces.append(DenseRun(run[0].start, run[-1].end, len(run)))
        else:
            pieces.extend(run)
        run.clear()

    for segment in segments:
        if (segment.end - segment.start) * scale < min_width:
            run.append(segment)
        else:
            flush()
            pieces.append(segment)
    flush()
    return pieces


def same_value(a: str | None, b: str | None) -> bool:
    """Tells whether two sides show the same value, as compare sees it: texts
    equal but for case, and no value seen yet counting as x."""
    return (a or "x").lower() == (b or "x").lower()


def differing_spans(a: Sequence[Segment], b: Sequence[Segment]) -> list[tuple[int, int]]:
    """Returns the stretches of time over which two traces of one window show different values."""
    bounds = sorted({s.start for s in a} | {s.end for s in a} | {s.start for s in b} | {s.end for s in b})
    spans: list[tuple[int, int]] = []
    i = j = 0
    for left, right in zip(bounds, bounds[1:]):
        while a[i].end <= left:
            i += 1
        while b[j].end <= left:
            j += 1
        if not same_value(a[i].value, b[j].value):
            if spans and spans[-1][1] == left:
                spans[-1] = (spans[-1][0], right)
            else:
                spans.append((left, right))
    return spans


def fit_text(text: str, width: float, char_width: float, padding: float, keep_end: bool = False) -> str | None:
    """Returns text, or its start with an ellipsis (its end, with keep_end),
    as it fits in width; None when not even three characters and the
    ellipsis do."""
    room = int((width - padding) // char_width)
    if len(text) <= room:
        return text
    if room >= 4:
        return "…" + text[-(room - 1) :] if keep_end else text[: room - 1] + "…"
    return None
