"""The farm on Dask clusters of two worker processes: the command line with
its own local cluster, run_farm on an existing one, the reports, the pictures
and the exit statuses."""

import json
import logging
import os
import shutil
import subprocess
import sys
from dataclasses import replace

import pytest
from conftest import FARM_DIFFERING, FARM_EQUAL, FARM_RENAMED, FARM_SUMMARY, FARM_TRUNCATED, png_size
from test_farm_report import farm_results

distributed = pytest.importorskip("distributed")

from wavescan.farm import CompareOptions, run_farm  # noqa: E402


@pytest.fixture(scope="module")
def scheduler():
    """The address of a local cluster of two worker processes, shared by the tests of this file."""
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=logging.ERROR
    ) as cluster:
        yield cluster.scheduler_address


def farm(*args, cwd, env=None):
    """Runs python -m wavescan farm with args in cwd and returns the finished process."""
    return subprocess.run(
        [sys.executable, "-m", "wavescan", "farm", *map(str, args)],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=600,
        env={**os.environ, **(env or {})},
    )


def test_command_line_farm_on_its_own_cluster_of_two_workers(farm_trees, tmp_path):
    golden, new = farm_trees
    result = farm(
        golden, new, "--workers", 2, "--plots", "pictures", "--max-mismatches", 5, "--radix", "bin",
        "--self-contained", cwd=tmp_path,
    )
    assert result.returncode == 1, result.stderr
    document = json.loads((tmp_path / "farm-report.json").read_text())
    summary = document.pop("summary")
    assert summary.pop("seconds") > 0
    assert summary == FARM_SUMMARY
    assert document["workers"] == 2 and document["options"]["max_mismatches"] == 5
    assert document["golden_dir"] == golden and document["new_dir"] == new
    failed = {pair["name"]: pair for pair in document["pairs"] if pair["status"] == "failed"}
    assert list(failed) == [FARM_TRUNCATED, FARM_DIFFERING, FARM_RENAMED]
    picture = tmp_path / "pictures" / "diff" / "01-top.count_7_0_.png"
    assert failed[FARM_DIFFERING]["pictures"] == [{"signal": "top.count[7:0]", "path": str(picture)}]
    assert [(m["value1"], m["value2"]) for m in failed[FARM_DIFFERING]["first_mismatches"]] == [
        ("00000010", "00000110")
    ]
    assert png_size(picture) == (1200, 210)  # two rows
    page = (tmp_path / "farm-report.html").read_text()
    assert page.count('<img src="data:image/png;base64,') == 2  # diff.vcd's and cut.vcd's
    assert result.stdout.startswith(
        "pairs                 24\npassed                17\npassed_with_warnings  1\nfailed                3\n"
        "errored               1\nmissing               2\nseconds               "
    )
    assert result.stdout.endswith(
        "pair         status                detail\n"
        f"broken.vcd   errored               {new}/broken.vcd: I/O error: invalid VCD logic value at line 34 of "
        "the body, line 53 of the file\n"
        "cut.vcd      failed                1 mismatch, first top.clk at 50; new ends early (at 45, golden at 50)\n"
        "diff.vcd     failed                1 mismatch, first top.count[7:0] at 25\n"
        f"extra.vcd    missing               no golden dump for the new {new}/extra.vcd\n"
        f"gone.vcd     missing               no new dump for the golden {golden}/gone.vcd\n"
        "renamed.vcd  failed                nothing compared: the files declare no signal in common\n"
        "b/fewer.vcd  passed with warnings  1 signal declared by golden only: top.uart.busy\n"
    )
    # The error stream is no terminal: the progress comes as whole lines.
    progress = result.stderr.splitlines()
    assert progress and all(line.startswith("farm: ") for line in progress)
    assert progress[-1].startswith("farm: 24/24 pairs, 3 failed, 1 errored, 2 missing, ")


def test_run_farm_on_an_existing_cluster_answers_as_one_process_does(farm_trees, scheduler):
    golden, new = farm_trees
    options = CompareOptions(signals=("top.count[7:0]", "top.clk"), ignore_unknown=True)
    report = run_farm(golden, new, options=options, scheduler=scheduler)
    assert report.workers == 2
    assert report.summary.seconds > 0
    # top.uart.busy, which the fewer pair lacks, is not among the signals compared.
    expected = {**FARM_SUMMARY, "passed": FARM_SUMMARY["passed"] + 1, "passed_with_warnings": 0}
    assert replace(report.summary, seconds=0) == replace(report.summary, seconds=0, **expected)

    def comparable(results):
        return [replace(r, seconds=0.0, host=None) for r in results]

    local = sorted(farm_results(golden, new, options), key=lambda r: r.name)
    assert comparable(report.results) == comparable(local)


def test_every_pair_passing_exits_0(farm_trees, scheduler, tmp_path):
    golden, new = farm_trees
    for tree in (golden, new):
        for name in os.listdir(tree):
            if name not in ("a", "b"):
                path = os.path.join(tree, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    result = farm(golden, new, "--scheduler", scheduler, "--json", "--no-progress", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    document = json.loads(result.stdout)
    # A pass with warnings is a pass: the fewer pair is one.
    assert document["summary"]["pairs"] == len(FARM_EQUAL) + 1
    assert (document["summary"]["passed"], document["summary"]["passed_with_warnings"]) == (len(FARM_EQUAL), 1)
    assert document == json.loads((tmp_path / "farm-report.json").read_text())


def test_a_farm_that_cannot_run_exits_2(farm_trees, tmp_path):
    golden, new = farm_trees
    cases = [
        ([tmp_path / "nowhere", new], {}, f"{tmp_path}/nowhere: not a directory"),
        ([golden, new, "--json-report", "no/r.json"], {}, f"no/r.json: cannot write the report: no folder {tmp_path}/no"),
        ([golden, new, "--workers", 0], {}, "--workers must be at least 1"),
        (
            [golden, new, "--scheduler", "tcp://127.0.0.1:9"],
            {"DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "1s"},
            "cannot start the farm on the scheduler at tcp://127.0.0.1:9: "
            "Timed out trying to connect to tcp://127.0.0.1:9 after 1 s",
        ),
    ]
    for args, env, message in cases:
        result = farm(*args, cwd=tmp_path, env=env)
        assert (result.returncode, result.stdout, result.stderr) == (2, "", f"wavescan: error: {message}\n")
    assert not (tmp_path / "farm-report.json").exists()


def test_the_local_cluster_is_closed_when_its_client_fails_to_start(monkeypatch):
    from wavescan.farm.cluster import connect, usable_cpus
    from wavescan.farm.pairs import FarmError

    events = []

    class Cluster:
        def __init__(self, n_workers, **options):
            events.append(("started", n_workers))

        def __enter__(self):
            return self

        def __exit__(self, *exc):
            events.append(("closed",))

    def refuse(*args, **kwargs):
        raise OSError("no client today")

    monkeypatch.setattr(distributed, "LocalCluster", Cluster)
    monkeypatch.setattr(distributed, "Client", refuse)
    with pytest.raises(FarmError) as error:
        with connect(None, None):
            pass
    assert str(error.value) == "cannot start the farm on a local cluster: no client today"
    # One worker per CPU the process may run on, and the cluster closed again.
    assert events == [("started", usable_cpus()), ("closed",)]
    assert usable_cpus() == len(os.sched_getaffinity(0))
