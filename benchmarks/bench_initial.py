#!/usr/bin/env python3
"""Times the values held at a window's start (extract and extract_table with
initial=True) against the same calls without them, and a picture's reading
of a late window against the look-back reading pictures used before, on a
large generated dump, in one run.

    python benchmarks/bench_initial.py [--size 256MiB] [--repeat 5]

Measures:
  extract / extract_table of a late window, initial=True vs without ....... the
      cost of handing over the changes before the start (few and every signal)
  plot's read_window of a late window (one pass) vs look-back reading ..... the
      passes and time a picture saved
"""

from __future__ import annotations

import common as C
from common import BenchFailure

# A window over the last hundredth of the dump.
WINDOW_FRACTION = 100


def look_back_window(ws, path: str, names: list[str], start: int, end: int) -> tuple[dict, int]:
    """The values at start as pictures found them before: the window read
    from start - (end - start), then each signal still without a value
    looked for further back, sixteen times as far each round. Returns the
    values and the number of extract calls."""
    calls = 1
    before: dict[str, str] = {}
    first = max(start - (end - start), 0)
    for row in ws.extract(path, names, start=first, end=end):
        if row["time"] < start:
            before[row["signal"]] = row["value"]
    missing = [name for name in names if name not in before]
    upper, reach = first, max(end - start, 1) * 16
    while missing and upper > 0:
        lower = max(upper - reach, 0)
        calls += 1
        latest = {row["signal"]: row["value"] for row in ws.extract(path, missing, start=lower, end=upper - 1)}
        before.update(latest)
        missing = [name for name in missing if name not in before]
        upper, reach = lower, reach * 16
    return before, calls


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0], default_size="256MiB")
    args = ap.parse_args()
    rep = args.repeat
    try:
        import pyarrow as pa
    except ImportError:
        raise BenchFailure("pyarrow is needed (pip install pyarrow)") from None
    ws = C.import_wavescan()
    for name in ("extract_table", "extract"):
        C.function(ws, name)
    from wavescan.plot.reading import read_window

    info = C.ensure_dump(C.parse_size(args.size), args.data_dir, args.seed, args.signals)
    path = info["path"]
    sig = info["signals"]
    busy = C.resolve_signals(ws, path, [sig["clock"]] + sig["busy"])[:10]
    every = ws.list_signals(path)
    C.warm_cache(path)
    meta = ws.metadata(path)
    span = meta["end_time"] - meta["start_time"]
    start = meta["end_time"] - span // WINDOW_FRACTION
    end = meta["end_time"]
    figures: dict = {"bench": "initial", "size": info["size"], "repeat": rep, "start": start, "end": end}
    rows = []
    for label, names in ((f"{len(busy)} busy signals", busy), (f"every signal ({len(every)})", every)):
        C.log(f"timing extract and extract_table of {label}, with and without initial ...")
        (plain_st, plain_n), (init_st, init_n), (tplain_st, _), (tinit_st, _) = C.time_alternating([
            lambda: len(ws.extract(path, names, start, end)),
            lambda: len(ws.extract(path, names, start, end, initial=True)),
            lambda: pa.table(ws.extract_table(path, names, start, end)).num_rows,
            lambda: pa.table(ws.extract_table(path, names, start, end, initial=True)).num_rows,
        ], rep)
        extract_ratio = C.ratio(init_st["median"], plain_st["median"])
        table_ratio = C.ratio(tinit_st["median"], tplain_st["median"])
        key = "busy" if names is busy else "every"
        figures.update({f"{key}_rows": plain_n, f"{key}_initial_rows": init_n - plain_n,
                        f"{key}_extract_initial_ratio": extract_ratio, f"{key}_table_initial_ratio": table_ratio})
        rows += [
            [f"extract, {label}", *C.time_cells(plain_st), f"{plain_n} rows"],
            [f"extract, {label}, initial=True", *C.time_cells(init_st), f"{extract_ratio:.2f}x"],
            [f"extract_table, {label}", *C.time_cells(tplain_st), ""],
            [f"extract_table, {label}, initial=True", *C.time_cells(tinit_st), f"{table_ratio:.2f}x"],
        ]

    # A picture's window: a few hundred time units late in the dump, where
    # some signals last changed long before it.
    pic_start, pic_end = end - 200, end
    C.log("timing a picture's reading of a late window, one pass against look-back ...")
    (one_st, one_res), (back_st, back_res) = C.time_alternating([
        lambda: read_window(path, busy, pic_start, pic_end).initial,
        lambda: look_back_window(ws, path, busy, pic_start, pic_end),
    ], rep)
    if one_res != back_res[0]:
        raise BenchFailure("the one-pass reading and the look-back reading found different values at the start")
    saved = C.ratio(back_st["median"], one_st["median"])
    figures.update(picture_one_pass_s=round(one_st["median"], 4), picture_look_back_s=round(back_st["median"], 4),
                   picture_look_back_calls=back_res[1], picture_faster=saved)
    rows += [
        ["picture window, one pass", *C.time_cells(one_st), "1 extract"],
        ["picture window, look-back", *C.time_cells(back_st), f"{back_res[1]} extracts, {saved:.2f}x slower"],
    ]

    print(f"dump: {path}  {info['size'] / C.MIB:.0f} MiB; window [{start}, {end}]")
    C.print_table("values at the window's start", ["measure", "median s", "min s", "max s", "figure"], rows)
    figures.update(C.machine_note())
    C.emit_json(figures, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
