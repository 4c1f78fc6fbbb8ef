#!/usr/bin/env python3
"""Times `wavescan extract` (text, --csv, --jsonl, --json) written to the
null device against the Python function extract of the same rows, in one
run, and measures the command's peak memory.

    python benchmarks/bench_extract_cli.py [--size 64MiB] [--repeat 3] [--max-signals N]

Measures and targets:
  wavescan extract, each format, to /dev/null vs wavescan.extract ... <= 2x
  peak resident memory of the command ............................ < 64 MiB
"""

from __future__ import annotations

import os
import subprocess
import sys
import time

import common as C
from common import BenchFailure

TIME_TARGET = 2.0
MEMORY_TARGET_MIB = 64.0
FORMATS = {"text": [], "csv": ["--csv"], "jsonl": ["--jsonl"], "json": ["--json"]}

# Runs the command given as arguments, its output to the null device, and
# prints its exit status, its wall time and its peak memory in KiB: a small
# parent of its own, since a child's peak counts the process it was forked from.
_PEAK_OF = r"""
import resource, subprocess, sys, time
with open("/dev/null", "w") as null:
    t0 = time.perf_counter()
    status = subprocess.run(sys.argv[1:], stdout=null).returncode
    seconds = time.perf_counter() - t0
print(status, seconds, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
"""


def run_cli(path: str, names: list[str], form: str) -> tuple[float, float]:
    """Runs wavescan extract in form; returns its wall time and peak memory in MiB."""
    cmd = [sys.executable, "-c", _PEAK_OF, sys.executable, "-m", "wavescan", "extract", path,
           "--signals", *names, *FORMATS[form]]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    try:
        status, seconds, peak = proc.stdout.split()
    except ValueError:
        raise BenchFailure(f"the measuring parent failed: {proc.stderr.strip()}") from None
    if int(status) != 0:
        raise BenchFailure(f"wavescan extract {form} exited with {status}: {proc.stderr.strip()}")
    return float(seconds), int(peak) / 1024


def main() -> int:
    ap = C.arg_parser(__doc__.splitlines()[0], default_size="64MiB")
    ap.set_defaults(repeat=3)
    ap.add_argument("--max-signals", type=int, default=0, help="extract at most N of the signals (default all)")
    args = ap.parse_args()
    ws = C.import_wavescan()
    size = C.parse_size(args.size)
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    path = info["path"]
    names = ws.list_signals(path)
    if args.max_signals:
        names = names[: args.max_signals]
    C.warm_cache(path)
    figures: dict = {"machine": C.machine_note(), "dump": os.path.basename(path), "signals": len(names)}

    api_times = []
    cli_times: dict[str, list[float]] = {form: [] for form in FORMATS}
    cli_peaks: dict[str, float] = {form: 0.0 for form in FORMATS}
    rows = 0
    for round_ in range(max(1, args.repeat)):
        C.log(f"round {round_ + 1}: extract ...")
        t0 = time.perf_counter()
        result = ws.extract(path, names)
        api_times.append(time.perf_counter() - t0)
        rows = len(result)
        del result
        for form in FORMATS:
            C.log(f"round {round_ + 1}: wavescan extract {form} ...")
            seconds, peak = run_cli(path, names, form)
            cli_times[form].append(seconds)
            cli_peaks[form] = max(cli_peaks[form], peak)
    api = C._stats(api_times)
    figures.update(rows=rows, api_seconds=api)
    table = [["wavescan.extract", *C.time_cells(api), "1.00", "", ""]]
    ok = True
    for form in FORMATS:
        stats = C._stats(cli_times[form])
        r = C.ratio(stats["median"], api["median"])
        peak = round(cli_peaks[form], 1)
        good = r <= TIME_TARGET and peak < MEMORY_TARGET_MIB
        ok = ok and good
        figures[form] = {"seconds": stats, "ratio": r, "peak_mib": peak}
        table.append([f"wavescan extract {form}", *C.time_cells(stats), f"{r:.2f}", f"{peak}",
                      C.verdict(r, TIME_TARGET) + "/" + C.verdict(peak, MEMORY_TARGET_MIB)])
    C.print_table(
        f"{rows} rows of {len(names)} signals from {figures['dump']} (targets: <= {TIME_TARGET}x the "
        f"function's time, < {MEMORY_TARGET_MIB:.0f} MiB)",
        ["run", "median", "min", "max", "x extract", "peak MiB", "time/memory"],
        table,
    )
    C.emit_json(figures, args.json_out)
    return 0 if ok else 1


if __name__ == "__main__":
    C.run_main(main)
