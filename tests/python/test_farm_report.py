"""The farm without Dask: pairing two trees, one pair's comparison as a
worker runs it, the report's figures, its JSON and HTML forms, and the
progress line."""

import html
import io
import json
import os
import re
import subprocess
import sys

import pytest
from conftest import (
    FARM_BROKEN,
    FARM_DIFFERING,
    FARM_EQUAL,
    FARM_GOLDEN_ONLY,
    FARM_NEW_ONLY,
    FARM_SUMMARY,
)

from wavescan.farm import (
    CompareOptions,
    FarmError,
    PairResult,
    Picture,
    compare_pair,
    make_report,
    pair_trees,
    write_html_report,
    write_json_report,
)
from wavescan.farm.progress import Progress
from wavescan.farm.task import FailingSignal, failing_signals, first_mismatches, missing_result


def farm_results(golden, new, options=CompareOptions()):
    """Returns each pair's result, compared in this process."""
    return [
        missing_result(pair) if pair.missing_message else compare_pair(pair, options)
        for pair in pair_trees(golden, new)
    ]


def test_pairs_by_relative_path(farm_trees):
    golden, new = farm_trees
    pairs = pair_trees(golden, new)
    names = sorted([*FARM_EQUAL, FARM_DIFFERING, FARM_GOLDEN_ONLY, FARM_NEW_ONLY, FARM_BROKEN])
    assert [p.name for p in pairs] == names
    by_name = {p.name: p for p in pairs}
    assert by_name["b/c/run12.vcd"].golden == os.path.join(golden, "b", "c", "run12.vcd")
    assert by_name["b/c/run12.vcd"].new == os.path.join(new, "b", "c", "run12.vcd")
    assert by_name["b/c/run12.vcd"].missing_message is None
    assert by_name[FARM_GOLDEN_ONLY].missing_message == f"no new dump for the golden {golden}/{FARM_GOLDEN_ONLY}"
    assert by_name[FARM_NEW_ONLY].missing_message == f"no golden dump for the new {new}/{FARM_NEW_ONLY}"


@pytest.mark.parametrize(
    "workers, environ, expected",
    [
        (1, {}, {"WAVESCAN_THREADS": str(len(os.sched_getaffinity(0)))}),
        (len(os.sched_getaffinity(0)), {}, {"WAVESCAN_THREADS": "1"}),
        (4 * len(os.sched_getaffinity(0)), {}, {"WAVESCAN_THREADS": "1"}),
        (1, {"WAVESCAN_THREADS": "3"}, {}),
    ],
)
def test_local_workers_share_the_cpus_unless_told(workers, environ, expected):
    from wavescan.farm.cluster import worker_environment

    assert worker_environment(workers, environ) == expected


def test_a_tree_that_cannot_be_read_stops_the_farm(tmp_path, monkeypatch):
    (tmp_path / "dump.vcd").write_text("")
    with pytest.raises(FarmError) as error:
        pair_trees(str(tmp_path / "dump.vcd"), str(tmp_path))
    assert str(error.value) == f"{tmp_path}/dump.vcd: not a directory"
    # A folder that cannot be listed would make its dumps look missing.
    (tmp_path / "locked").mkdir()
    scandir = os.scandir

    def refuse(path="."):
        if str(path).endswith("locked"):
            raise PermissionError(13, "Permission denied", str(path))
        return scandir(path)

    monkeypatch.setattr(os, "scandir", refuse)
    with pytest.raises(FarmError) as error:
        pair_trees(str(tmp_path), str(tmp_path))
    assert str(error.value) == f"{tmp_path}/locked: cannot list the directory: Permission denied"


def test_one_pair_as_a_worker_compares_it(farm_trees):
    golden, new = farm_trees
    pairs = {p.name: p for p in pair_trees(golden, new)}
    equal = compare_pair(pairs[FARM_EQUAL[0]], CompareOptions())
    assert (equal.status, equal.error, equal.total_mismatches, equal.common_signals) == ("passed", None, 0, 7)
    assert equal.first_mismatches == [] and equal.failing_signals == []

    differing = compare_pair(pairs[FARM_DIFFERING], CompareOptions())
    assert differing.status == "failed"
    assert (differing.total_mismatches, differing.signals_with_mismatches) == (1, 1)
    assert differing.first_mismatches == [
        {"signal": "top.count[7:0]", "time": 25, "value1": "2", "value2": "6", "is_unknown": False}
    ]
    assert differing.failing_signals == [FailingSignal("top.count[7:0]", 25, 1)]

    # The options reach compare: outside the window, or on other signals, the pair passes.
    for options in (CompareOptions(end=24), CompareOptions(signals=("top.clk", "top.state"))):
        assert compare_pair(pairs[FARM_DIFFERING], options).status == "passed"

    broken = compare_pair(pairs[FARM_BROKEN], CompareOptions())
    assert broken.status == "errored"
    assert broken.error == f"{new}/{FARM_BROKEN}: I/O error: invalid VCD logic value at line 34"


def test_a_file_that_cannot_be_opened_is_named(farm_trees):
    golden, new = farm_trees
    pair = next(p for p in pair_trees(golden, new) if p.name == FARM_EQUAL[0])
    os.remove(pair.new)
    result = compare_pair(pair, CompareOptions())
    assert (result.status, result.error) == (
        "errored",
        f"{pair.new}: I/O error: No such file or directory (os error 2)",
    )


def mismatch(signal, time):
    return {"signal": signal, "time": time, "value1": "0", "value2": "1", "is_unknown": False}


def test_only_the_earliest_mismatches_travel_back():
    # compare lists the mismatches signal by signal, each signal's in time order.
    listed = [mismatch("top.a", t) for t in (5, 30, 31)] + [mismatch("top.b", t) for t in range(10, 40)]
    listed += [mismatch("top.c", 5)]
    earliest = first_mismatches(listed, 4)
    assert [(m["signal"], m["time"]) for m in earliest] == [("top.a", 5), ("top.c", 5), ("top.b", 10), ("top.b", 11)]
    assert failing_signals(listed) == [
        FailingSignal("top.a", 5, 3),
        FailingSignal("top.c", 5, 1),
        FailingSignal("top.b", 10, 30),
    ]


def test_report_figures_and_json(farm_trees, tmp_path):
    golden, new = farm_trees
    report = make_report(golden, new, CompareOptions(max_mismatches=3), 2, farm_results(golden, new), 12.5)
    written = tmp_path / "report.json"
    write_json_report(report, written)
    document = json.loads(written.read_text())
    assert document["summary"] == {**FARM_SUMMARY, "seconds": 12.5}
    assert document["options"] == {
        "signals": None,
        "max_mismatches": 3,
        "ignore_unknown": False,
        "start": None,
        "end": None,
    }
    assert (document["golden_dir"], document["new_dir"], document["workers"]) == (golden, new, 2)
    statuses = {pair["name"]: pair["status"] for pair in document["pairs"]}
    assert list(statuses) == sorted(statuses)
    assert statuses == {
        **{name: "passed" for name in FARM_EQUAL},
        FARM_DIFFERING: "failed",
        FARM_BROKEN: "errored",
        FARM_GOLDEN_ONLY: "missing",
        FARM_NEW_ONLY: "missing",
    }
    failed = next(pair for pair in document["pairs"] if pair["status"] == "failed")
    assert failed["first_mismatches"][0]["value2"] == "6"
    assert report.exit_status == 1
    assert [r.name for r in report.unsuccessful()] == [FARM_BROKEN, FARM_DIFFERING, FARM_NEW_ONLY, FARM_GOLDEN_ONLY]


@pytest.mark.parametrize(
    ("statuses", "exit_status"),
    [([], 0), (["passed", "passed"], 0), (["passed", "failed"], 1), (["errored"], 1), (["passed", "missing"], 1)],
)
def test_exit_status(statuses, exit_status):
    results = [PairResult(f"p{i}.vcd", status, "g", "n") for i, status in enumerate(statuses)]
    assert make_report("g", "n", CompareOptions(), 1, results, 1.0).exit_status == exit_status


def test_html_report_summary_first_then_failing_pairs(farm_trees, tmp_path):
    golden, new = farm_trees
    results = farm_results(golden, new)
    picture = tmp_path / "plots" / "diff" / "01-top.count_7_0_.png"
    results = [
        PairResult(**{**r.__dict__, "pictures": [Picture("top.count[7:0]", str(picture))]})
        if r.name == FARM_DIFFERING
        else r
        for r in results
    ]
    page_path = tmp_path / "out" / "report.html"
    page_path.parent.mkdir()
    write_html_report(make_report(golden, new, CompareOptions(), 2, results, 75.0), page_path)
    page = page_path.read_text()
    # One page: no script, style sheet, image or font fetched from elsewhere.
    assert not re.search(r"<script|<link|https?://|@import", page)
    cells = re.findall(r'<td class="n[^"]*">([^<]*)</td>', page)
    assert cells[:6] == ["21", "17", "1", "1", "2", "1 min 15 s"]
    order = [page.index(text) for text in ('class="summary"', "Failed pairs (1)", "Errored pairs (1)", "Missing dumps (2)")]
    assert order == sorted(order)
    failed_row = page[page.index("Failed pairs") : page.index("Errored pairs")]
    assert "<code>diff.vcd</code>" in failed_row
    assert '<td class="v">2</td><td class="v">6</td>' in failed_row
    assert '<a href="../plots/diff/01-top.count_7_0_.png"><img src="../plots/diff/01-top.count_7_0_.png"' in failed_row
    assert html.escape(f"{new}/{FARM_BROKEN}: I/O error: invalid VCD logic value at line 34") in page
    assert html.escape(f"no new dump for the golden {golden}/{FARM_GOLDEN_ONLY}") in page


def test_html_report_escapes_names_and_values(tmp_path):
    weird = PairResult(
        "<b>&/x.vcd",
        "failed",
        "g",
        "n",
        total_mismatches=1,
        signals_with_mismatches=1,
        first_mismatches=[
            {"signal": "top.<s>", "time": 3, "value1": "a&b", "value2": "x" * 60, "is_unknown": False}
        ],
    )
    page_path = tmp_path / "report.html"
    write_html_report(make_report("g", "n", CompareOptions(), 1, [weird], 1.0), page_path)
    page = page_path.read_text()
    assert "<b>&" not in page and "&lt;b&gt;&amp;/x.vcd" in page
    assert "<code>top.&lt;s&gt;</code>" in page and '<td class="v">a&amp;b</td>' in page
    # A long value is cut, and kept whole in its tooltip.
    assert f'<td class="v" title="{"x" * 60}">{"x" * 39}…</td>' in page


class Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_in_a_log_and_on_a_terminal():
    log = io.StringIO()
    progress = Progress(20, log)
    for n in range(20):
        progress.add("failed" if n == 3 else "missing" if n == 7 else "passed")
    progress.close()
    lines = log.getvalue().splitlines()
    # A line for the first pair done and one at each further tenth, none drawn over another.
    assert len(lines) == 11 and "\r" not in log.getvalue()
    assert lines[0].startswith("farm: 1/20 pairs") and lines[1].startswith("farm: 2/20 pairs")
    assert re.fullmatch(r"farm: 20/20 pairs, 1 failed, 0 errored, 1 missing, 0:00:\d\d", lines[-1])

    screen = Terminal()
    progress = Progress(4, screen)
    progress.add("errored")
    progress.close()
    shown = screen.getvalue()
    assert shown.startswith("\r[") and shown.endswith("\n")
    last = shown.rstrip("\n").split("\r")[-1]
    assert re.fullmatch(
        r"\[#{7}\.{23}\] 1/4 pairs, 0 failed, 1 errored, 0 missing, 0:00:\d\d\x1b\[K", last
    )


@pytest.mark.parametrize("command", ["plot", "farm"])
def test_help_shows_usage_options_and_example(command):
    result = subprocess.run(
        [sys.executable, "-m", "wavescan", command, "--help"], capture_output=True, text=True, timeout=300
    )
    assert (result.returncode, result.stderr) == (0, "")
    usage, _, rest = result.stdout.partition("\n\n")
    assert usage.startswith(f"usage: wavescan {command} ")
    # The usage is written by hand: every option the help lists must be in it.
    options = [o for o in re.findall(r"^  (--?[a-z-]+)", rest, re.MULTILINE) if o != "-h"]
    assert options
    for option in options:
        assert option in usage
    assert result.stdout.rsplit("example:\n  ", 1)[1].startswith(f"wavescan {command} ")
    listing = subprocess.run([sys.executable, "-m", "wavescan", "--help"], capture_output=True, text=True, timeout=300)
    assert f"\n    {command} " in listing.stdout
