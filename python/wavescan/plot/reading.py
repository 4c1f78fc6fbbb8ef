"""Reads what a diagram shows from a dump, with wavescan's own functions:
the changes inside the window, and the value each signal holds when the
window opens."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import wavescan
from wavescan.plot.traces import Declared

@dataclass(frozen=True)
class Window:
    """The signals' changes inside [start, end], and each one's value at start
    (absent when it had none yet)."""

    start: int
    end: int
    initial: dict[str, str]
    changes: dict[str, list[tuple[int, str]]]


def read_window(path: str, signals: Sequence[str], start: int | None, end: int | None) -> Window:
    """Returns the window [start, end] of the signals in a dump, in one pass:
    an open start is the first change read, an open end the last; the value
    each signal holds at start comes with the changes (extract's initial
    rows)."""
    names = list(dict.fromkeys(signals))
    changes: dict[str, list[tuple[int, str]]] = {name: [] for name in names}
    before: dict[str, str] = {}
    times: list[int] = []
    for row in wavescan.extract(path, names, start=start, end=end, initial=True):
        if row.get("initial"):
            before[row["signal"]] = row["value"]
        else:
            changes[row["signal"]].append((row["time"], row["value"]))
            times.append(row["time"])
    low = start if start is not None else min(times, default=0)
    high = end if end is not None else max(times, default=low)
    if high <= low:
        high = low + 1
    elif end is None:
        # The last values hold past the last change: leave them room to show.
        high += max((high - low) // 50, 1)
    return Window(low, high, before, changes)


def declarations(path: str, signals: Sequence[str]) -> dict[str, Declared]:
    """Returns the width and variable type the dump's header declares for
    each of the signals, from the header alone."""
    wanted = set(signals)
    return {info["name"]: Declared(info["width"], info["type"]) for info in wavescan.signal_info(path) if info["name"] in wanted}
