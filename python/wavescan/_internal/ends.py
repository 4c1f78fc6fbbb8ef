"""Where dumps end: the last timestamp of each of a compared pair, taken
from compare's own scans, and of a dump drawn in a picture. Every caller
asks here, so that how the ends are learnt is decided in this one place."""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import TYPE_CHECKING

import wavescan

if TYPE_CHECKING:
    from wavescan import Comparison

Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]


def dump_end(path: Path) -> int:
    """Returns the last timestamp of a dump."""
    return wavescan.metadata(path)["end_time"]


def compare_with_ends(
    file1: Path,
    file2: Path,
    *,
    max_mismatches: int | None = None,
    signals: Sequence[str] | None = None,
    ignore_unknown: bool = False,
    start: int | None = None,
    end: int | None = None,
) -> tuple[Comparison, tuple[int | None, int | None], tuple[str | None, str | None]]:
    """Returns compare's result, the last timestamp of each dump (None for a
    dump that goes on past the window's end) and the timescale each header
    declares (or None): one scan of each file."""
    result = wavescan._compare(
        file1,
        file2,
        max_mismatches=max_mismatches,
        signals=signals,
        ignore_unknown=ignore_unknown,
        start=start,
        end=end,
    )
    ends = (result["end_time1"], result["end_time2"])
    timescales = (result["timescale1"], result["timescale2"])
    extra = ("end_time1", "end_time2", "timescale1", "timescale2")
    comparison: Comparison = {key: value for key, value in result.items() if key not in extra}  # type: ignore[assignment]
    return comparison, ends, timescales
