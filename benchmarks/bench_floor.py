#!/usr/bin/env python3
"""Puts the scan figures in scale: times, in one run, `wc -l`, a bare C++
loop that only finds each line's end and branches on its first byte
(floor/line_dispatch.cpp, built here with $CXX or g++; x86-64 only), and wavescan.metadata(),
which reads the same lines and validates every one.

    python benchmarks/bench_floor.py [--size 1GiB] [--repeat 5]

No target: the floor is what any line-at-a-time reader pays before it parses
anything.
"""

from __future__ import annotations

import os
import shlex
import shutil
import subprocess
import tempfile

import common as C
from common import BenchFailure

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "floor", "line_dispatch.cpp")


def build_floor(workdir: str) -> str:
    cxx = shlex.split(os.environ.get("CXX", "")) or [shutil.which("g++") or shutil.which("c++") or ""]
    if not cxx[0]:
        raise BenchFailure("no C++ compiler found (set CXX)")
    exe = os.path.join(workdir, "line_dispatch")
    proc = subprocess.run([*cxx, "-O3", "-std=c++20", SOURCE, "-o", exe],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise BenchFailure(f"building {SOURCE} failed: {proc.stderr.decode(errors='replace')}")
    return exe


def main() -> int:
    args = C.arg_parser(__doc__.split("\n\n")[0]).parse_args()
    size = C.parse_size(args.size)
    ws = C.import_wavescan()
    C.function(ws, "metadata")
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    path = info["path"]
    with tempfile.TemporaryDirectory() as workdir:
        exe = build_floor(workdir)
        C.warm_cache(path)
        C.log("timing wc -l ...")
        wc, lines = C.wc_lines(path, args.repeat)
        C.log("timing the line-dispatch floor ...")
        floor, out = C.time_command([exe, path], args.repeat)
    counts = dict(zip(out.split()[0::2], map(int, out.split()[1::2])))
    if counts.get("newlines") != lines:
        raise BenchFailure(f"the floor loop counted {counts.get('newlines')} newlines, wc -l {lines}")
    C.log("timing metadata ...")
    md, _ = C.time_calls(lambda: C.call(ws, "metadata", path), args.repeat)

    rows = []
    for label, st in (("wc -l", wc), ("line-dispatch floor", floor), ("metadata", md)):
        rows.append([label, *C.time_cells(st),
                     f"{C.ratio(st['median'], wc['median']):.2f}x"])
    print(f"dump: {path}  {info['size'] / C.MIB:.0f} MiB, {lines} lines")
    C.print_table(f"time (median of {args.repeat})", ["measure", "median", "min", "max", "vs wc -l"], rows)
    figures = {"bench": "floor", "size": info["size"], "lines": lines, "repeat": args.repeat,
               "wc_l_s": round(wc["median"], 6), "floor_s": round(floor["median"], 6),
               "metadata_s": round(md["median"], 6),
               "floor_ratio": C.ratio(floor["median"], wc["median"]),
               "metadata_ratio": C.ratio(md["median"], wc["median"]),
               "metadata_vs_floor": C.ratio(md["median"], floor["median"]),
               "floor_counts": counts}
    figures.update(C.machine_note())
    C.emit_json(figures, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
