"""Runs the pairs' comparisons on a Dask cluster, one task a pair."""

from __future__ import annotations

import logging
import os
import time
from collections.abc import Iterator, Mapping, Sequence
from contextlib import ExitStack, contextmanager
from dataclasses import replace
from typing import TYPE_CHECKING, TextIO

from wavescan._internal.extras import require
from wavescan.farm.pairs import FarmError, Pair, pair_trees
from wavescan.farm.progress import Progress
from wavescan.farm.report import FarmReport, make_report
from wavescan.farm.task import CompareOptions, PairResult, PlotOptions, compare_pair, errored_result, missing_result

if TYPE_CHECKING:
    from distributed import Client


def usable_cpus() -> int:
    """Returns how many CPUs this process may run on: its CPU affinity where
    the system tells it, else the CPUs of the machine."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def worker_environment(workers: int, environ: Mapping[str, str] = os.environ) -> dict[str, str]:
    """Returns what the local cluster adds to its workers' environment: each
    worker's share of the CPUs as WAVESCAN_THREADS, unless the caller set it,
    so that workers running a pair each do not outnumber the cores."""
    if "WAVESCAN_THREADS" in environ:
        return {}
    return {"WAVESCAN_THREADS": str(max(1, usable_cpus() // max(1, workers)))}


@contextmanager
def connect(scheduler: str | None, workers: int | None) -> Iterator[Client]:
    """Yields a client of the scheduler at the given address, or of a new
    local cluster of worker processes, one thread each (one per usable CPU by
    default); both are closed on the way out, the cluster also when its
    client fails to start."""
    require("distributed", "farm")
    from distributed import Client, LocalCluster

    with ExitStack() as stack:
        try:
            if scheduler is not None:
                # How long to wait for the scheduler is Dask's own setting,
                # distributed.comm.timeouts.connect (30 s unless configured).
                client = stack.enter_context(Client(scheduler, set_as_default=False))
            else:
                count = workers or usable_cpus()
                cluster = stack.enter_context(
                    LocalCluster(
                        n_workers=count,
                        threads_per_worker=1,
                        processes=True,
                        dashboard_address=None,
                        # A worker's own complaints (a heartbeat lost while the cluster
                        # closes) would break into the progress; what fails a pair is
                        # in the report.
                        silence_logs=logging.CRITICAL,
                        env=worker_environment(count),
                    )
                )
                client = stack.enter_context(Client(cluster, set_as_default=False))
        except (OSError, TimeoutError, RuntimeError, ValueError) as error:
            where = f"the scheduler at {scheduler}" if scheduler is not None else "a local cluster"
            raise FarmError(f"cannot start the farm on {where}: {error}") from error
        yield client


def worker_count(client: Client) -> int:
    """Returns how many workers the cluster has now."""
    info = client.scheduler_info()
    return len(info.get("workers", {}))


def run_pairs(
    client: Client, pairs: Sequence[Pair], options: CompareOptions, plots: PlotOptions | None, progress: Progress
) -> list[PairResult]:
    """Compares every pair as its own task and returns the results as they
    come; a task that fails, or whose worker dies, becomes an errored result."""
    from distributed import as_completed

    futures = client.map(compare_pair, pairs, options=options, plots=plots, pure=False)
    pair_of = {future.key: pair for future, pair in zip(futures, pairs)}
    results: list[PairResult] = []
    for future in as_completed(futures, loop=client.loop):
        pair = pair_of[future.key]
        try:
            result = future.result()
        except Exception as error:  # the task's own failure, or a worker lost under it
            result = errored_result(pair, f"{type(error).__name__}: {error}")
        # Dropping the future lets the cluster forget the result.
        future.release()
        results.append(result)
        progress.add(result.status)
    return results


def run_farm(
    golden_dir: str | os.PathLike[str],
    new_dir: str | os.PathLike[str],
    *,
    options: CompareOptions = CompareOptions(),
    plots: PlotOptions | None = None,
    scheduler: str | None = None,
    workers: int | None = None,
    progress: TextIO | None = None,
) -> FarmReport:
    """Compares every .vcd file under golden_dir with the file at the same
    relative path under new_dir, one Dask task a pair, and returns the report.

    The cluster is the scheduler at the address ``scheduler`` (whose workers
    must reach both trees, and the plots' folder, at the same absolute
    paths), or else
    a local cluster of ``workers`` processes of one thread (one per CPU the
    process may run on, by default). A file found in one tree only, and a pair whose comparison
    raises, are reported with their message; neither stops the others. With
    ``plots``, each failing pair's earliest-failing signals are drawn around
    their first mismatch. ``progress`` receives the pairs done and the
    failures so far while the farm runs.

    Raises FarmError when the farm cannot run, and MissingExtra without
    dask.distributed (or without matplotlib when asked for plots). Like every program that starts local worker processes,
    a script calling this runs its own code under ``if __name__ == "__main__":``.
    """
    require("distributed", "farm")
    # A worker's working folder need not be the caller's: paths go out whole.
    golden, new = os.path.abspath(golden_dir), os.path.abspath(new_dir)
    started = time.monotonic()
    pairs = pair_trees(golden, new)
    if plots is not None:
        require("matplotlib", "plot")
        plots = replace(plots, directory=os.path.abspath(plots.directory))
        try:
            os.makedirs(plots.directory, exist_ok=True)
        except OSError as error:
            raise FarmError(f"{plots.directory}: cannot make the folder of the pictures: {error.strerror}") from error
    results = [missing_result(pair) for pair in pairs if pair.missing_message is not None]
    complete = [pair for pair in pairs if pair.missing_message is None]
    count = 0
    with ExitStack() as stack:
        # The progress starts once there is a cluster to make any.
        client = stack.enter_context(connect(scheduler, workers)) if complete else None
        bar = Progress(len(pairs), progress)
        stack.callback(bar.close)
        for result in results:
            bar.add(result.status)
        if client is not None:
            results += run_pairs(client, complete, options, plots, bar)
            count = worker_count(client)
    return make_report(golden, new, options, count, results, time.monotonic() - started)
