"""Calls every function of wavescan correctly: mypy --strict must accept it."""

from __future__ import annotations

import pathlib
from typing import TYPE_CHECKING

import wavescan

if TYPE_CHECKING:
    from wavescan import Change, Comparison, FindResult, Metadata, SignalInfo


def tour(name: str) -> list[str]:
    path = pathlib.Path(name)
    names: list[str] = wavescan.list_signals(path, filter="uart")
    names += wavescan.list_signals(name)
    meta: Metadata = wavescan.metadata(name.encode())
    end: int = meta["end_time"]
    timescale: str | None = meta["timescale"]
    rows: list[Change] = wavescan.extract(path, ["top.clk"], start=0, end=end)
    times = [row["time"] for row in rows]
    counts: dict[str, int] = wavescan.toggles(name, ("top.clk", "top.state"), 10)
    hit: FindResult = wavescan.find(path, "top.state", "idle", occurrence=2, start=None, end=times[-1])
    when: int | None = hit["time"]
    report: Comparison = wavescan.compare(
        path, name, max_mismatches=5, signals=["top.clk"], ignore_unknown=True, start=0, end=None
    )
    unknown = [m["is_unknown"] for m in report["mismatches"]]
    described: list[SignalInfo] = wavescan.signal_info(path, "top")
    widths = [(item["width"], item["type"], item["index"], item["aliases"]) for item in described]
    changes: wavescan.Table = wavescan.extract_table(name, ["top.clk"], 0, end)
    held = [row.get("initial", False) for row in wavescan.extract(path, ["top.clk"], 5, initial=True)]
    opening: wavescan.Table = wavescan.extract_table(name, ["top.clk"], start=5, initial=True)
    capsule: object = changes.__arrow_c_stream__()
    cycles = wavescan.sample(path, ["top.state"], "top.clk", edge="both", start=0, end=None, at_step_end=True)
    names += [str(widths), str(capsule), str(cycles), str(held), str(opening)]
    try:
        wavescan.metadata("missing.vcd")
    except wavescan.FileNotFoundError as error:
        names.append(str(error.filename))
    except RuntimeError as error:
        names.append(str(error))
    return [*names, str(timescale), str(when), str(counts), str(unknown), wavescan.__version__]
