#!/usr/bin/env python3
"""Times the parallel body scan against the same build scanning on one thread
(WAVESCAN_THREADS=1), in one run: the speed-up per thread count, extract
against Python building the same dicts, two Python threads calling at once,
and the peak memory of toggles on a large and a very large dump.

    python benchmarks/bench_threads.py [--size 1GiB] [--big-size 4GiB] [--repeat 5] [--threads 1,2,4,8]

Measures and targets:
  metadata, toggles of 3 signals, find of a value
  that never occurs, 2 threads ................. <= 0.6x the 1-thread time
  the same with 1, 2, 4 and 8 threads .......... reported (beyond the CPUs:
                                                 the cost of oversubscription)
  extract of ~1M rows, every signal over a short
  window and the clock and busy signals over a
  long one ..................................... <= 1.1x Python building the
                                                 same dicts from tuples
  two Python threads, each toggles on its own
  dump, WAVESCAN_THREADS=1 ..................... <= 0.6x the two calls back
                                                 to back
  peak memory of toggles, --size and --big-size  <= 64 MiB above the
                                                 interpreter's
"""

from __future__ import annotations

import os
import threading
import time

import common as C

SCAN_TARGET = 0.6
EXTRACT_TARGET = 1.1
TWO_CALLERS_TARGET = 0.6
MEM_TARGET_MIB = 64.0
NEVER_VALUE = "0x123456789abcdef0123"


def set_threads(n: int | None) -> None:
    """Sets WAVESCAN_THREADS for the calls that follow (None: the default)."""
    if n is None:
        os.environ.pop("WAVESCAN_THREADS", None)
    else:
        os.environ["WAVESCAN_THREADS"] = str(n)


def time_per_threads(fn, counts: list[int], repeat: int) -> dict[int, dict]:
    """Times fn() with each thread count, the counts taking turns within each
    round so that a change of the machine's load meets them all alike."""
    times: dict[int, list[float]] = {n: [] for n in counts}
    for _ in range(max(1, repeat)):
        for n in counts:
            set_threads(n)
            stats, _ = C.time_calls(fn, 1)
            times[n].append(stats["times"][0])
    set_threads(None)
    return {n: C._stats(ts) for n, ts in times.items()}


def load() -> list[float]:
    return [round(x, 2) for x in os.getloadavg()]


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.add_argument("--big-size", default="4GiB", help="dump for the second memory figure (default 4GiB)")
    ap.add_argument("--threads", default="1,2,4,8", help="thread counts to time (default 1,2,4,8)")
    ap.add_argument("--rows", type=int, default=1_000_000, help="extract rows to aim for (default 1000000)")
    ap.add_argument("--skip-memory", action="store_true", help="leave out the peak-memory figures")
    args = ap.parse_args()
    size = C.parse_size(args.size)
    big = C.parse_size(args.big_size)
    counts = sorted({int(n) for n in args.threads.split(",")} | {1, 2})
    rep = args.repeat
    mem_limit = C.parse_size(args.mem_limit)

    ws = C.import_wavescan()
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    path = info["path"]
    copy = C.ensure_copy(info)
    sig = info["signals"]
    tog_names = C.resolve_signals(ws, path, [sig["clock"], sig["scalar"], sig["vector"]])
    find_name = C.resolve_signals(ws, path, [sig["scalar"]])[0]

    C.warm_cache(path, copy)
    figures = {"bench": "threads", "size": info["size"], "repeat": rep, "load_before": load()}

    # The scans, per thread count.
    scans = {
        "metadata": lambda: C.call(ws, "metadata", path),
        "toggles 3 signals": lambda: C.call(ws, "toggles", path, tog_names),
        "find never-occurring value": lambda: C.call(ws, "find", path, find_name, NEVER_VALUE),
    }
    scan_rows = []
    scan_fig = {}
    for label, fn in scans.items():
        C.log(f"timing {label} with {counts} threads ...")
        per = time_per_threads(fn, counts, rep)
        base = per[1]["median"]
        fig = {}
        for n in counts:
            r = C.ratio(per[n]["median"], base)
            target = f"<= {SCAN_TARGET:g}x" if n == 2 else ""
            scan_rows.append([f"{label}, {n} thread{'s' if n > 1 else ''}", *C.time_cells(per[n]), f"{r:.2f}x",
                              f"{base / per[n]['median']:.2f}", target,
                              C.verdict(r, SCAN_TARGET) if n == 2 else ""])
            fig[n] = {"s": round(per[n]["median"], 6), "times": per[n]["times"], "ratio": r}
        scan_fig[label] = fig

    # extract of ~1M rows against the comprehension building the same dicts:
    # every signal over a short window (building the rows is nearly all the
    # work), and the clock and the busy signals over a long one (the reading
    # is a large part, done by the workers while the dicts are built).
    from bench_queries import _plan_extract, _plan_window_by_rows

    extract_rows = []
    extract_fig = {}
    busy_names = [sig["clock"]] + sig["busy"]
    for label in ("every signal, short window", "clock and busy signals, long window"):
        C.log(f"planning the extract window ({label}) for ~{args.rows} rows ...")
        if label.startswith("every"):
            ext_sigs = C.call(ws, "list_signals", path)
            start, end = _plan_window_by_rows(ws, path, info, ext_sigs, args.rows)
        else:
            ext_sigs = C.resolve_signals(ws, path, busy_names)
            start, end, _ = _plan_extract(ws, path, info, busy_names, ext_sigs, args.rows)
        C.log("timing extract ...")
        ext, ext_res = C.time_calls(lambda: C.call(ws, "extract", path, ext_sigs, start=start, end=end), rep)
        rows = len(ext_res)
        tuples = [(r["signal"], r["time"], r["value"]) for r in ext_res]
        del ext_res
        C.log("timing the Python list of dicts ...")
        py, _ = C.time_calls(lambda: [{"signal": s, "time": t, "value": v} for s, t, v in tuples], rep)
        tuples = None
        set_threads(1)
        ext1, _ = C.time_calls(lambda: C.call(ws, "extract", path, ext_sigs, start=start, end=end), rep)
        set_threads(None)
        ratio = C.ratio(ext["median"], py["median"])
        ratio1 = C.ratio(ext1["median"], py["median"])
        extract_rows += [
            [f"{label}: {rows} rows, [{start}, {end}]", "", "", "", "", "", ""],
            ["  extract, default threads", *C.time_cells(ext), f"{ratio:.2f}x python", f"<= {EXTRACT_TARGET:g}x",
             C.verdict(ratio, EXTRACT_TARGET)],
            ["  extract, 1 thread", *C.time_cells(ext1), f"{ratio1:.2f}x python", "", ""],
            ["  python dicts", *C.time_cells(py), "1.00x", "", ""],
        ]
        extract_fig[label] = {"rows": rows, "start": start, "end": end, "signals": len(ext_sigs),
                              "s": round(ext["median"], 6), "times": ext["times"],
                              "one_thread_s": round(ext1["median"], 6), "one_thread_times": ext1["times"],
                              "python_s": round(py["median"], 6), "python_times": py["times"],
                              "ratio": ratio, "one_thread_ratio": ratio1}

    # Two Python threads, each running toggles on its own dump, one scan
    # thread each, against the same two calls back to back.
    C.log("timing two callers ...")
    set_threads(1)
    one = lambda p: C.call(ws, "toggles", p, tog_names)  # noqa: E731

    def back_to_back():
        one(path)
        one(copy)

    def at_once():
        errors = []

        def run(p):
            try:
                one(p)
            except BaseException as e:  # noqa: BLE001
                errors.append(e)

        workers = [threading.Thread(target=run, args=(p,)) for p in (path, copy)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        if errors:
            raise errors[0]

    serial_times, parallel_times = [], []
    for _ in range(max(1, rep)):
        serial_times.append(C.time_calls(back_to_back, 1)[0]["times"][0])
        parallel_times.append(C.time_calls(at_once, 1)[0]["times"][0])
    set_threads(None)
    serial, together = C._stats(serial_times), C._stats(parallel_times)
    two_ratio = C.ratio(together["median"], serial["median"])

    figures.update(scans=scan_fig, extract=extract_fig,
                   two_callers_serial_s=round(serial["median"], 6), two_callers_serial_times=serial["times"],
                   two_callers_s=round(together["median"], 6), two_callers_times=together["times"],
                   two_callers_ratio=two_ratio)

    mem_rows = []
    if not args.skip_memory:
        C.log("measuring peak memory ...")
        big_info = C.ensure_dump(big, args.data_dir, args.seed, args.signals)
        mem_fig = {}
        for d in (info, big_info):
            names = C.resolve_signals(ws, d["path"], [sig["clock"], sig["scalar"], sig["vector"]])
            m = C.peak_memory(ws, "toggles", d["path"], names, mem_limit=mem_limit)
            label = C.format_size(d["requested_size"])
            mem_rows.append([label, f"{m['delta_mib']:.1f} MiB", f"<= {MEM_TARGET_MIB:g} MiB",
                             C.verdict(m["delta_mib"], MEM_TARGET_MIB), f"{m['seconds']:.2f} s"])
            mem_fig[label] = m
        figures.update(memory=mem_fig)
    figures["load_after"] = load()

    print(f"dump: {path} and its copy, {info['size'] / C.MIB:.0f} MiB; toggles of {tog_names}; "
          f"find on {find_name}")
    print(f"load average (1, 5, 15 min): before {figures['load_before']}, after {figures['load_after']}")
    C.print_table(f"scans against WAVESCAN_THREADS=1 (median of {rep}, thread counts taking turns)",
                  ["measure", "median", "min", "max", "ratio", "speed-up", "target", ""], scan_rows)
    C.print_table("extract against Python building the same dicts from tuples",
                  ["measure", "median", "min", "max", "ratio", "target", ""], extract_rows)
    C.print_table("two Python threads, toggles on the dump and on its copy, WAVESCAN_THREADS=1",
                  ["measure", "median", "min", "max", "ratio", "target", ""], [
                      ["back to back", *C.time_cells(serial), "1.00x", "", ""],
                      ["at once", *C.time_cells(together), f"{two_ratio:.2f}x", f"<= {TWO_CALLERS_TARGET:g}x",
                       C.verdict(two_ratio, TWO_CALLERS_TARGET)],
                  ])
    if mem_rows:
        C.print_table("peak memory of toggles above the interpreter (fresh process, default threads)",
                      ["dump", "peak", "target", "", "call"], mem_rows)
    figures.update(C.machine_note())
    C.emit_json(figures, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
