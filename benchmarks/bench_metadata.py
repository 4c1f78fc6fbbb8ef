#!/usr/bin/env python3
"""Times wavescan.metadata() on a large dump against `wc -l`, and measures
its peak memory on that dump and on a small one.

    python benchmarks/bench_metadata.py [--size 1GiB] [--small-size 64MiB] [--repeat 5]

Targets: metadata time <= 5x `wc -l` on the same (page-cached) file; peak
memory above the interpreter <= 30 MiB, the same on the small and the large
dump (it must not grow with the file).
"""

from __future__ import annotations

import common as C

TIME_TARGET = 5.0  # x wc -l
MEM_TARGET_MIB = 30.0


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.add_argument("--small-size", default="64MiB",
                    help="second dump for the memory comparison (default 64MiB)")
    args = ap.parse_args()
    size = C.parse_size(args.size)
    small = C.parse_size(args.small_size)
    mem_limit = C.parse_size(args.mem_limit)

    ws = C.import_wavescan()
    C.function(ws, "metadata")
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    small_info = C.ensure_dump(small, args.data_dir, args.seed, args.signals)
    path = info["path"]

    C.warm_cache(path)
    C.log("timing wc -l ...")
    wc, lines = C.wc_lines(path, args.repeat)
    C.log("timing metadata ...")
    md, result = C.time_calls(lambda: C.call(ws, "metadata", path), args.repeat)
    C.log("measuring peak memory ...")
    mem_big = C.peak_memory(ws, "metadata", path, mem_limit=mem_limit)
    mem_small = C.peak_memory(ws, "metadata", small_info["path"], mem_limit=mem_limit)

    r = C.ratio(md["median"], wc["median"])
    growth = round(mem_big["delta_mib"] - mem_small["delta_mib"], 2)
    expected = {"signal_count": info["signal_count"], "start_time": info["first_time"],
                "end_time": info["last_time"], "timescale": info["timescale"]}
    got = {k: result.get(k) for k in expected} if isinstance(result, dict) else result

    print(f"dump: {path}  {info['size'] / C.MIB:.0f} MiB, {lines} lines "
          f"({info['signal_count']} signals, {info['code_count']} codes)")
    print(f"metadata result: {got}")
    if got != expected:
        print(f"  note: generator says {expected}")
    C.print_table(f"time (median of {args.repeat})", ["measure", "median", "min", "max", "vs wc -l", "target", ""], [
        ["wc -l", *C.time_cells(wc), "1.00x", "", ""],
        ["metadata", *C.time_cells(md),
         f"{r:.2f}x", f"<= {TIME_TARGET:g}x", C.verdict(r, TIME_TARGET)],
    ])
    C.print_table("peak memory above the interpreter (fresh process)", ["dump", "size", "delta", "target", ""], [
        [C.format_size(small), f"{small_info['size'] / C.MIB:.0f} MiB", f"{mem_small['delta_mib']:.1f} MiB",
         f"<= {MEM_TARGET_MIB:g} MiB", C.verdict(mem_small["delta_mib"], MEM_TARGET_MIB)],
        [C.format_size(size), f"{info['size'] / C.MIB:.0f} MiB", f"{mem_big['delta_mib']:.1f} MiB",
         f"<= {MEM_TARGET_MIB:g} MiB", C.verdict(mem_big["delta_mib"], MEM_TARGET_MIB)],
        ["growth", "", f"{growth:+.1f} MiB", "~0", ""],
    ])
    C.emit_json({
        "bench": "metadata",
        "size": info["size"], "lines": lines, "repeat": args.repeat,
        "wc_l_s": round(wc["median"], 6), "metadata_s": round(md["median"], 6),
        "ratio_vs_wc": r, "ratio_target": TIME_TARGET,
        "wc_l_times": wc["times"], "metadata_times": md["times"],
        "mem_mib": mem_big["delta_mib"], "mem_small_mib": mem_small["delta_mib"],
        "small_size": small_info["size"], "mem_growth_mib": growth, "mem_target_mib": MEM_TARGET_MIB,
        "result": got, "result_matches_generator": got == expected,
        **C.machine_note(),
    }, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
