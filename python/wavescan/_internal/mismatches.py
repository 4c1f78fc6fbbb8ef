"""compare()'s mismatches in time order: the earliest first, and each
failing signal with its first mismatch and its count."""

from __future__ import annotations

import heapq
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from wavescan import Mismatch


@dataclass(frozen=True)
class FailingSignal:
    """One signal with mismatches: when it first differs and how many mismatches it has."""

    signal: str
    first_time: int
    mismatches: int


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
