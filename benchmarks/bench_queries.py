#!/usr/bin/env python3
"""Times wavescan.toggles(), find() and extract() on a large dump, in one run
with the `wc -l` baseline, plus the early stop of a bounded query and the
peak memory of toggles/find on a small and a large dump.

    python benchmarks/bench_queries.py [--size 1GiB] [--small-size 64MiB] [--repeat 5] [--rows 1000000]

Measures and targets:
  toggles, 3 signals, whole file ........ <= 5x wc -l
  find of a value that never occurs ..... <= 5x wc -l (one call per signal)
  extract of ~1M rows ................... <= 0.5x the time Python takes to build
                                          the same 1M three-key dicts from
                                          ready-made tuples
  toggles with end at 1% of the span .... ~0.01x the whole-file toggles
  peak memory of toggles/find ........... the same on the small and large dump
"""

from __future__ import annotations

import common as C
from common import BenchFailure

SCAN_TARGET = 5.0
EXTRACT_TARGET = 0.5
NEVER_VALUE = "0x123456789abcdef0123"


def _plan_extract(ws, path, info, names, resolved, rows_target):
    """Chooses [start, end] so that extract(names) yields about rows_target rows.

    The first guess comes from the generator's change counts (changes are
    spread evenly over time); then the window is scaled by target/actual
    until the count is within 2% or the window is the whole file.
    """
    first, last, step = info["first_time"], info["last_time"], info["time_step"]
    span = last - first
    density = sum(info["changes"][n] for n in names) / span  # rows per time unit
    width = rows_target / max(density, 1e-12)
    start = end = rows = None
    for _ in range(6):
        w = min(span, int(width) // step * step)
        start = first + span // 4 // step * step
        if start + w > last:
            start = last - w
        end = start + w
        result = C.call(ws, "extract", path, resolved, start=start, end=end)
        rows = len(result)
        del result
        C.log(f"  extract window [{start}, {end}] -> {rows} rows")
        if abs(rows - rows_target) <= 0.02 * rows_target or rows == 0 or (w >= span and rows < rows_target):
            break
        width = w * rows_target / rows
    return start, end, rows


def _plan_window_by_rows(ws, path, info, names, rows_target):
    """Chooses [start, end] at the start of the dump so that extract(names)
    yields about rows_target rows, scaling the window by target/actual until
    within 2%. Starting at the first time keeps the scan short: what is
    measured is mostly the building of the rows."""
    first, last, step = info["first_time"], info["last_time"], info["time_step"]
    span = last - first
    width = span // 100
    start = first
    end = start
    for _ in range(8):
        width = max(step, min(span // 2, width // step * step))
        end = start + width
        rows = len(C.call(ws, "extract", path, names, start=start, end=end))
        C.log(f"  extract window [{start}, {end}] -> {rows} rows")
        if abs(rows - rows_target) <= 0.02 * rows_target or rows == 0:
            break
        width = int(width * rows_target / rows)
    return start, end


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.add_argument("--small-size", default="64MiB",
                    help="second dump for the memory comparison (default 64MiB)")
    ap.add_argument("--rows", type=int, default=1_000_000, help="extract rows to aim for (default 1000000)")
    ap.add_argument("--extract-from", choices=("all", "busy"), default="all",
                    help="extract every declared signal over a short window, so that building the "
                         "Python rows dominates (default), or the clock and the busy signals over a "
                         "longer one")
    ap.add_argument("--extract-signals", type=int, default=0,
                    help="how many busy signals to extract besides the clock (default: all the "
                         "generator's hot signals; fewer means a wider window)")
    args = ap.parse_args()
    size = C.parse_size(args.size)
    small = C.parse_size(args.small_size)
    mem_limit = C.parse_size(args.mem_limit)
    rep = args.repeat

    ws = C.import_wavescan()
    for name in ("toggles", "find", "extract"):
        C.function(ws, name)
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    small_info = C.ensure_dump(small, args.data_dir, args.seed, args.signals)
    path = info["path"]
    sig = info["signals"]

    tog_names = [sig["clock"], sig["scalar"], sig["vector"]]
    find_names = [sig["clock"], sig["scalar"], sig["rare"]]
    busy = sig["busy"][:args.extract_signals] if args.extract_signals > 0 else sig["busy"]
    ext_names = [sig["clock"]] + busy
    all_names = list(dict.fromkeys(tog_names + find_names + ext_names))
    resolved = dict(zip(all_names, C.resolve_signals(ws, path, all_names)))
    tog_sigs = [resolved[n] for n in tog_names]
    ext_sigs = [resolved[n] for n in ext_names]

    C.warm_cache(path)
    figures = {"bench": "queries", "size": info["size"], "repeat": rep}

    C.log("timing wc -l ...")
    wc, lines = C.wc_lines(path, rep)
    figures.update(lines=lines, wc_l_s=round(wc["median"], 6), wc_l_times=wc["times"])

    # toggles over the whole file
    C.log("timing toggles ...")
    tog, tog_res = C.time_calls(lambda: C.call(ws, "toggles", path, tog_sigs), rep)
    tog_ratio = C.ratio(tog["median"], wc["median"])
    figures.update(toggles_s=round(tog["median"], 6), toggles_times=tog["times"],
                   toggles_ratio=tog_ratio, toggles_result=tog_res)

    # find of a value that never occurs: a whole-file scan per call
    C.log("timing find ...")
    find_rows = []
    find_fig = {}
    for n in find_names:
        s = resolved[n]
        st, res = C.time_calls(lambda s=s: C.call(ws, "find", path, s, NEVER_VALUE), rep)
        found = res.get("found") if isinstance(res, dict) else res
        rr = C.ratio(st["median"], wc["median"])
        find_rows.append([f"find {n}", *C.time_cells(st),
                          f"{rr:.2f}x", f"<= {SCAN_TARGET:g}x",
                          C.verdict(rr, SCAN_TARGET) + ("" if found is False else f" (found={found}!)")])
        find_fig[n] = {"s": round(st["median"], 6), "times": st["times"], "ratio": rr, "found": found}
    figures.update(find=find_fig, find_ratio_max=max(v["ratio"] for v in find_fig.values()))

    # early stop: toggles with end at 1% of the time span
    C.log("timing early stop ...")
    span = info["last_time"] - info["first_time"]
    end_1pct = info["first_time"] + span // 100
    early, _ = C.time_calls(lambda: C.call(ws, "toggles", path, tog_sigs, end=end_1pct), rep)
    early_ratio = C.ratio(early["median"], tog["median"])
    figures.update(early_end=end_1pct, early_s=round(early["median"], 6), early_times=early["times"],
                   early_ratio=early_ratio)

    # extract of ~1M rows against Python building the same dicts
    C.log(f"planning the extract window for ~{args.rows} rows ...")
    if args.extract_from == "all":
        ext_sigs = C.call(ws, "list_signals", path)
        start, end = _plan_window_by_rows(ws, path, info, ext_sigs, args.rows)
    else:
        start, end, _ = _plan_extract(ws, path, info, ext_names, ext_sigs, args.rows)
    C.log("timing extract ...")
    ext, ext_res = C.time_calls(lambda: C.call(ws, "extract", path, ext_sigs, start=start, end=end), rep)
    rows = len(ext_res)
    try:
        tuples = [(r["signal"], r["time"], r["value"]) for r in ext_res]
    except (TypeError, KeyError) as e:
        raise BenchFailure(f"extract rows are not {{'signal','time','value'}} dicts: {e!r} "
                           f"(first row: {ext_res[0]!r})", C.EXIT_CALL_FAILED) from None
    del ext_res
    C.log("timing the Python list of dicts ...")
    py, _ = C.time_calls(lambda: [{"signal": s, "time": t, "value": v} for s, t, v in tuples], rep)
    tuples = None  # free the 1M tuples before the next measurement
    C.log("timing toggles over the extract window (the scan alone) ...")
    scan, _ = C.time_calls(lambda: C.call(ws, "toggles", path, ext_sigs, start=start, end=end), rep)
    ext_ratio = C.ratio(ext["median"], py["median"])
    build_ratio = C.ratio(max(0.0, ext["median"] - scan["median"]), py["median"])
    figures.update(extract_signals=ext_sigs if len(ext_sigs) <= 16 else len(ext_sigs), extract_start=start, extract_end=end, extract_rows=rows,
                   extract_s=round(ext["median"], 6), extract_times=ext["times"],
                   python_dicts_s=round(py["median"], 6), python_dicts_times=py["times"],
                   extract_ratio=ext_ratio, window_toggles_s=round(scan["median"], 6),
                   extract_minus_scan_ratio=build_ratio)

    # peak memory of toggles and find, small vs large dump
    C.log("measuring peak memory ...")
    mem_rows = []
    mem_fig = {}
    small_tog = C.resolve_signals(ws, small_info["path"], tog_names)
    for label, d, tsigs in ((C.format_size(small), small_info, small_tog),
                            (C.format_size(size), info, tog_sigs)):
        mt = C.peak_memory(ws, "toggles", d["path"], tsigs, mem_limit=mem_limit)
        mf = C.peak_memory(ws, "find", d["path"], tsigs[1], NEVER_VALUE, mem_limit=mem_limit)
        mem_rows.append([label, f"{d['size'] / C.MIB:.0f} MiB", f"{mt['delta_mib']:.1f} MiB",
                         f"{mf['delta_mib']:.1f} MiB"])
        mem_fig[label] = {"toggles_mib": mt["delta_mib"], "find_mib": mf["delta_mib"], "bytes": d["size"]}
    small_l, big_l = C.format_size(small), C.format_size(size)
    tg = round(mem_fig[big_l]["toggles_mib"] - mem_fig[small_l]["toggles_mib"], 2)
    fg = round(mem_fig[big_l]["find_mib"] - mem_fig[small_l]["find_mib"], 2)
    mem_rows.append(["growth", "", f"{tg:+.1f} MiB", f"{fg:+.1f} MiB"])
    figures.update(memory=mem_fig, toggles_mem_growth_mib=tg, find_mem_growth_mib=fg)

    print(f"dump: {path}  {info['size'] / C.MIB:.0f} MiB, {lines} lines")
    print(f"toggles signals: {tog_sigs}")
    print(f"toggles result: {tog_res}   (generator changes: "
          f"{ {n: info['changes'].get(n) for n in tog_names} })")
    print(f"find value {NEVER_VALUE!r} on {[resolved[n] for n in find_names]}")
    print(f"extract: {len(ext_sigs)} signals, window [{start}, {end}] "
          f"({(end - start) / span:.1%} of the span), {rows} rows")
    C.print_table(f"time (median of {rep})", ["measure", "median", "min", "max", "ratio", "target", ""], [
        ["wc -l", *C.time_cells(wc), "1.00x", "", ""],
        ["toggles 3 signals", *C.time_cells(tog),
         f"{tog_ratio:.2f}x", f"<= {SCAN_TARGET:g}x", C.verdict(tog_ratio, SCAN_TARGET)],
        *find_rows,
        ["toggles end=1% span", *C.time_cells(early),
         f"{early_ratio:.3f}x toggles", "~0.01x", ""],
        [f"extract {rows} rows", *C.time_cells(ext),
         f"{ext_ratio:.2f}x python", f"<= {EXTRACT_TARGET:g}x", C.verdict(ext_ratio, EXTRACT_TARGET)],
        [f"python {rows} dicts", *C.time_cells(py), "1.00x", "", ""],
        ["toggles same window", *C.time_cells(scan),
         f"{build_ratio:.2f}x python", "(extract - scan)", ""],
    ])
    C.print_table("peak memory above the interpreter (fresh process)",
                  ["dump", "size", "toggles", "find"], mem_rows)
    figures.update(C.machine_note())
    C.emit_json(figures, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
