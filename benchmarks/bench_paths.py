#!/usr/bin/env python3
"""Times the fixed cost of one call, to which converting its path adds:
list_signals and metadata of the small sample dump, with the path given as
str, bytes and pathlib.Path, each form against str in the same run.

    python benchmarks/bench_paths.py [--calls 2000] [--repeat 5]

A module that refuses a form (a build from before paths were taken as
open() takes them) shows it as refused; run the script against such a build
(PYTHONPATH=...) for the str baseline of that build.
"""

from __future__ import annotations

import gc
import os
import pathlib
import statistics
import time

import common as C

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "sample.vcd")

FORMS = {
    "str": SAMPLE,
    "bytes": os.fsencode(SAMPLE),
    "Path": pathlib.Path(SAMPLE),
}


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.add_argument("--calls", type=int, default=2000, help="calls per timed run (default 2000)")
    args = ap.parse_args()
    ws = C.import_wavescan()
    rows = []
    figures: dict = {"module": C.module_dir(ws), "calls": args.calls, "machine": C.machine_note()}
    for name in ("list_signals", "metadata"):
        fn = C.function(ws, name)
        accepted = {}
        for form, path in FORMS.items():
            try:
                fn(path)
                accepted[form] = path
            except TypeError:
                rows.append([name, form, "refused", "", ""])
        # The forms take turns within each round, so that a machine busy
        # with other work slows them alike.
        times: dict[str, list[float]] = {form: [] for form in accepted}
        for _ in range(max(1, args.repeat)):
            for form, path in accepted.items():
                gc.collect()
                start = time.perf_counter()
                for _ in range(args.calls):
                    fn(path)
                times[form].append((time.perf_counter() - start) / args.calls)
        per_call = {form: statistics.median(t) for form, t in times.items()}
        for form, t in times.items():
            rows.append([name, form, f"{per_call[form] * 1e6:.1f} us", f"{min(t) * 1e6:.1f} us",
                         f"{C.ratio(per_call[form], per_call['str'])}x"])
        figures[name] = {form: {"median": per_call[form], "times": t} for form, t in times.items()}
    C.print_table("Per call: median and min of the runs; ratio of medians against str",
                  ["function", "path", "median", "min", "vs str"], rows)
    C.emit_json(figures, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
