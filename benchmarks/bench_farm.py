#!/usr/bin/env python3
"""Times wavescan's regression farm (wavescan.farm.run_farm) on a local Dask
cluster of 1 and of 2 worker processes over generated pairs of dumps, against
the same comparisons made one after the other in one process; then the cost
of a task on tiny pairs (what the scheduler and the transport add to each
pair), and the peak memory of one pair's comparison (what a worker holds).

    python benchmarks/bench_farm.py [--size 64MiB] [--pairs 200] [--differing 10] [--workers 1,2] [--tiny-pairs 2000]

To save disk the pairs share three distinct files through hard links: every
golden dump is one generated dump; every new dump is a byte copy of it (a
distinct file, so that both sides of a pair are read), or, for --differing of
the pairs, the dump generated with one signal mutated. The tiny pairs are hard
links of examples/sample.vcd.
"""

from __future__ import annotations

import os
import shutil
import time

import common as C

ROOT = os.path.dirname(C.HERE)
SAMPLE = os.path.join(ROOT, "examples", "sample.vcd")


def make_trees(folder: str, pairs: int, golden: str, news: list[str]) -> tuple[str, str]:
    """Makes folder/golden and folder/new holding pairs hard links each: the
    golden ones to golden, the new ones to news[i] for pair i."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    golden_dir, new_dir = os.path.join(folder, "golden"), os.path.join(folder, "new")
    for i in range(pairs):
        name = os.path.join(f"block{i // 50:02d}", f"run{i:04d}.vcd")
        for root, target in ((golden_dir, golden), (new_dir, news[i])):
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.link(target, path)
    return golden_dir, new_dir


def time_farm(farm, golden_dir: str, new_dir: str, workers: int, **kwargs) -> tuple[float, object]:
    """Runs one farm on a new local cluster; returns its wall time, cluster start included, and its report."""
    started = time.perf_counter()
    report = farm.run_farm(golden_dir, new_dir, workers=workers, progress=None, **kwargs)
    return time.perf_counter() - started, report


def time_cluster_start(workers: int) -> float:
    """Returns how long a local cluster of that many workers takes to start and stop."""
    import logging

    from distributed import Client, LocalCluster

    started = time.perf_counter()
    with LocalCluster(n_workers=workers, threads_per_worker=1, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster, set_as_default=False):
        pass
    return time.perf_counter() - started


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0], default_size="64MiB")
    ap.add_argument("--pairs", type=int, default=200, help="pairs in the farm (default 200)")
    ap.add_argument("--differing", type=int, default=10,
                    help="pairs whose new dump differs in one signal (default 10)")
    ap.add_argument("--workers", default="1,2", help="worker process counts to time (default 1,2)")
    ap.add_argument("--tiny-pairs", type=int, default=2000,
                    help="pairs of the sample dump for the cost of a task (default 2000; 0: skip)")
    args = ap.parse_args()
    size = C.parse_size(args.size)
    counts = [int(n) for n in args.workers.split(",")]
    ws = C.import_wavescan()
    try:
        from wavescan import farm
    except ImportError as error:
        raise C.BenchFailure(f"cannot import wavescan.farm: {error}", C.EXIT_NO_MODULE) from None
    load_before = os.getloadavg()

    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    golden = info["path"]
    copy = C.ensure_copy(info)
    mutate = info["signals"]["scalar"]
    mutated = C.ensure_dump(size, args.data_dir, args.seed, args.signals, mutate=mutate)["path"]
    step = max(args.pairs // max(args.differing, 1), 1)
    news = [mutated if args.differing and i % step == 0 and i // step < args.differing else copy
            for i in range(args.pairs)]
    differing = news.count(mutated)
    trees = os.path.join(args.data_dir, f"farm-trees-{C.format_size(size)}")
    golden_dir, new_dir = make_trees(trees, args.pairs, golden, news)
    C.warm_cache(golden, copy, mutated)

    farms = {}
    for n in counts:
        # The machine's load moves: each farm has its own baseline, taken just before it.
        C.log("timing compare of one equal and one differing pair in this process ...")
        equal, _ = C.time_calls(lambda: C.call(ws, "compare", golden, copy), args.repeat)
        differ, _ = C.time_calls(lambda: C.call(ws, "compare", golden, mutated), 1)
        sequential = (args.pairs - differing) * equal["median"] + differing * differ["median"]
        C.log(f"timing the cluster start of {n} workers ...")
        start = time_cluster_start(n)
        C.log(f"running the farm of {args.pairs} pairs on {n} worker(s) ...")
        seconds, report = time_farm(farm, golden_dir, new_dir, n)
        s = report.summary
        if (s.passed, s.failed, s.errored, s.missing) != (args.pairs - differing, differing, 0, 0):
            raise C.BenchFailure(f"the farm on {n} workers reported {s}")
        # Each pair's time on its worker, compare and summary, under the farm's own load.
        on_workers = sum(result.seconds for result in report.results)
        farms[n] = {"seconds": round(seconds, 3), "cluster_start_s": round(start, 3),
                    "per_pair_s": round(seconds / args.pairs, 4),
                    "pair_seconds_on_workers": round(on_workers, 3),
                    "wall_x_workers_vs_pair_seconds": C.ratio(seconds * n, on_workers),
                    "compare_equal_s": round(equal["median"], 4), "compare_equal_times": equal["times"],
                    "compare_differing_s": round(differ["median"], 4),
                    "sequential_estimate_s": round(sequential, 3),
                    "vs_sequential": C.ratio(seconds, sequential), "load": os.getloadavg()}

    tiny = None
    if args.tiny_pairs:
        C.log(f"timing a farm of {args.tiny_pairs} tiny pairs on 2 workers ...")
        tiny_dir = os.path.join(args.data_dir, "farm-trees-tiny")
        tiny_golden, tiny_new = make_trees(tiny_dir, args.tiny_pairs, SAMPLE, [SAMPLE] * args.tiny_pairs)
        one, _ = C.time_calls(lambda: C.call(ws, "compare", SAMPLE, SAMPLE), 50)
        start = time_cluster_start(2)
        seconds, _ = time_farm(farm, tiny_golden, tiny_new, 2)
        per_task = (seconds - start) / args.tiny_pairs
        tiny = {"pairs": args.tiny_pairs, "seconds": round(seconds, 3), "cluster_start_s": round(start, 3),
                "per_task_ms": round(per_task * 1000, 3), "compare_ms": round(one["median"] * 1000, 3)}
        shutil.rmtree(tiny_dir)

    C.log("measuring the peak memory of one differing pair's compare ...")
    memory = C.peak_memory(ws, "compare", golden, mutated, mem_limit=C.parse_size(args.mem_limit))
    shutil.rmtree(trees)
    load_after = os.getloadavg()

    print(f"{args.pairs} pairs of {C.format_size(size)} dumps, {differing} differing in {mutate}; "
          f"3 distinct files hard-linked: {golden}, {copy}, {mutated}")
    rows = []
    for n, f in farms.items():
        rows.append([f"{n} worker(s): compare, one equal pair", C.fmt_s(f["compare_equal_s"]), ""])
        rows.append([f"  sequential estimate, {args.pairs} pairs", C.fmt_s(f["sequential_estimate_s"]), "1.00x"])
        rows.append([f"  farm (cluster start {C.fmt_s(f['cluster_start_s'])})", C.fmt_s(f["seconds"]),
                     f"{f['vs_sequential']:.2f}x"])
        rows.append([f"  the pairs' own time on the workers, / {n}", C.fmt_s(f["pair_seconds_on_workers"] / n),
                     f"farm: {f['wall_x_workers_vs_pair_seconds']:.3f}x"])
    C.print_table("time (each farm one run, after its own baseline)", ["measure", "time", "vs sequential"], rows)
    if 1 in farms:
        for n, f in farms.items():
            if n != 1:
                print(f"speed-up of {n} workers over 1: {farms[1]['seconds'] / f['seconds']:.2f}x in wall time, "
                      f"{farms[1]['vs_sequential'] / f['vs_sequential']:.2f}x against each one's baseline")
    if tiny:
        print(f"tiny pairs: {tiny['pairs']} in {C.fmt_s(tiny['seconds'])} on 2 workers, "
              f"{tiny['per_task_ms']:.2f} ms a task after the cluster start "
              f"(compare itself {tiny['compare_ms']:.2f} ms)")
    print(f"peak memory of one differing pair's compare: {memory['delta_mib']:.0f} MiB")
    print(f"load average (1, 5, 15 min) before: {load_before}, after: {load_after}")
    C.emit_json({
        "bench": "farm", "size": info["size"], "pairs": args.pairs, "differing": differing,
        "mutated_signal": mutate, "farms": farms, "tiny": tiny,
        "compare_mem_mib": memory["delta_mib"], "load_before": load_before, "load_after": load_after,
        **C.machine_note(),
    }, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
