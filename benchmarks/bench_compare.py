#!/usr/bin/env python3
"""Times wavescan.compare() on two large dumps and measures its memory, each
against toggles() of the same signals in the same run:

    python benchmarks/bench_compare.py [--size 1GiB] [--repeat 5] [--mem-size 4GiB] [--threads 1,2,4]

Measures and targets:
  compare of two equal dumps, 10 signals ........ <= 0.7x toggles of the 10
                                                   signals on both files (sum)
  compare of dumps differing in one signal,
  every signal .................................. <= 1.5x toggles of every
                                                   signal on one of the files
  peak memory of that compare ................... <= 64 MiB plus the recorded
                                                   mismatches, the same on a
                                                   --mem-size pair (e.g. 4GiB)
  with --threads: both compares per WAVESCAN_THREADS
  count, the counts taking turns ............... reported against the
                                                   first count
"""

from __future__ import annotations

import os

import common as C

EQUAL_TARGET = 0.7
ALL_TARGET = 1.5
MEMORY_TARGET_MIB = 64
# What one recorded mismatch may add to the peak: its record in C++ and its
# dict in Python, with room to spare.
MISMATCH_ALLOWANCE_KIB = 1


def _summary(result) -> dict:
    if not isinstance(result, dict):
        return {}
    return {"passed": result.get("passed"), "total_mismatches": result.get("total_mismatches"),
            "signals_with_mismatches": result.get("signals_with_mismatches"),
            "listed": len(result.get("mismatches") or [])}


def _memory_cap(recorded: int | None) -> float:
    return MEMORY_TARGET_MIB + (recorded or 0) * MISMATCH_ALLOWANCE_KIB / 1024


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.add_argument("--max-mismatches", type=int, default=1000,
                    help="max_mismatches for the every-signal compare (default 1000; -1 for none)")
    ap.add_argument("--mutate", default=None,
                    help="signal whose values differ in the second dump (default: the generator's "
                         "moderately active scalar)")
    ap.add_argument("--mem-size", default=None,
                    help="also measure the memory of the every-signal compare on a pair of this size "
                         "(e.g. 4GiB), to show that it does not grow with the dumps")
    ap.add_argument("--skip-equal", action="store_true", help="leave out the 10-signal compare")
    ap.add_argument("--threads", default=None,
                    help="also time both compares with each of these WAVESCAN_THREADS counts, taking turns "
                         "(e.g. 1,2,4); ratios against the first")
    args = ap.parse_args()
    size = C.parse_size(args.size)
    mem_limit = C.parse_size(args.mem_limit)
    max_mm = None if args.max_mismatches < 0 else args.max_mismatches
    rep = args.repeat
    figures: dict = {"bench": "compare", "size": size, "repeat": rep, "max_mismatches": max_mm}
    time_rows, memory_rows = [], []

    ws = C.import_wavescan()
    for name in ("compare", "toggles", "list_signals"):
        C.function(ws, name)
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    path1 = info["path"]

    if not args.skip_equal:
        path2 = C.ensure_copy(info)
        sigs = C.resolve_signals(ws, path1, info["signals"]["sample"][:10])
        C.warm_cache(path1, path2)
        C.log("timing compare of equal dumps over 10 signals, alternating with toggles on each file ...")
        (cmp_eq, cmp_eq_res), (tog1, _), (tog2, _) = C.time_alternating([
            lambda: C.call(ws, "compare", path1, path2, signals=sigs),
            lambda: C.call(ws, "toggles", path1, sigs),
            lambda: C.call(ws, "toggles", path2, sigs),
        ], rep)
        tog_sum = tog1["median"] + tog2["median"]
        eq_ratio = C.ratio(cmp_eq["median"], tog_sum)
        C.log("measuring peak memory of the 10-signal compare ...")
        mem_eq = C.peak_memory(ws, "compare", path1, path2, signals=sigs, mem_limit=mem_limit)
        print(f"equal dumps: {path1} and its copy, {info['size'] / C.MIB:.0f} MiB each; 10 signals: {sigs}")
        print(f"  compare: {_summary(cmp_eq_res)}")
        time_rows += [
            ["toggles 10 sig, file 1", *C.time_cells(tog1), "", "", ""],
            ["toggles 10 sig, file 2", *C.time_cells(tog2), "", "", ""],
            ["compare 10 sig, equal", *C.time_cells(cmp_eq), f"{eq_ratio:.2f}x sum",
             f"<= {EQUAL_TARGET:g}x", C.verdict(eq_ratio, EQUAL_TARGET)],
        ]
        memory_rows.append(["compare 10 signals, equal", f"{mem_eq['delta_mib']:.1f} MiB", "", ""])
        figures.update({
            "signals": sigs, "compare_10_s": round(cmp_eq["median"], 6), "compare_10_times": cmp_eq["times"],
            "toggles_file1_s": round(tog1["median"], 6), "toggles_file2_s": round(tog2["median"], 6),
            "toggles_sum_s": round(tog_sum, 6), "compare_10_ratio": eq_ratio, "compare_10_target": EQUAL_TARGET,
            "compare_10": _summary(cmp_eq_res), "compare_10_mem_mib": mem_eq["delta_mib"],
        })

    # Dumps differing in one signal, every signal compared.
    mutate = args.mutate or info["signals"]["scalar"]
    mut_info = C.ensure_dump(size, args.data_dir, args.seed, args.signals, mutate=mutate)
    pb = mut_info["path"]
    every = C.call(ws, "list_signals", path1)
    C.warm_cache(path1, pb)
    C.log(f"timing compare of every signal, dumps differing in {mutate}, alternating with toggles ...")
    (cmp_all, cmp_all_res), (tog_all, _) = C.time_alternating([
        lambda: C.call(ws, "compare", path1, pb, max_mismatches=max_mm),
        lambda: C.call(ws, "toggles", path1, every),
    ], rep)
    all_summary = _summary(cmp_all_res)
    cmp_all_res = None
    all_ratio = C.ratio(cmp_all["median"], tog_all["median"])
    C.log("measuring peak memory of the every-signal compare ...")
    mem_all = C.peak_memory(ws, "compare", path1, pb, max_mismatches=max_mm, mem_limit=mem_limit)
    recorded = all_summary.get("listed")
    cap = _memory_cap(recorded)
    print(f"differing dumps: {path1} vs {pb}")
    print(f"  mutated signal {mutate}: {info['changes'].get(mutate)} changes after $dumpvars")
    print(f"  compare: {all_summary} (max_mismatches={max_mm})")
    time_rows += [
        [f"toggles all {len(every)} sig, file 1", *C.time_cells(tog_all), "", "", ""],
        ["compare all sig, differing", *C.time_cells(cmp_all), f"{all_ratio:.2f}x toggles",
         f"<= {ALL_TARGET:g}x", C.verdict(all_ratio, ALL_TARGET)],
    ]
    memory_rows.append([f"compare all signals, {C.format_size(size)}", f"{mem_all['delta_mib']:.1f} MiB",
                        f"<= {cap:.1f} MiB", C.verdict(mem_all["delta_mib"], cap)])
    figures.update({
        "mutated_signal": mutate, "signal_count": len(every),
        "compare_all_s": round(cmp_all["median"], 6), "compare_all_times": cmp_all["times"],
        "toggles_all_s": round(tog_all["median"], 6), "toggles_all_times": tog_all["times"],
        "compare_all_ratio": all_ratio, "compare_all_target": ALL_TARGET,
        "compare_all": all_summary, "compare_all_mem_mib": mem_all["delta_mib"],
        "compare_all_mem_cap_mib": round(cap, 2),
    })

    if args.mem_size:
        big = C.parse_size(args.mem_size)
        big_info = C.ensure_dump(big, args.data_dir, args.seed, args.signals)
        big_mut = C.ensure_dump(big, args.data_dir, args.seed, args.signals, mutate=mutate)
        C.warm_cache(big_info["path"], big_mut["path"])
        C.log(f"measuring peak memory of the every-signal compare on the {C.format_size(big)} pair ...")
        mem_big = C.peak_memory(ws, "compare", big_info["path"], big_mut["path"], max_mismatches=max_mm,
                                mem_limit=mem_limit)
        big_recorded = mem_big["summary"].get("total_mismatches")
        big_cap = _memory_cap(big_recorded)
        memory_rows.append([f"compare all signals, {C.format_size(big)}", f"{mem_big['delta_mib']:.1f} MiB",
                            f"<= {big_cap:.1f} MiB", C.verdict(mem_big["delta_mib"], big_cap)])
        print(f"  {C.format_size(big)} pair: {mem_big['summary']}, {mem_big['seconds']:.1f} s in the memory run")
        figures.update({"mem_size": big, "compare_big_mem_mib": mem_big["delta_mib"],
                        "compare_big_seconds": mem_big["seconds"], "compare_big": mem_big["summary"],
                        "compare_big_mem_cap_mib": round(big_cap, 2)})

    if args.threads:
        counts = [int(n) for n in args.threads.split(",")]
        cases = [("compare all sig, differing", (path1, pb), {"max_mismatches": max_mm})]
        if not args.skip_equal:
            cases.append(("compare 10 sig, equal", (path1, path2), {"signals": sigs}))

        def with_threads(n, paths, kwargs):
            def run():
                before = os.environ.get("WAVESCAN_THREADS")
                os.environ["WAVESCAN_THREADS"] = str(n)
                try:
                    return C.call(ws, "compare", *paths, **kwargs)
                finally:
                    if before is None:
                        os.environ.pop("WAVESCAN_THREADS", None)
                    else:
                        os.environ["WAVESCAN_THREADS"] = before
            return run

        for label, paths, kwargs in cases:
            C.warm_cache(*paths)
            C.log(f"timing {label} with WAVESCAN_THREADS={args.threads}, taking turns ...")
            timed = C.time_alternating([with_threads(n, paths, kwargs) for n in counts], rep)
            base = timed[0][0]["median"]
            for n, (t, _) in zip(counts, timed):
                ratio = C.ratio(t["median"], base)
                time_rows.append([f"{label}, {n} thread(s)", *C.time_cells(t), f"{ratio:.2f}x {counts[0]} thr",
                                  "", ""])
                figures[f"{label.replace(' ', '_').replace(',', '')}_threads_{n}_s"] = round(t["median"], 6)

    C.print_table(f"time (median of {rep}, alternating runs)",
                  ["measure", "median", "min", "max", "ratio", "target", ""], time_rows)
    C.print_table("peak memory above the interpreter (fresh process)",
                  ["measure", "delta", "target", ""], memory_rows)
    C.emit_json({**figures, **C.machine_note()}, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
