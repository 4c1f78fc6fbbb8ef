#!/usr/bin/env python3
"""Times wavescan.compare() on two equal large dumps over 10 signals against
toggles() of the same signals on both files, then compare() over all signals
of two dumps that differ in one signal (time and peak memory).

    python benchmarks/bench_compare.py [--size 1GiB] [--all-size SIZE] [--repeat 5]

Targets: compare(10 signals) <= 2x (toggles(file1) + toggles(file2)).  The
all-signal compare has no fixed target; its time and memory are reported.
By default it runs on dumps of --size as well; --all-size picks a smaller
pair (e.g. 256MiB) should the all-signal compare of the large pair need too
much memory.
"""

from __future__ import annotations

import common as C

COMPARE_TARGET = 2.0


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.add_argument("--all-size", default=None,
                    help="dump size for the all-signal compare of differing dumps (default: --size)")
    ap.add_argument("--max-mismatches", type=int, default=1000,
                    help="max_mismatches for the all-signal compare (default 1000; -1 for none)")
    ap.add_argument("--mutate", default=None,
                    help="signal whose values differ in the second dump (default: the generator's "
                         "moderately active scalar)")
    args = ap.parse_args()
    size = C.parse_size(args.size)
    all_size = C.parse_size(args.all_size) if args.all_size else size
    mem_limit = C.parse_size(args.mem_limit)
    max_mm = None if args.max_mismatches < 0 else args.max_mismatches
    rep = args.repeat

    ws = C.import_wavescan()
    for name in ("compare", "toggles"):
        C.function(ws, name)

    # Equal dumps, 10 signals
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    path1 = info["path"]
    path2 = C.ensure_copy(info)
    names = info["signals"]["sample"][:10]
    sigs = C.resolve_signals(ws, path1, names)
    C.warm_cache(path1, path2)

    C.log("timing compare of equal dumps over 10 signals ...")
    cmp_eq, cmp_eq_res = C.time_calls(lambda: C.call(ws, "compare", path1, path2, signals=sigs), rep)
    C.log("timing toggles on both files ...")
    tog1, _ = C.time_calls(lambda: C.call(ws, "toggles", path1, sigs), rep)
    tog2, _ = C.time_calls(lambda: C.call(ws, "toggles", path2, sigs), rep)
    tog_sum = tog1["median"] + tog2["median"]
    eq_ratio = C.ratio(cmp_eq["median"], tog_sum)
    eq_passed = cmp_eq_res.get("passed") if isinstance(cmp_eq_res, dict) else None
    eq_total = cmp_eq_res.get("total_mismatches") if isinstance(cmp_eq_res, dict) else None
    C.log("measuring peak memory of the 10-signal compare ...")
    mem_eq = C.peak_memory(ws, "compare", path1, path2, signals=sigs, mem_limit=mem_limit)

    # Dumps differing in one signal, all signals
    all_info = info if all_size == size else C.ensure_dump(all_size, args.data_dir, args.seed, args.signals)
    mutate = args.mutate or all_info["signals"]["scalar"]
    mut_info = C.ensure_dump(all_size, args.data_dir, args.seed, args.signals, mutate=mutate)
    pa, pb = all_info["path"], mut_info["path"]
    C.warm_cache(pa, pb)
    C.log(f"timing compare of all signals, {C.format_size(all_size)} dumps differing in {mutate} ...")
    cmp_all, cmp_all_res = C.time_calls(
        lambda: C.call(ws, "compare", pa, pb, max_mismatches=max_mm), rep)
    all_passed = cmp_all_res.get("passed") if isinstance(cmp_all_res, dict) else None
    all_total = cmp_all_res.get("total_mismatches") if isinstance(cmp_all_res, dict) else None
    all_listed = len(cmp_all_res.get("mismatches") or []) if isinstance(cmp_all_res, dict) else None
    all_sigs_mm = cmp_all_res.get("signals_with_mismatches") if isinstance(cmp_all_res, dict) else None
    cmp_all_res = None
    C.log("measuring peak memory of the all-signal compare ...")
    mem_all = C.peak_memory(ws, "compare", pa, pb, max_mismatches=max_mm, mem_limit=mem_limit)

    print(f"equal dumps: {path1} and its copy, {info['size'] / C.MIB:.0f} MiB each")
    print(f"10 signals: {sigs}")
    print(f"  compare: passed={eq_passed}, total_mismatches={eq_total}")
    print(f"differing dumps ({C.format_size(all_size)} chosen for the all-signal compare): "
          f"{pa} vs {pb}")
    print(f"  mutated signal {mutate}: {all_info['changes'].get(mutate)} changes after $dumpvars")
    print(f"  compare: passed={all_passed}, total_mismatches={all_total}, "
          f"signals_with_mismatches={all_sigs_mm}, listed={all_listed} (max_mismatches={max_mm})")
    C.print_table(f"time (median of {rep})", ["measure", "median", "min", "max", "ratio", "target", ""], [
        ["toggles 10 sig, file 1", *C.time_cells(tog1), "", "", ""],
        ["toggles 10 sig, file 2", *C.time_cells(tog2), "", "", ""],
        ["compare 10 sig, equal", *C.time_cells(cmp_eq),
         f"{eq_ratio:.2f}x sum", f"<= {COMPARE_TARGET:g}x", C.verdict(eq_ratio, COMPARE_TARGET)],
        [f"compare all sig, {C.format_size(all_size)}", *C.time_cells(cmp_all), "", "", ""],
    ])
    C.print_table("peak memory above the interpreter (fresh process)", ["measure", "delta"], [
        ["compare 10 signals, equal", f"{mem_eq['delta_mib']:.1f} MiB"],
        [f"compare all signals, {C.format_size(all_size)}", f"{mem_all['delta_mib']:.1f} MiB"],
    ])
    C.emit_json({
        "bench": "compare", "size": info["size"], "repeat": rep,
        "signals": sigs,
        "compare_10_s": round(cmp_eq["median"], 6), "compare_10_times": cmp_eq["times"],
        "toggles_file1_s": round(tog1["median"], 6), "toggles_file2_s": round(tog2["median"], 6),
        "toggles_sum_s": round(tog_sum, 6), "compare_10_ratio": eq_ratio, "ratio_target": COMPARE_TARGET,
        "compare_10_passed": eq_passed, "compare_10_mem_mib": mem_eq["delta_mib"],
        "all_size": all_info["size"], "mutated_signal": mutate, "max_mismatches": max_mm,
        "compare_all_s": round(cmp_all["median"], 6), "compare_all_times": cmp_all["times"],
        "compare_all_mem_mib": mem_all["delta_mib"], "compare_all_passed": all_passed,
        "compare_all_total_mismatches": all_total, "compare_all_listed": all_listed,
        **C.machine_note(),
    }, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
