"""Reads what a diagram shows from a dump, with wavescan's own functions:
the changes inside the window, and the value each signal holds when the
window opens."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import wavescan
from wavescan.plot.traces import Declared

# How much further back each new look for a value before the window reaches.
LOOK_BACK_GROWTH = 16


@dataclass(frozen=True)
class Window:
    """The signals' changes inside [start, end], and each one's value at start
    (absent when it had none yet)."""

    start: int
    end: int
    initial: dict[str, str]
    changes: dict[str, list[tuple[int, str]]]


def values_before(path: str, signals: Sequence[str], time: int, reach: int) -> dict[str, str]:
    """Returns the value each signal holds just before time: its last change
    before it. Looks back reach, then 16 times as far each round, until every
    signal has one or the start of the dump is reached; a signal that never
    changed before time is left out."""
    found: dict[str, str] = {}
    missing = list(signals)
    upper = time
    reach = max(reach, 1)
    while missing and upper > 0:
        lower = max(upper - reach, 0)
        latest: dict[str, str] = {}
        for row in wavescan.extract(path, missing, start=lower, end=upper - 1):
            latest[row["signal"]] = row["value"]
        found.update(latest)
        missing = [name for name in missing if name not in found]
        upper = lower
        reach *= LOOK_BACK_GROWTH
    return found


def read_window(path: str, signals: Sequence[str], start: int | None, end: int | None, look_back: int = 0) -> Window:
    """Returns the window [start, end] of the signals in a dump; an open start
    is the first change read, an open end the last. The changes of look_back
    time units before start are read in the same pass, to find the values at
    start without another one in most cases."""
    names = list(dict.fromkeys(signals))
    first = None if start is None else max(start - look_back, 0)
    changes: dict[str, list[tuple[int, str]]] = {name: [] for name in names}
    before: dict[str, str] = {}
    times: list[int] = []
    for row in wavescan.extract(path, names, start=first, end=end):
        if start is not None and row["time"] < start:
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
    unsettled = [name for name in names if name not in before and not (changes[name] and changes[name][0][0] == low)]
    reached = low if first is None else first
    if unsettled and reached > 0:
        before.update(values_before(path, unsettled, reached, max(high - low, look_back) * LOOK_BACK_GROWTH))
    return Window(low, high, before, changes)


def declarations(path: str, signals: Sequence[str]) -> dict[str, Declared]:
    """Returns the width and variable type the dump's header declares for
    each of the signals, from the header alone."""
    wanted = set(signals)
    return {info["name"]: Declared(info["width"], info["type"]) for info in wavescan.signal_info(path) if info["name"] in wanted}
