"""The farm without Dask: pairing two trees, one pair's comparison as a
worker runs it, the report's figures, its JSON and HTML forms, and the
progress line."""

import base64
import html
import io
import json
import os
import re
import shutil
import subprocess
import sys
from dataclasses import replace

import pytest
from conftest import (
    FARM_BROKEN,
    FARM_DIFFERING,
    FARM_EQUAL,
    FARM_FEWER,
    FARM_GOLDEN_ONLY,
    FARM_NEW_ONLY,
    FARM_RENAMED,
    FARM_SUMMARY,
    FARM_TRUNCATED,
    SAMPLE,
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
    names = sorted(
        [*FARM_EQUAL, FARM_DIFFERING, FARM_GOLDEN_ONLY, FARM_NEW_ONLY, FARM_BROKEN, FARM_TRUNCATED, FARM_RENAMED,
         FARM_FEWER]
    )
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
    assert (equal.golden_end, equal.new_end, equal.ending, equal.warnings, equal.timescale) == (50, 50, None, [], "1 ns")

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
    assert broken.error == (
        f"{new}/{FARM_BROKEN}: I/O error: invalid VCD logic value at line 34 of the body, line 53 of the file"
    )


# Each planted pair, compared without and with strict: its status, why it
# failed, its warnings, the two ends and how the new dump ends.
VERDICTS = [
    (FARM_TRUNCATED, False, "failed", ["1 mismatch"], ["new ends early: at 45, golden at 50"], (50, 45), "early"),
    (
        FARM_TRUNCATED,
        True,
        "failed",
        ["1 mismatch", "new ends early"],
        ["new ends early: at 45, golden at 50"],
        (50, 45),
        "early",
    ),
    (
        FARM_RENAMED,
        False,
        "failed",
        ["nothing compared: the files declare no signal in common"],
        [
            "7 signals declared by golden only: top.clk, top.rst_n, top.count[7:0], top.temperature, top.state "
            "and 2 more",
            "7 signals declared by new only: chip.clk, chip.rst_n, chip.count[7:0], chip.temperature, chip.state "
            "and 2 more",
        ],
        (50, 50),
        None,
    ),
    (FARM_FEWER, False, "passed", [], ["1 signal declared by golden only: top.uart.busy"], (50, 50), None),
    (
        FARM_FEWER,
        True,
        "failed",
        ["signals declared on one side only"],
        ["1 signal declared by golden only: top.uart.busy"],
        (50, 50),
        None,
    ),
]


@pytest.mark.parametrize(("name", "strict", "status", "reasons", "warnings", "ends", "ending"), VERDICTS)
def test_a_pair_is_judged_as_the_command_line_judges(farm_trees, name, strict, status, reasons, warnings, ends, ending):
    golden, new = farm_trees
    pair = next(p for p in pair_trees(golden, new) if p.name == name)
    result = compare_pair(pair, CompareOptions(strict=strict))
    assert (result.status, result.reasons, result.warnings) == (status, reasons, warnings)
    assert ((result.golden_end, result.new_end), result.ending) == (ends, ending)
    assert result.with_warnings == (status == "passed")


def test_mismatch_values_travel_back_in_the_radix(farm_trees):
    golden, new = farm_trees
    pair = next(p for p in pair_trees(golden, new) if p.name == FARM_DIFFERING)
    result = compare_pair(pair, CompareOptions(radix="hex"))
    assert [(m["value1"], m["value2"]) for m in result.first_mismatches] == [("02", "06")]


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
        "strict": False,
        "radix": "dec",
    }
    assert (document["golden_dir"], document["new_dir"], document["workers"]) == (golden, new, 2)
    statuses = {pair["name"]: pair["status"] for pair in document["pairs"]}
    assert list(statuses) == sorted(statuses)
    assert statuses == {
        **{name: "passed" for name in [*FARM_EQUAL, FARM_FEWER]},
        FARM_DIFFERING: "failed",
        FARM_TRUNCATED: "failed",
        FARM_RENAMED: "failed",
        FARM_BROKEN: "errored",
        FARM_GOLDEN_ONLY: "missing",
        FARM_NEW_ONLY: "missing",
    }
    by_name = {pair["name"]: pair for pair in document["pairs"]}
    assert by_name[FARM_DIFFERING]["first_mismatches"][0]["value2"] == "6"
    assert (by_name[FARM_TRUNCATED]["golden_end"], by_name[FARM_TRUNCATED]["new_end"]) == (50, 45)
    assert by_name[FARM_TRUNCATED]["ending"] == "early"
    assert by_name[FARM_FEWER]["warnings"] == ["1 signal declared by golden only: top.uart.busy"]
    assert report.exit_status == 1
    assert [r.name for r in report.unsuccessful()] == [
        FARM_BROKEN, FARM_TRUNCATED, FARM_DIFFERING, FARM_NEW_ONLY, FARM_GOLDEN_ONLY, FARM_RENAMED
    ]
    assert [r.name for r in report.with_warnings()] == [FARM_FEWER]


@pytest.mark.parametrize(
    ("statuses", "exit_status"),
    [
        ([], 0),
        (["passed", "passed"], 0),
        (["passed", "warned"], 0),
        (["passed", "failed"], 1),
        (["errored"], 1),
        (["passed", "missing"], 1),
    ],
)
def test_exit_status(statuses, exit_status):
    results = [
        PairResult(f"p{i}.vcd", "passed", "g", "n", warnings=["new ends late: at 9, golden at 5"])
        if status == "warned"
        else PairResult(f"p{i}.vcd", status, "g", "n")
        for i, status in enumerate(statuses)
    ]
    report = make_report("g", "n", CompareOptions(), 1, results, 1.0)
    assert report.exit_status == exit_status
    assert report.summary.passed + report.summary.passed_with_warnings == statuses.count("passed") + statuses.count(
        "warned"
    )
    assert report.summary.passed_with_warnings == statuses.count("warned")


def html_page(report, path):
    """Writes the report as a page at path and returns its text."""
    write_html_report(report, path)
    return path.read_text()


@pytest.fixture
def farm_report(farm_trees, tmp_path):
    """The report of the planted trees, compared in this process, with a
    picture (a few bytes standing for a PNG) for the differing pair."""
    golden, new = farm_trees
    picture = tmp_path / "plots" / "diff" / "01-top.count_7_0_.png"
    picture.parent.mkdir(parents=True)
    picture.write_bytes(b"\x89PNG\r\n\x1a\nnot really")
    results = [
        replace(r, pictures=[Picture("top.count[7:0]", str(picture))]) if r.name == FARM_DIFFERING else r
        for r in farm_results(golden, new)
    ]
    return make_report(golden, new, CompareOptions(), 2, results, 75.0)


def test_html_report_summary_first_then_failing_pairs(farm_report, tmp_path):
    golden, new = farm_report.golden_dir, farm_report.new_dir
    page_path = tmp_path / "out" / "report.html"
    page_path.parent.mkdir()
    page = html_page(farm_report, page_path)
    # One page: no script, style sheet, image or font fetched from elsewhere.
    assert not re.search(r"<script|<link|https?://|@import", page)
    cells = re.findall(r'<td class="n[^"]*">([^<]*)</td>', page)
    assert cells[:7] == ["24", "17", "1", "3", "1", "2", "1 min 15 s"]
    order = [
        page.index(text)
        for text in (
            'class="summary"',
            "Failed pairs (3)",
            "Errored pairs (1)",
            "Missing dumps (2)",
            "Passed with warnings (1)",
            "Passed pairs (17)",
        )
    ]
    assert order == sorted(order)
    failed = page[page.index("Failed pairs") : page.index("Errored pairs")]
    # Earliest failure first: diff.vcd at 25 ns, cut.vcd at 50 ns, then renamed.vcd, which has no time.
    names = re.findall(r'<section class="pair" id="([^"]+)"', failed)
    assert names == [FARM_DIFFERING, FARM_TRUNCATED, FARM_RENAMED]
    assert "failed: 1 mismatch in 1 signal, first at 25 ns" in failed
    assert '<td class="n">25 ns</td><td class="v">2</td><td class="v">6</td>' in failed
    assert "golden ends at 50 ns, new at 45 ns" in failed and '<span class="flag bad">new ends early</span>' in failed
    assert "failed: nothing compared: the files declare no signal in common" in failed
    assert '<a href="../plots/diff/01-top.count_7_0_.png"><img src="../plots/diff/01-top.count_7_0_.png"' in failed
    assert html.escape(
        f"{new}/{FARM_BROKEN}: I/O error: invalid VCD logic value at line 34 of the body, line 53 of the file"
    ) in page
    assert html.escape(f"no new dump for the golden {golden}/{FARM_GOLDEN_ONLY}") in page
    warned = page[page.index("Passed with warnings") : page.index("Passed pairs")]
    assert f"<code>{FARM_FEWER}</code>" in warned and "1 signal declared by golden only: top.uart.busy" in warned
    # The clean passes are listed, folded away.
    passed = page[page.index("Passed pairs") :]
    assert passed.index("<details>") < passed.index(f"<code>{FARM_EQUAL[0]}</code>") < passed.index("</details>")
    assert all(f"<code>{name}</code>" in passed for name in FARM_EQUAL)


def test_self_contained_html_report_embeds_the_pictures(farm_report, tmp_path):
    page_path = tmp_path / "report.html"
    write_html_report(farm_report, page_path, self_contained=True)
    page = page_path.read_text()
    data = base64.b64encode(b"\x89PNG\r\n\x1a\nnot really").decode()
    assert f'<img src="data:image/png;base64,{data}" alt="top.count[7:0]">' in page
    assert "plots/diff" not in page
    # Moved anywhere, the page still shows its pictures.
    shutil.rmtree(tmp_path / "plots")
    assert page_path.read_text() == page


def test_html_report_counts_agree_and_times_carry_units(tmp_path):
    signals = [FailingSignal(f"top.s{i}", 1000 + i, 2) for i in range(50)]
    many = PairResult(
        "many.vcd",
        "failed",
        "g",
        "n",
        total_mismatches=144,
        signals_with_mismatches=72,
        first_mismatches=[mismatch("top.s0", 1000)],
        failing_signals=signals,
        reasons=["144 mismatches"],
        golden_end=999000,
        new_end=999000,
        timescale="1 ps",
    )
    page = html_page(make_report("g", "n", CompareOptions(), 1, [many], 1.0), tmp_path / "report.html")
    assert "failed: 144 mismatches in 72 signals, first at 1 ns" in page
    assert "<summary>72 failing signals, the 50 earliest first</summary>" in page
    assert "golden ends at 999 ns, new at 999 ns" in page
    assert '<td class="n">1.049 ns</td>' in page


def test_html_report_escapes_names_and_values(tmp_path):
    weird = PairResult(
        "<b>&/x.vcd",
        "failed",
        "g",
        "n",
        total_mismatches=1,
        signals_with_mismatches=1,
        first_mismatches=[
            {"signal": "top.<s>", "time": 3, "value1": "a&b", "value2": "IDLE " * 12, "is_unknown": False},
            {"signal": "top.n", "time": 4, "value1": "1" * 60, "value2": "0", "is_unknown": False},
        ],
    )
    page = html_page(make_report("g", "n", CompareOptions(), 1, [weird], 1.0), tmp_path / "report.html")
    assert "<b>&" not in page and "&lt;b&gt;&amp;/x.vcd" in page
    assert "<code>top.&lt;s&gt;</code>" in page and '<td class="v">a&amp;b</td>' in page
    # A long value is cut, and kept whole in its tooltip: a text keeps its
    # start, a number its low digits.
    assert f'<td class="v" title="{"IDLE " * 12}">{("IDLE " * 12)[:39]}…</td>' in page
    assert f'<td class="v" title="{"1" * 60}">…{"1" * 39}</td>' in page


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
    # argparse writes the usage: every option the help lists is in it.
    options = [o for o in re.findall(r"^  (--?[a-z-]+)", rest, re.MULTILINE) if o != "-h"]
    assert options
    for option in options:
        assert option in usage
    assert result.stdout.rsplit("example:\n  ", 1)[1].startswith(f"wavescan {command} ")
    listing = subprocess.run([sys.executable, "-m", "wavescan", "--help"], capture_output=True, text=True, timeout=300)
    assert f"\n    {command} " in listing.stdout


def test_a_compressed_dump_pairs_under_its_plain_name(tmp_path):
    golden, new = tmp_path / "golden", tmp_path / "new"
    for path in [golden / "a/b.vcd", golden / "c.vcd.zst", golden / "d.vcd", new / "a/b.vcd.gz", new / "c.vcd",
                 new / "d.vcd.gz.gz", new / "notes.txt.gz"]:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"")
    pairs = {p.name: (p.golden, p.new, p.conflict) for p in pair_trees(str(golden), str(new))}
    assert pairs == {
        "a/b.vcd": (f"{golden}/a/b.vcd", f"{new}/a/b.vcd.gz", None),
        "c.vcd": (f"{golden}/c.vcd.zst", f"{new}/c.vcd", None),
        "d.vcd": (f"{golden}/d.vcd", None, None),
    }


def test_two_dumps_of_one_name_in_a_tree_are_an_error_of_that_pair(tmp_path):
    golden, new = tmp_path / "golden", tmp_path / "new"
    for path in [golden / "x.vcd", new / "x.vcd", new / "x.vcd.gz", new / "x.vcd.zst", golden / "y.vcd",
                 new / "y.vcd"]:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"")
    pairs = {p.name: p for p in pair_trees(str(golden), str(new))}
    message = f"the new tree holds 3 dumps of one name: {new}/x.vcd, {new}/x.vcd.gz, {new}/x.vcd.zst"
    assert pairs["x.vcd"].conflict == message
    assert pairs["x.vcd"].missing_message == message
    result = missing_result(pairs["x.vcd"])
    assert (result.status, result.error) == ("errored", message)
    assert pairs["y.vcd"].conflict is None


def test_a_farm_compares_compressed_dumps_with_plain_ones(tmp_path):
    if shutil.which("gzip") is None or shutil.which("zstd") is None:
        pytest.skip("gzip or zstd is not installed")
    text = SAMPLE.read_bytes()
    golden, new = tmp_path / "golden", tmp_path / "new"
    (golden / "a").mkdir(parents=True)
    (new / "a").mkdir(parents=True)
    (golden / "a/one.vcd").write_bytes(text)
    (new / "a/one.vcd.gz").write_bytes(subprocess.run(["gzip", "-c"], input=text, capture_output=True).stdout)
    (golden / "two.vcd.zst").write_bytes(subprocess.run(["zstd", "-c"], input=text, capture_output=True).stdout)
    changed = text.replace(b"b00000010 #", b"b00000110 #")
    (new / "two.vcd").write_bytes(changed)
    results = {r.name: r for r in farm_results(str(golden), str(new))}
    assert {name: r.status for name, r in results.items()} == {"a/one.vcd": "passed", "two.vcd": "failed"}
    assert results["two.vcd"].total_mismatches == 1
