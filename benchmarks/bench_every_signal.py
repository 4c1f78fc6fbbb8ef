#!/usr/bin/env python3
"""Every-signal work against the bare scan, in one run: each figure is a
ratio to `metadata` of the same dump, timed in the same rounds.

    python benchmarks/bench_every_signal.py [--size 1GiB] [--signals 2000] [--repeat 5]
        [--baseline PATH]

Measures and targets (the default thread count is the CPUs this process may
run on):
  toggles of every signal, 1 thread and default .... <= 1.5x metadata at the same thread count
  compare(f, f) of every signal, default ........... <= 3x metadata at the default
  toggles of 3 signals, find of a value that never
  occurs, 2 threads ................................ <= 0.55x the 1-thread time
  extract of ~1M rows .............................. reported; with --baseline, against that
                                                     build in the same rounds (no slower)

--baseline PATH times the same calls with the wavescan package found in PATH
(a directory holding a `wavescan` package, such as `pip install --target`
makes), each call in a child process, taking turns with this build.
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import time

import common as C

TOGGLES_TARGET = 1.5
COMPARE_TARGET = 3.0
SCAN_TARGET = 0.55
NEVER_VALUE = "0x123456789abcdef0123"

# Runs one call in a child process and prints its time; used for --baseline.
CHILD = r"""
import json, os, sys, time
import wavescan
name, args, kwargs = json.loads(sys.argv[1])
start = time.perf_counter()
getattr(wavescan, name)(*args, **kwargs)
print(time.perf_counter() - start)
"""


def set_threads(n: int | None) -> None:
    if n is None:
        os.environ.pop("WAVESCAN_THREADS", None)
    else:
        os.environ["WAVESCAN_THREADS"] = str(n)


def timed(ws, name: str, args: list, kwargs: dict, threads: int | None) -> float:
    set_threads(threads)
    start = time.perf_counter()
    C.call(ws, name, *args, **kwargs)
    return time.perf_counter() - start


def timed_child(path: str, name: str, args: list, kwargs: dict, threads: int | None) -> float:
    env = dict(os.environ, PYTHONPATH=path)
    if threads is None:
        env.pop("WAVESCAN_THREADS", None)
    else:
        env["WAVESCAN_THREADS"] = str(threads)
    out = subprocess.run([sys.executable, "-c", CHILD, json.dumps([name, args, kwargs])], env=env,
                         capture_output=True, text=True, check=True)
    return float(out.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = C.arg_parser(__doc__)
    parser.add_argument("--baseline", help="directory holding an older wavescan package to time against")
    parser.set_defaults(signals=2000)
    args = parser.parse_args()
    ws = C.import_wavescan()
    dump = C.ensure_dump(C.parse_size(args.size), args.data_dir, args.seed, args.signals)
    path = dump["path"]
    names = C.call(ws, "list_signals", path)
    info = dump
    few = C.resolve_signals(ws, path, ["top.clk"] + info.get("busy", [])[:2])[:3]
    if len(few) < 3:
        few = names[:3]
    end_time = C.call(ws, "metadata", path)["end_time"]
    # About a million rows: every signal over a short window.
    window_end = max(1, end_time // 70)
    default = len(os.sched_getaffinity(0))

    calls = {
        "metadata/1": ("metadata", [path], {}, 1),
        "metadata/default": ("metadata", [path], {}, None),
        "metadata/2": ("metadata", [path], {}, 2),
        "toggles every/1": ("toggles", [path, names], {}, 1),
        "toggles every/default": ("toggles", [path, names], {}, None),
        "compare every/default": ("compare", [path, path], {}, None),
        "toggles 3/1": ("toggles", [path, few], {}, 1),
        "toggles 3/2": ("toggles", [path, few], {}, 2),
        "find never/1": ("find", [path, few[0], NEVER_VALUE], {}, 1),
        "find never/2": ("find", [path, few[0], NEVER_VALUE], {}, 2),
        "extract ~1M rows/default": ("extract", [path, names], {"end": window_end}, None),
    }
    C.warm_cache(path)
    times: dict[str, list[float]] = {key: [] for key in calls}
    base_times: dict[str, list[float]] = {}
    if args.baseline:
        base_times = {key: [] for key in ("metadata/default", "toggles every/default", "compare every/default",
                                          "extract ~1M rows/default")}
    for round_ in range(args.repeat):
        C.log(f"round {round_ + 1}/{args.repeat}")
        for key, (name, a, kw, threads) in calls.items():
            times[key].append(timed(ws, name, a, kw, threads))
            if key in base_times:
                base_times[key].append(timed_child(args.baseline, name, a, kw, threads))
    median = {key: statistics.median(v) for key, v in times.items()}

    def ratio(a: str, b: str) -> float:
        return median[a] / median[b]

    checks = [
        ("toggles every / metadata, 1 thread", ratio("toggles every/1", "metadata/1"), TOGGLES_TARGET),
        ("toggles every / metadata, default", ratio("toggles every/default", "metadata/default"), TOGGLES_TARGET),
        ("compare(f, f) / metadata, default", ratio("compare every/default", "metadata/default"), COMPARE_TARGET),
        ("toggles 3, 2 threads / 1 thread", ratio("toggles 3/2", "toggles 3/1"), SCAN_TARGET),
        ("find never, 2 threads / 1 thread", ratio("find never/2", "find never/1"), SCAN_TARGET),
        ("metadata, 2 threads / 1 thread", ratio("metadata/2", "metadata/1"), None),
    ]
    rows = [[key, f"{median[key]:.3f} s"] for key in calls]
    print(f"dump: {path} ({C.format_size(dump['size'])}, {len(names)} signals), default threads {default}")
    C.print_table("times", ["call/threads", "median"], rows)
    out_rows = []
    for label, value, target in checks:
        verdict = "" if target is None else ("ok" if value <= target else "MISSED")
        out_rows.append([label, f"{value:.2f}", "-" if target is None else f"<= {target}", verdict])
    if base_times:
        for key, values in base_times.items():
            base = statistics.median(values)
            out_rows.append([f"{key}: this build / baseline", f"{median[key] / base:.2f}", "-", ""])
    C.print_table("ratios", ["ratio", "value", "target", ""], out_rows)
    print(json.dumps({"median_s": median, "all_s": times,
                      "baseline_median_s": {k: statistics.median(v) for k, v in base_times.items()},
                      "ratios": {label: value for label, value, _ in checks}}))


if __name__ == "__main__":
    C.run_main(main)
