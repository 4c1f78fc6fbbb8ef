#!/usr/bin/env python3
"""Times the tables of wavescan (extract_table, sample) against extract and
toggles of the same signals on a large generated dump, in one run, and
measures the peak memory of a consumer that reads a table batch by batch.

    python benchmarks/bench_tables.py [--size 1GiB] [--repeat 3] [--rows 10000000]

Measures and targets:
  extract_table -> pyarrow.Table vs extract -> dicts (same rows) .. >= 5x faster
  extract_table -> pyarrow.Table vs toggles (same signals, window)  <= 1.5x
  batch-by-batch consumer, peak above the interpreter ............ <= 64 MiB,
                                                                    at ~rows and on the whole dump
  sample of 10 signals on the clock vs toggles of the 11 .......... <= 1.5x
"""

from __future__ import annotations

import json
import os
import subprocess
import sys

import common as C
from common import BenchFailure

FASTER_TARGET = 5.0
SCAN_TARGET = 1.5
MEMORY_TARGET_MIB = 64.0

# A consumer in a fresh interpreter: imports wavescan and pyarrow, resets the
# high-water mark, then reads the table one batch at a time, keeping none.
_CONSUMER = r"""
import gc, json, sys
import pyarrow as pa
import wavescan
path, names, start, end = json.loads(sys.argv[1])
def rss(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
gc.collect()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = rss("VmRSS")
rows = 0
for batch in pa.RecordBatchReader.from_stream(wavescan.extract_table(path, names, start, end)):
    rows += batch.num_rows
print(json.dumps({"rows": rows, "base_kib": base, "peak_kib": rss("VmHWM")}))
"""


def consumer_peak(ws, path, names, start, end):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([C.module_dir(ws)] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    proc = subprocess.run([sys.executable, "-c", _CONSUMER, json.dumps([path, names, start, end])],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, timeout=3600)
    if proc.returncode != 0:
        raise BenchFailure(f"the batch-by-batch consumer failed: {proc.stderr.strip()[-400:]}", C.EXIT_CALL_FAILED)
    d = json.loads(proc.stdout.strip().splitlines()[-1])
    return d["rows"], round((d["peak_kib"] - d["base_kib"]) / 1024, 2)


def plan_window(ws, pa, path, info, names, rows_target):
    """Chooses [start, end] from the dump's first time so that the signals
    have about rows_target changes in it, counting them with extract_table."""
    first, last, step = info["first_time"], info["last_time"], info["time_step"]
    span = last - first
    width = span
    rows = 0
    for _ in range(6):
        w = min(span, max(step, int(width) // step * step))
        rows = pa.table(ws.extract_table(path, names, first, first + w)).num_rows
        C.log(f"  window [{first}, {first + w}] -> {rows} rows")
        if abs(rows - rows_target) <= 0.03 * rows_target or rows == 0 or (w >= span and rows < rows_target):
            return first, first + w, rows
        width = w * rows_target / rows
    return first, first + w, rows


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.add_argument("--rows", type=int, default=10_000_000, help="rows of the timed tables (default 10000000)")
    args = ap.parse_args()
    size = C.parse_size(args.size)
    rep = args.repeat
    try:
        import pyarrow as pa
    except ImportError:
        raise BenchFailure("pyarrow is needed (pip install pyarrow)") from None

    ws = C.import_wavescan()
    for name in ("extract_table", "sample", "extract", "toggles"):
        C.function(ws, name)
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    path = info["path"]
    sig = info["signals"]
    # Every declared signal over a window from the dump's start: the rows,
    # not the scan, take the time. sample takes the generator's busy signals.
    names = ws.list_signals(path)
    busy = C.resolve_signals(ws, path, [sig["clock"]] + sig["busy"])
    clock = busy[0]
    C.warm_cache(path)
    figures = {"bench": "tables", "size": info["size"], "repeat": rep}

    C.log(f"planning a window of about {args.rows} rows over {len(names)} signals ...")
    start, end, rows = plan_window(ws, pa, path, info, names, args.rows)
    figures.update(signals=len(names), start=start, end=end, rows=rows)

    C.log("timing extract_table, extract and toggles of the same rows, taking turns ...")
    (table_st, table_res), (dicts_st, dicts_res), (tog_st, _) = C.time_alternating([
        lambda: pa.table(ws.extract_table(path, names, start, end)).num_rows,
        lambda: len(ws.extract(path, names, start, end)),
        lambda: ws.toggles(path, names, start, end),
    ], rep)
    if table_res != dicts_res:
        raise BenchFailure(f"extract_table gave {table_res} rows, extract {dicts_res}")
    faster = C.ratio(dicts_st["median"], table_st["median"])
    over_toggles = C.ratio(table_st["median"], tog_st["median"])

    sample_names = (busy[1:] + [n for n in names if n not in busy])[:10]
    C.log(f"timing sample of {len(sample_names)} signals on {clock} against toggles of the {len(sample_names) + 1} ...")
    (sample_st, sample_rows), (tog11_st, _) = C.time_alternating([
        lambda: pa.table(ws.sample(path, sample_names, clock)).num_rows,
        lambda: ws.toggles(path, [clock, *sample_names]),
    ], rep)
    sample_ratio = C.ratio(sample_st["median"], tog11_st["median"])

    C.log("measuring the batch-by-batch consumer ...")
    window_rows, window_peak = consumer_peak(ws, path, names, start, end)
    whole_rows, whole_peak = consumer_peak(ws, path, names, None, None)

    figures.update(
        extract_table_s=round(table_st["median"], 4), extract_s=round(dicts_st["median"], 4),
        toggles_s=round(tog_st["median"], 4), faster_than_extract=faster, over_toggles=over_toggles,
        sample_s=round(sample_st["median"], 4), sample_rows=sample_rows, toggles11_s=round(tog11_st["median"], 4),
        sample_over_toggles=sample_ratio, consumer_window_rows=window_rows, consumer_window_peak_mib=window_peak,
        consumer_whole_rows=whole_rows, consumer_whole_peak_mib=whole_peak,
    )

    print(f"dump: {path}  {info['size'] / C.MIB:.0f} MiB; {len(names)} signals, window [{start}, {end}], {rows} rows")
    C.print_table("tables", ["measure", "median s", "min s", "max s", "figure", "target", "verdict"], [
        ["extract_table -> pyarrow.Table", *C.time_cells(table_st), "", "", ""],
        ["extract -> dicts", *C.time_cells(dicts_st), f"{faster:.2f}x slower", f">= {FASTER_TARGET:g}x",
         C.verdict(faster, FASTER_TARGET, lower_is_better=False)],
        ["toggles, same signals and window", *C.time_cells(tog_st), f"table {over_toggles:.2f}x",
         f"<= {SCAN_TARGET:g}x", C.verdict(over_toggles, SCAN_TARGET)],
        [f"sample, {len(sample_names)} signals ({sample_rows} rows)", *C.time_cells(sample_st),
         f"{sample_ratio:.2f}x", f"<= {SCAN_TARGET:g}x", C.verdict(sample_ratio, SCAN_TARGET)],
        [f"toggles, the {len(sample_names) + 1} signals", *C.time_cells(tog11_st), "", "", ""],
    ])
    C.print_table("batch-by-batch consumer", ["rows", "peak above interpreter", "target", "verdict"], [
        [window_rows, f"{window_peak:.1f} MiB", f"<= {MEMORY_TARGET_MIB:g} MiB", C.verdict(window_peak, MEMORY_TARGET_MIB)],
        [whole_rows, f"{whole_peak:.1f} MiB", f"<= {MEMORY_TARGET_MIB:g} MiB", C.verdict(whole_peak, MEMORY_TARGET_MIB)],
    ])
    if args.json_out:
        with open(args.json_out, "w", encoding="utf-8") as f:
            json.dump(figures, f, indent=2)
    return 0


if __name__ == "__main__":
    C.run_main(main)
