"""wavescan extract streams its rows: each format holds the bytes the
command line wrote when it built the rows in memory, a closed pipe stops the
scan, an error of the body mid-way is told as ever, and memory stays flat."""

import io
import json
import subprocess
import sys
import time
from pathlib import Path

import pytest

import wavescan
from wavescan.cli.output import TEXT_LOOKAHEAD_ROWS, write_csv, write_json, write_table
from wavescan._internal.failures import attach, describe

EXAMPLES = Path(__file__).parents[2] / "examples"
SAMPLE = EXAMPLES / "sample.vcd"
CORPUS = Path(__file__).parents[2] / ".." / "shared" / "vcd-corpus"
CORPUS_DUMPS = ["ghdl/pcpu.vcd", "icarus/friscv_testbench.vcd", "vcs/riscv_datapath_log.vcd"]


def run(*args):
    return subprocess.run(
        [sys.executable, "-m", "wavescan", *map(str, args)], capture_output=True, text=True, timeout=600
    )


def in_memory(rows, form):
    """Returns the output of extract's rows as the command line wrote it
    from the whole list (the writers it used before it streamed)."""
    out = io.StringIO()
    if form == "--json":
        write_json(out, rows)
    elif form == "--csv":
        write_csv(out, ["signal", "time", "value"], ((r["signal"], r["time"], r["value"]) for r in rows))
    else:
        write_table(out, ["signal", "time", "value"], [(r["signal"], str(r["time"]), r["value"]) for r in rows], [1])
    return out.getvalue()


def dumps():
    """The sample with all its signals, and some corpus dumps with theirs."""
    cases = [pytest.param(str(SAMPLE), None, id="sample")]
    for name in CORPUS_DUMPS:
        cases.append(pytest.param(str(CORPUS / name), None, id=name))
    return cases


def dump_and_signals(path):
    if not Path(path).is_file():
        pytest.skip(f"VCD corpus not found at {CORPUS}")
    return path, wavescan.list_signals(path)


@pytest.mark.parametrize("form", ["text", "--csv", "--json", "--jsonl"])
@pytest.mark.parametrize(("path", "unused"), dumps())
def test_each_format_holds_the_in_memory_bytes(path, unused, form):
    path, signals = dump_and_signals(path)
    rows = wavescan.extract(path, signals)
    result = run("extract", path, "--signals", *signals, *([] if form == "text" else [form]))
    assert (result.returncode, result.stderr) == (0, "")
    if form == "--jsonl":
        assert [json.loads(line) for line in result.stdout.splitlines()] == rows
        assert result.stdout == "".join(json.dumps(r) + "\n" for r in rows)
    elif form == "text" and len(rows) > TEXT_LOOKAHEAD_ROWS:
        # Too many rows to learn the widths from: the columns are as wide as
        # the names asked for and the latest time read ahead.
        lines = result.stdout.splitlines()
        width = max(len(s) for s in signals)
        assert lines[0].startswith("signal".ljust(width) + "  ")
        assert [(line[:width].rstrip(), *line[width:].split(None, 1)) for line in lines[1:]] == [
            (r["signal"], str(r["time"]), r["value"]) for r in rows
        ]
    else:
        assert result.stdout == in_memory(rows, form)
    if form == "--json":
        assert json.loads(result.stdout) == rows


@pytest.mark.parametrize("form", ["text", "--csv", "--json", "--jsonl"])
@pytest.mark.parametrize(
    ("signals", "window"),
    [
        (["top.count[7:0]", "top.state"], ["--start", "10", "--end", "30"]),
        (["top.clk"], ["--start", "99"]),  # no rows
        (["top.uart.tx", "top.temperature"], ["--end", "0"]),
    ],
)
def test_windows_and_no_rows(signals, window, form):
    rows = wavescan.extract(SAMPLE, signals, start=int(window[1]) if window[0] == "--start" else None,
                            end=int(window[-1]) if "--end" in window else None)
    result = run("extract", SAMPLE, "--signals", *signals, *window, *([] if form == "text" else [form]))
    assert (result.returncode, result.stderr) == (0, "")
    expected = "".join(json.dumps(r) + "\n" for r in rows) if form == "--jsonl" else in_memory(rows, form)
    assert result.stdout == expected


def test_jsonl_takes_no_radix():
    result = run("extract", SAMPLE, "--signals", "top.clk", "--jsonl", "--radix", "hex")
    assert result.returncode == 2
    assert "argument --radix: not allowed with argument --jsonl" in result.stderr


def many_changes(path, changes, bad_at=None):
    """Writes a dump of one wire that changes at each time 0 .. changes - 1;
    at bad_at its value is a letter no VCD value is."""
    header = "$timescale 1 ns $end\n$scope module top $end\n$var wire 1 ! c $end\n$upscope $end\n$enddefinitions $end\n"
    with open(path, "w") as file:
        file.write(header)
        step = 100_000
        for first in range(0, changes, step):
            file.write("".join(f"#{t}\n{'q' if t == bad_at else t & 1}!\n" for t in range(first, min(first + step, changes))))
    return str(path)


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    """A dump of 2 million changes of top.c (some 25 MB)."""
    return many_changes(tmp_path_factory.mktemp("big") / "big.vcd", 2_000_000)


def test_an_error_of_the_body_mid_way_is_told_as_ever(tmp_path):
    path = many_changes(tmp_path / "bad.vcd", 300_000, bad_at=250_000)
    with pytest.raises(RuntimeError) as raised:
        wavescan.extract(path, ["top.c"])
    attach(raised.value, [path])
    for form in ["--csv", "--jsonl"]:
        result = run("extract", path, "--signals", "top.c", form)
        assert result.returncode == 2
        assert result.stderr == f"wavescan: error: {describe(raised.value)}\n"
        assert "line 500002 of the body" in result.stderr
        # The rows before the fault were written as they came.
        assert len(result.stdout.splitlines()) > 1000


# Runs a command with its output to the null device and prints its peak
# resident memory in KiB. A small parent of its own: a child's peak counts the
# memory of the process it was forked from.
PEAK_OF = """
import resource, subprocess, sys
with open("/dev/null", "w") as null:
    status = subprocess.run(sys.argv[1:], stdout=null).returncode
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
"""


def peak_memory(*args):
    """Runs python -m wavescan with args, its output to the null device, and
    returns its exit status and peak resident memory in bytes."""
    result = subprocess.run(
        [sys.executable, "-c", PEAK_OF, sys.executable, "-m", "wavescan", *map(str, args)],
        capture_output=True, text=True, timeout=600,
    )
    status, peak = result.stdout.split()
    return int(status), int(peak) * 1024


def test_a_closed_pipe_stops_the_scan_at_once(big):
    started = time.monotonic()
    whole = run("extract", big, "--signals", "top.c", "--csv")
    full = time.monotonic() - started
    assert whole.returncode == 0
    started = time.monotonic()
    piped = subprocess.run(
        f"{sys.executable} -m wavescan extract {big} --signals top.c --csv | head -2",
        shell=True, capture_output=True, text=True, timeout=600,
    )
    assert time.monotonic() - started < full / 3
    assert (piped.stdout, piped.stderr) == ("signal,time,value\ntop.c,0,0\n", "")


@pytest.mark.parametrize("form", ["text", "--csv", "--json", "--jsonl"])
def test_memory_is_flat_in_the_rows(big, tmp_path, form):
    small = many_changes(tmp_path / "small.vcd", 10)
    form_args = [] if form == "text" else [form]
    (small_status, small_peak), (big_status, big_peak) = [
        peak_memory("extract", path, "--signals", "top.c", *form_args) for path in [small, big]
    ]
    assert (small_status, big_status) == (0, 0)
    # 2 million rows in memory took hundreds of MiB.
    assert big_peak - small_peak < 16 * 2**20, (small_peak, big_peak)
    assert big_peak < 64 * 2**20
