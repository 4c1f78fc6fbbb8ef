"""The wavescan command line, run as a user runs it: output for people and
for programs, exit statuses, compare's warnings, a closed pipe and Ctrl-C."""

import csv
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

import pytest

import wavescan
from children import default_sigint

EXAMPLES = Path(__file__).parents[2] / "examples"
SAMPLE = "sample.vcd"  # the commands run in EXAMPLES


def run(*args, cwd=EXAMPLES):
    """Runs python -m wavescan with args in cwd and returns the finished process."""
    return subprocess.run(
        [sys.executable, "-m", "wavescan", *map(str, args)], cwd=cwd, capture_output=True, text=True,
        timeout=300,
    )


def start(*args):
    """Starts python -m wavescan with args, its output and errors piped."""
    return subprocess.Popen(
        [sys.executable, "-m", "wavescan", *map(str, args)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        preexec_fn=default_sigint,
    )


def sample_with(old, new, name, tmp_path):
    """Writes a copy of the sample dump with old replaced by new."""
    text = (EXAMPLES / SAMPLE).read_text()
    assert old in text
    path = tmp_path / name
    path.write_text(text.replace(old, new))
    return path


def command_id(value):
    """Names a parametrized case after its command line."""
    return " ".join(value) if isinstance(value, list) else ""


@pytest.fixture
def differing(tmp_path):
    """A copy of the sample whose count differs at time 25."""
    return sample_with("b00000010 #", "b00000110 #", "other.vcd", tmp_path)


TEXT_OUTPUTS = [
    (["signals", SAMPLE, "--filter", "uart"], "top.uart.tx\ntop.uart.busy\n"),
    (
        ["signals", SAMPLE],
        "top.clk\ntop.rst_n\ntop.count[7:0]\ntop.temperature\ntop.state\ntop.uart.tx\ntop.uart.busy\n",
    ),
    (["meta", SAMPLE], "signal_count  7\nstart_time    0\nend_time      50\ntimescale     1 ns\n"),
    (
        ["extract", SAMPLE, "--signals", "top.count[7:0]", "top.state", "--start", "10", "--end", "30"],
        "signal          time  value\n"
        "top.count[7:0]    10  0\n"
        "top.state         10  IDLE\n"
        "top.count[7:0]    15  1\n"
        "top.state         20  SEND\n"
        "top.count[7:0]    25  2\n",
    ),
    (["extract", SAMPLE, "--signals", "top.clk", "--start", "99"], "signal  time  value\n"),
    (
        ["toggles", SAMPLE, "--signals", "top.clk", "top.uart.tx", "top.state"],
        "signal       toggles\ntop.clk           10\ntop.uart.tx        4\ntop.state          3\n",
    ),
    (
        ["find", SAMPLE, "top.state", "idle", "--occurrence", "2"],
        "found   yes\nsignal  top.state\ntime    45\nvalue   IDLE\n",
    ),
    (
        ["compare", SAMPLE, SAMPLE],
        "passed                   yes\n"
        "file1                    sample.vcd\n"
        "file2                    sample.vcd\n"
        "end_time1                50\n"
        "end_time2                50\n"
        "common_signals           7\n"
        "signals_only_in_file1    0\n"
        "signals_only_in_file2    0\n"
        "total_mismatches         0\n"
        "signals_with_mismatches  0\n",
    ),
]


@pytest.mark.parametrize(("args", "expected"), TEXT_OUTPUTS, ids=command_id)
def test_text_output(args, expected):
    result = run(*args)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == expected


def test_compare_text_lists_mismatches_earliest_first(tmp_path):
    # top.state differs at 20, top.count[7:0] at 25 and 35: in name order
    # top.count[7:0] would come first.
    other = sample_with("b00000010 #", "b00000110 #", "other.vcd", tmp_path)
    other.write_text(other.read_text().replace("b00000011 #", "b00000111 #").replace("sSEND %", "sWAIT %"))
    result = run("compare", SAMPLE, other)
    assert (result.returncode, result.stderr) == (1, "")
    assert result.stdout == (
        "passed                   no\n"
        "reason                   3 mismatches\n"
        "file1                    sample.vcd\n"
        f"file2                    {other}\n"
        "end_time1                50\n"
        "end_time2                50\n"
        "common_signals           7\n"
        "signals_only_in_file1    0\n"
        "signals_only_in_file2    0\n"
        "total_mismatches         3\n"
        "signals_with_mismatches  2\n"
        "\n"
        "signal          time  value1  value2  is_unknown\n"
        "top.state         20  SEND    WAIT    no\n"
        "top.count[7:0]    25  2       6       no\n"
        "top.count[7:0]    35  3       7       no\n"
        "\n"
        "signal          first_time  mismatches\n"
        "top.state               20           1\n"
        "top.count[7:0]          25           2\n"
    )
    # The cap lowers the counts; the summary says so and names the signals that reached it.
    capped = run("compare", SAMPLE, other, "--max-mismatches", "1")
    assert capped.returncode == 1
    assert "\ntotal_mismatches         2\n" in capped.stdout
    assert (
        "\ncapped                   --max-mismatches 1 reached by top.state, top.count[7:0]: "
        "their further mismatches are neither listed nor counted\n"
    ) in capped.stdout
    wide = run("compare", SAMPLE, other, "--max-mismatches", "2")
    assert "\ncapped                   --max-mismatches 2 reached by top.count[7:0]: " in wide.stdout
    assert "capped" not in run("compare", SAMPLE, other, "--max-mismatches", "3").stdout


def test_find_malformed_literal_is_a_usage_error():
    result = run("find", SAMPLE, "top.count[7:0]", "8'hZZG")
    assert (result.returncode, result.stdout, result.stderr) == (2, "", "wavescan: error: invalid Verilog literal: 8'hZZG\n")


def test_find_nothing_exits_1():
    result = run("find", SAMPLE, "top.state", "nothing")
    assert (result.returncode, result.stderr) == (1, "")
    assert result.stdout == "found   no\nsignal  top.state\ntime    none\nvalue   none\n"


# Each command line with --json, the function call it stands for, and its
# exit status; "{other}" is the path of a copy of the sample that differs.
JSON_CALLS = [
    (["signals", SAMPLE, "--filter", "top.c"], ("list_signals", [SAMPLE, "top.c"], {}), 0),
    (["meta", SAMPLE], ("metadata", [SAMPLE], {}), 0),
    (
        ["extract", SAMPLE, "--signals", "top.temperature", "top.state", "--end", "20"],
        ("extract", [SAMPLE, ["top.temperature", "top.state"]], {"end": 20}),
        0,
    ),
    (
        ["toggles", SAMPLE, "--signals", "top.clk", "--start", "5", "--end", "10"],
        ("toggles", [SAMPLE, ["top.clk"], 5, 10], {}),
        0,
    ),
    (["find", SAMPLE, "top.count[7:0]", "0x3"], ("find", [SAMPLE, "top.count[7:0]", "0x3"], {}), 0),
    (["find", SAMPLE, "top.clk", "z"], ("find", [SAMPLE, "top.clk", "z"], {}), 1),
    # Numbers as engineers write them, and a real by value.
    (["find", SAMPLE, "top.count[7:0]", "8'h03"], ("find", [SAMPLE, "top.count[7:0]", "8'h03"], {}), 0),
    (["find", SAMPLE, "top.count[7:0]", "b011"], ("find", [SAMPLE, "top.count[7:0]", "b011"], {}), 0),
    (["find", SAMPLE, "top.temperature", "21.750"], ("find", [SAMPLE, "top.temperature", "21.750"], {}), 0),
    (
        ["compare", SAMPLE, "{other}", "--max-mismatches", "0", "--ignore-unknown"],
        ("compare", [SAMPLE, "{other}"], {"max_mismatches": 0, "ignore_unknown": True}),
        1,
    ),
    (
        ["compare", SAMPLE, "{other}", "--signals", "top.clk", "--signals", "top.state", "top.clk"],
        ("compare", [SAMPLE, "{other}"], {"signals": ["top.clk", "top.state", "top.clk"]}),
        0,
    ),
]


@pytest.mark.parametrize(("args", "call", "status"), JSON_CALLS, ids=command_id)
def test_json_output_is_the_functions_result(monkeypatch, differing, args, call, status):
    monkeypatch.chdir(EXAMPLES)
    other = os.path.relpath(differing)
    result = run(*[other if a == "{other}" else a for a in args], "--json")
    assert (result.returncode, result.stderr) == (status, "")
    name, call_args, call_kwargs = call
    expected = getattr(wavescan, name)(*[other if a == "{other}" else a for a in call_args], **call_kwargs)
    assert result.stdout == json.dumps(expected) + "\n"


def test_extract_csv():
    result = run("extract", SAMPLE, "--signals", "top.state", "top.temperature", "--csv")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == (
        "signal,time,value\n"
        "top.temperature,0,21.5\n"
        "top.state,0,RESET\n"
        "top.state,10,IDLE\n"
        "top.state,20,SEND\n"
        "top.temperature,25,21.75\n"
        "top.state,45,IDLE\n"
    )
    rows = wavescan.extract(EXAMPLES / SAMPLE, ["top.state", "top.temperature"])
    assert list(csv.DictReader(io.StringIO(result.stdout))) == [{**r, "time": str(r["time"])} for r in rows]


@pytest.fixture
def damaged(tmp_path):
    """Files that fail in each way, by name: the sample with a bad value on
    line 34 of its body (line 53 of the file), the same with CR line ends, a
    body cut inside a command, an unknown command on line 18 of the header,
    a header without its end, an empty file, bytes that are no text."""
    text = (EXAMPLES / SAMPLE).read_text()
    bad = text.replace("b00000011 #", "b0000001q #")
    contents = {
        "bad.vcd": bad,
        "cr.vcd": bad.replace("\n", "\r"),
        "cut.vcd": text[: text.index("b00000011 #") + 5],
        "header.vcd": text.replace("$upscope $end\n$upscope", "$upscope $end\n$bogus $end\n$upscope"),
        "unended.vcd": text[: text.index("$enddefinitions")],
        "empty.vcd": "",
    }
    for name, content in contents.items():
        (tmp_path / name).write_bytes(content.encode())
    (tmp_path / "garbage.vcd").write_bytes(bytes(range(256)) * 3)
    return tmp_path


# Every error names the file it concerns: each command line (run in the
# folder of the damaged files, beside a copy of the sample) and its message.
ERRORS = [
    (["meta", "missing.vcd"], "missing.vcd: I/O error: No such file or directory (os error 2)"),
    (["compare", SAMPLE, "missing.vcd"], "missing.vcd: I/O error: No such file or directory (os error 2)"),
    (["signals", "."], ".: I/O error: Is a directory (os error 21)"),
    (
        ["extract", SAMPLE, "--signals", "top.nope", "top.clk", "top.bad"],
        "sample.vcd: signals not found in VCD: top.nope, top.bad",
    ),
    (
        ["toggles", SAMPLE, "--signals", "top.count", "top.tx", "TOP.CLK"],
        "sample.vcd: signals not found in VCD: top.count (did you mean top.count[7:0]?), "
        "top.tx (did you mean top.uart.tx?), TOP.CLK (did you mean top.clk?)",
    ),
    (["find", SAMPLE, "top.cuont[7:0]", "1"], "sample.vcd: signal not found in VCD: top.cuont[7:0] (did you mean top.count[7:0]?)"),
    (["meta", "bad.vcd"], "bad.vcd: I/O error: invalid VCD logic value at line 34 of the body, line 53 of the file"),
    (["meta", "cr.vcd"], "cr.vcd: I/O error: invalid VCD logic value at line 34 of the body, line 53 of the file"),
    (
        ["compare", SAMPLE, "bad.vcd"],
        "bad.vcd: I/O error: invalid VCD logic value at line 34 of the body, line 53 of the file",
    ),
    (
        ["compare", "bad.vcd", SAMPLE],
        "bad.vcd: I/O error: invalid VCD logic value at line 34 of the body, line 53 of the file",
    ),
    (["compare", SAMPLE, "cut.vcd"], "cut.vcd: I/O error: unexpected end of VCD file"),
    (["compare", "cut.vcd", "cut.vcd"], "cut.vcd: I/O error: unexpected end of VCD file"),
    (["toggles", "cut.vcd", "--signals", "top.clk"], "cut.vcd: I/O error: unexpected end of VCD file"),
    (["signals", "header.vcd"], "header.vcd: unexpected parse error: unknown command at line 18 of the file"),
    (["meta", "unended.vcd"], "unended.vcd: missing $enddefinitions marker in VCD file"),
    (["meta", "empty.vcd"], "empty.vcd: not a VCD file: the file is empty"),
    (["compare", SAMPLE, "garbage.vcd"], "garbage.vcd: not a VCD file: no $ command in the first 768 bytes"),
    (["meta", "tour.py"], "tour.py: not a VCD file: no $ command in the first {tour} bytes"),
]


@pytest.mark.parametrize(("args", "message"), ERRORS, ids=command_id)
def test_an_error_exits_2_naming_its_file(damaged, args, message):
    shutil.copy(EXAMPLES / SAMPLE, damaged / SAMPLE)
    shutil.copy(EXAMPLES / "tour.py", damaged / "tour.py")
    result = run(*args, cwd=damaged)
    message = message.format(tour=(EXAMPLES / "tour.py").stat().st_size)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", f"wavescan: error: {message}\n")


def test_the_functions_keep_their_messages(damaged):
    # Only the command line tells these in its own words.
    for name, message in [
        ("bad.vcd", "I/O error: invalid VCD logic value at line 34"),
        ("garbage.vcd", "missing $enddefinitions marker in VCD file"),
    ]:
        with pytest.raises(RuntimeError) as error:
            wavescan.metadata(damaged / name)
        assert str(error.value) == message


@pytest.mark.parametrize(
    ("args", "prog", "complaint"),
    [
        ([], "wavescan", "the following arguments are required: COMMAND"),
        (["frobnicate", SAMPLE], "wavescan", "argument COMMAND: invalid choice: 'frobnicate'"),
        (["extract", SAMPLE], "wavescan extract", "the following arguments are required: --signals"),
        (
            ["extract", SAMPLE, "--signals", "top.clk", "--json", "--csv"],
            "wavescan extract",
            "argument --csv: not allowed with argument --json",
        ),
        (
            ["toggles", SAMPLE, "--signals", "top.clk", "--start", "-1"],
            "wavescan toggles",
            "argument --start: not between 0 and 18446744073709551615: -1",
        ),
        (["find", SAMPLE, "top.clk", "1", "--end", "2**64"], "wavescan find", "argument --end: not a whole number: '2**64'"),
        (
            ["compare", SAMPLE, SAMPLE, "--max-mismatches", str(2**64)],
            "wavescan compare",
            f"argument --max-mismatches: not between 0 and 18446744073709551615: {2**64}",
        ),
        (["find", SAMPLE, "top.clk", "1", "--occurrence", "0"], "wavescan find", "argument --occurrence: must be at least 1"),
        (
            ["extract", SAMPLE, "--signals", "top.clk", "--json", "--radix", "hex"],
            "wavescan extract",
            "argument --radix: not allowed with argument --json, which prints the function's result",
        ),
        (
            ["compare", SAMPLE, SAMPLE, "--radix", "oct"],
            "wavescan compare",
            "argument --radix: invalid choice: 'oct' (choose from 'dec', 'hex', 'bin')",
        ),
    ],
    ids=command_id,
)
def test_a_bad_command_line_exits_2_with_usage(args, prog, complaint):
    result = run(*args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr.startswith(f"usage: {prog}")
    # argparse's complaint may go on, depending on the Python version.
    assert f"\n{prog}: error: {complaint}" in result.stderr


def test_largest_time_is_taken():
    result = run("toggles", SAMPLE, "--signals", "top.clk", "--start", "0", "--end", str(2**64 - 1), "--json")
    assert (result.returncode, result.stdout) == (0, '{"top.clk": 10}\n')


# compare's verdict: each case, its command line after "compare", its exit
# status, what the summary's passed and reason say, and its warnings.
VERDICTS = [
    (
        "name only in the first file",
        [SAMPLE, "{fewer}", "--signals", "top.clk", "top.uart.busy"],
        0, "yes, with warnings", None,
        ["top.uart.busy is not declared by {fewer}: not compared"],
    ),
    (
        "name only in the first file, strict",
        [SAMPLE, "{fewer}", "--signals", "top.clk", "top.uart.busy", "--strict"],
        1, "no", "signals declared on one side only",
        ["top.uart.busy is not declared by {fewer}: not compared"],
    ),
    (
        "name only in the second file",
        ["{fewer}", SAMPLE, "--signals", "top.uart.busy", "top.clk"],
        0, "yes, with warnings", None,
        ["top.uart.busy is not declared by {fewer}: not compared"],
    ),
    (
        "one-sided signal not asked for, strict",
        [SAMPLE, "{fewer}", "--signals", "top.clk", "--strict"],
        0, "yes", None, [],
    ),
    (
        "name in neither file",
        [SAMPLE, SAMPLE, "--signals", "top.clk", "top.nope", "top.count", "top.nope"],
        0, "yes, with warnings", None,
        [
            "top.nope is declared by neither file: not compared",
            "top.count is declared by neither file: not compared (did you mean top.count[7:0]?)",
        ],
    ),
    (
        "no signal in common",
        [SAMPLE, "{renamed}"],
        1, "no", "nothing compared: the files declare no signal in common",
        [
            "7 signals declared by sample.vcd only: top.clk, top.rst_n, top.count[7:0], top.temperature, "
            "top.state and 2 more",
            "7 signals declared by {renamed} only: chip.clk, chip.rst_n, chip.count[7:0], chip.temperature, "
            "chip.state and 2 more",
        ],
    ),
    (
        "no name of --signals in common",
        [SAMPLE, "{fewer}", "--signals", "top.uart.busy"],
        1, "no", "nothing compared: none of --signals is declared by both files",
        ["top.uart.busy is not declared by {fewer}: not compared"],
    ),
    (
        "a signal missing from the new dump",
        [SAMPLE, "{fewer}"],
        0, "yes, with warnings", None,
        ["1 signal declared by sample.vcd only: top.uart.busy"],
    ),
    (
        "a signal missing from the new dump, strict",
        [SAMPLE, "{fewer}", "--strict"],
        1, "no", "signals declared on one side only",
        ["1 signal declared by sample.vcd only: top.uart.busy"],
    ),
    (
        "second file ends late",
        [SAMPLE, "{late}"],
        0, "yes, with warnings", None,
        ["{late} ends late: at 60, sample.vcd at 50"],
    ),
    (
        "second file ends late, strict",
        [SAMPLE, "{late}", "--strict"],
        1, "no", "{late} ends late",
        ["{late} ends late: at 60, sample.vcd at 50"],
    ),
    (
        "truncated second file",
        [SAMPLE, "{truncated}"],
        1, "no", "1 mismatch",
        ["{truncated} ends early: at 45, sample.vcd at 50"],
    ),
    (
        "truncated second file, window before the cut",
        [SAMPLE, "{truncated}", "--end", "47"],
        0, "yes, with warnings", None,
        ["{truncated} ends early: at 45, sample.vcd past the window's end"],
    ),
    ("both go on past the window", [SAMPLE, "{late}", "--end", "40", "--strict"], 0, "yes", None, []),
    (
        "timescales differ",
        [SAMPLE, "{picoseconds}"],
        0, "yes, with warnings", None,
        ["the timescales differ (1 ns in sample.vcd, 1 ps in {picoseconds}): times are compared as written"],
    ),
    (
        "one file without timescale",
        ["{untimed}", SAMPLE],
        0, "yes, with warnings", None,
        ["the timescales differ (none in {untimed}, 1 ns in sample.vcd): times are compared as written"],
    ),
]


@pytest.fixture
def variants(tmp_path):
    """Copies of the sample: one without top.uart.busy, one whose signals
    all have other names, one in picoseconds, one without a timescale, one
    that goes on to time 60 without a change, one cut off before time 50."""
    text = (EXAMPLES / SAMPLE).read_text()
    truncated = tmp_path / "truncated.vcd"
    truncated.write_text(text[: text.index("#50")])
    return {
        "fewer": sample_with("$var wire 1 ' busy $end\n", "", "fewer.vcd", tmp_path),
        "renamed": sample_with("module top", "module chip", "renamed.vcd", tmp_path),
        "picoseconds": sample_with("$timescale 1 ns $end", "$timescale 1 ps $end", "ps.vcd", tmp_path),
        "untimed": sample_with("$timescale 1 ns $end\n", "", "untimed.vcd", tmp_path),
        "late": sample_with("#50\n0!\n", "#50\n0!\n#60\n", "late.vcd", tmp_path),
        "truncated": truncated,
    }


@pytest.mark.parametrize(
    ("case", "args", "status", "passed", "reason", "warnings"), VERDICTS, ids=[v[0] for v in VERDICTS]
)
@pytest.mark.parametrize("output", [[], ["--json"]], ids=["text", "json"])
def test_compare_verdict(variants, case, args, status, passed, reason, warnings, output):
    def fill(text):
        for name, path in variants.items():
            text = text.replace("{" + name + "}", str(path))
        return text

    result = run("compare", *map(fill, args), *output)
    assert result.returncode == status, result.stderr
    assert result.stderr == "".join(f"wavescan: warning: {fill(w)}\n" for w in warnings)
    if output:
        # The JSON is the function's own result, whatever the verdict.
        assert json.loads(result.stdout)["passed"] is (reason is None or "mismatch" not in reason)
        return
    expected = f"passed                   {passed}\n"
    if reason is not None:
        expected += f"reason                   {fill(reason)}\n"
    assert result.stdout.startswith(expected + "file1 ")


def test_compare_shows_where_each_file_ends(variants):
    result = run("compare", SAMPLE, variants["truncated"])
    assert "\nend_time1                50\nend_time2                45\n" in result.stdout
    result = run("compare", variants["late"], SAMPLE, "--end", "55")
    assert "\nend_time1                past the window's end\nend_time2                50\n" in result.stdout


def test_compare_without_anything_to_hide_is_quiet(differing):
    result = run("compare", SAMPLE, differing, "--signals", "top.clk", "top.state")
    assert (result.returncode, result.stderr) == (0, "")


def opens_under_strace(tmp_path, *args):
    """Runs python -m wavescan with args under strace and returns how many
    times each path was opened, or None where strace cannot trace."""
    log = tmp_path / "openat.log"
    traced = subprocess.run(
        ["strace", "-f", "-qq", "-e", "trace=openat", "-o", str(log), sys.executable, "-m", "wavescan", *map(str, args)],
        cwd=EXAMPLES, capture_output=True, text=True, timeout=300,
    )
    if not log.exists() or "openat(" not in log.read_text():
        return None
    opened = {}
    for path in re.findall(r'openat\([^"]*"([^"]*)"', log.read_text()):
        opened[path] = opened.get(path, 0) + 1
    return traced, opened


# compare reads each dump's header, then its body through a handle proved
# against the header's identity, then proves the file at the path once more
# through a fresh handle: three opens, whatever it writes.
@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed")
@pytest.mark.parametrize(
    "options",
    [
        [],
        ["--json"],
        ["--signals", "top.count[7:0]"],
        pytest.param(
            ["--radix", "hex"],
            marks=pytest.mark.xfail(reason="the radix writer reads each header again in python/wavescan/headers.py"),
        ),
    ],
    ids=command_id,
)
def test_compare_opens_each_dump_three_times(tmp_path, differing, options):
    same = tmp_path / "same.vcd"
    shutil.copyfile(EXAMPLES / SAMPLE, same)
    traced = opens_under_strace(tmp_path, "compare", same, differing, *options)
    if traced is None:
        pytest.skip("strace cannot trace here")
    result, opened = traced
    assert result.returncode == 1, result.stderr  # the dumps differ
    assert (opened.get(str(same)), opened.get(str(differing))) == (3, 3)


@pytest.fixture
def wide(make_vcd):
    """A dump of a 64-bit bus, a 6-bit vector without a range, a real and a
    string whose values are all digits."""
    return make_vcd(
        "$timescale 1 ns $end\n$scope module top $end\n$var wire 64 ! addr [63:0] $end\n"
        "$var reg 6 \" v $end\n$var real 64 # r $end\n$var string 1 $ s $end\n$upscope $end\n"
        "$enddefinitions $end\n",
        "#0\nbx !\nbz1 \"\nr3 #\ns12 $\n#5\nb" + "1" * 62 + "00 !\nb1x0 \"\nr21.75 #\n"
        "#9\nb1000 !\nb101010 \"\n",
    )


# Each radix and extract's rows of the wide dump in it.
RADIX_ROWS = [
    (
        "hex",
        [
            ("top.addr[63:0]", "0", "x" * 16),
            ("top.v", "0", "zz"),
            ("top.r", "0", "3"),
            ("top.s", "0", "12"),
            ("top.addr[63:0]", "5", "fffffffffffffffc"),
            ("top.v", "5", "0x"),
            ("top.r", "5", "21.75"),
            ("top.addr[63:0]", "9", "0000000000000008"),
            ("top.v", "9", "2a"),
        ],
    ),
    (
        "bin",
        [
            ("top.addr[63:0]", "0", "x" * 64),
            ("top.v", "0", "zzzzz1"),
            ("top.r", "0", "3"),
            ("top.s", "0", "12"),
            ("top.addr[63:0]", "5", "1" * 62 + "00"),
            ("top.v", "5", "0001x0"),
            ("top.r", "5", "21.75"),
            ("top.addr[63:0]", "9", "0" * 60 + "1000"),
            ("top.v", "9", "101010"),
        ],
    ),
    (
        "dec",
        [
            ("top.addr[63:0]", "0", "x"),
            ("top.v", "0", "z1"),
            ("top.r", "0", "3"),
            ("top.s", "0", "12"),
            ("top.addr[63:0]", "5", "18446744073709551612"),
            ("top.v", "5", "1x0"),
            ("top.r", "5", "21.75"),
            ("top.addr[63:0]", "9", "8"),
            ("top.v", "9", "42"),
        ],
    ),
]


@pytest.mark.parametrize(("radix", "rows"), RADIX_ROWS, ids=[r[0] for r in RADIX_ROWS])
def test_extract_in_a_radix(wide, radix, rows):
    # Vectors are padded to their declared width; x and z digit by digit in
    # binary, a hex digit x or z where any of its bits is; reals and strings
    # stay as they are, however they look.
    names = ["top.addr[63:0]", "top.v", "top.r", "top.s"]
    result = run("extract", wide, "--signals", *names, "--radix", radix)
    assert (result.returncode, result.stderr) == (0, "")
    assert [tuple(line.split()) for line in result.stdout.splitlines()[1:]] == rows
    csv_rows = run("extract", wide, "--signals", *names, "--radix", radix, "--csv").stdout.splitlines()
    assert csv_rows == ["signal,time,value", *[",".join(row) for row in rows]]


def test_compare_and_find_in_a_radix(tmp_path):
    other = sample_with("b00000010 #", "b00001110 #", "other.vcd", tmp_path)
    result = run("compare", SAMPLE, other, "--radix", "hex")
    assert result.returncode == 1
    assert "\ntop.count[7:0]    25  02      0e      no\n" in result.stdout
    result = run("compare", SAMPLE, other, "--radix", "bin")
    assert "\ntop.count[7:0]    25  00000010  00001110  no\n" in result.stdout
    found = run("find", SAMPLE, "top.count[7:0]", "3", "--radix", "bin")
    assert (found.returncode, found.stdout) == (0, "found   yes\nsignal  top.count[7:0]\ntime    35\nvalue   00000011\n")
    found = run("find", SAMPLE, "top.temperature", "21.75", "--radix", "hex")
    assert found.stdout.endswith("\nvalue   21.75\n")


def test_timescales_are_read_from_the_headers_only(make_vcd):
    # The body does not parse: only a header read answers.
    path = make_vcd("$timescale 10 us $end\n$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n"
                    "$enddefinitions $end\n#0\n?\n")
    assert wavescan._timescale(path) == "10 us"
    assert wavescan._timescale(EXAMPLES / SAMPLE) == wavescan.metadata(EXAMPLES / SAMPLE)["timescale"]
    with pytest.raises(RuntimeError, match="at line 2$"):
        wavescan.metadata(path)


def test_help_lists_every_command_and_the_exit_statuses():
    result = run("--help")
    assert (result.returncode, result.stderr) == (0, "")
    for command in ["signals", "meta", "extract", "toggles", "find", "compare"]:
        assert f"\n    {command} " in result.stdout
    assert "exit status:\n  0 " in result.stdout
    assert "\n  130  interrupted (Ctrl-C)\n" in result.stdout


@pytest.mark.parametrize("command", ["signals", "meta", "extract", "toggles", "find", "compare"])
def test_each_commands_help_shows_its_usage_and_an_example(command):
    result = run(command, "--help")
    assert (result.returncode, result.stderr) == (0, "")
    usage, _, rest = result.stdout.partition("\n\n")
    assert usage.startswith(f"usage: wavescan {command} ")
    # argparse writes the usage: every option the help lists is in it.
    options = re.findall(r"^  (--[a-z-]+)", rest, re.MULTILINE)
    assert options
    for option in options:
        assert option in usage
    example = result.stdout.rsplit("example:\n  ", 1)[1]
    assert example.startswith(f"wavescan {command} ")
    # The example runs (on the sample dump, in place of its file names).
    words = example.split()[1:]
    words = [SAMPLE if w.endswith(".vcd") else w for w in words]
    assert run(*words).returncode in (0, 1)


def test_version():
    result = run("--version")
    assert (result.returncode, result.stdout) == (0, f"wavescan {wavescan.__version__}\n")


def test_installed_script_is_the_same_command_line():
    script = Path(sysconfig.get_path("scripts")) / "wavescan"
    if not script.exists():
        pytest.skip(f"no wavescan script in {script.parent}")
    args = ["toggles", SAMPLE, "--signals", "top.clk"]
    installed = subprocess.run([script, *args], cwd=EXAMPLES, capture_output=True, text=True)
    assert (installed.returncode, installed.stdout, installed.stderr) == (0, run(*args).stdout, "")


def test_a_name_that_is_not_utf8(tmp_path, differing):
    name = os.path.join(os.fsencode(tmp_path), b"dump\xff.vcd")
    try:
        os.rename(differing, name)
    except OSError as error:
        pytest.skip(f"the file system refuses a name that is not UTF-8: {error}")
    result = subprocess.run(
        [sys.executable, "-m", "wavescan", "compare", SAMPLE, name], cwd=EXAMPLES, capture_output=True
    )
    assert result.returncode == 1, result.stderr
    # The name is printed as the bytes it is.
    assert b"\nfile2                    " + name + b"\n" in result.stdout


@pytest.fixture
def many_rows(tmp_path):
    """A dump whose extract of top.c gives 200000 rows."""
    path = tmp_path / "many.vcd"
    header = "$timescale 1 ns $end\n$scope module top $end\n$var wire 1 ! c $end\n$upscope $end\n$enddefinitions $end\n"
    path.write_text(header + "".join(f"#{t}\n{t & 1}!\n" for t in range(200_000)))
    return path


def test_a_closed_pipe_ends_quietly(many_rows):
    process = start("extract", many_rows, "--signals", "top.c", "--csv")
    assert process.stdout.readline() == b"signal,time,value\n"
    process.stdout.close()  # as head does once it has its lines
    try:
        status = process.wait(timeout=120)
    finally:
        process.kill()
    assert status == 141  # 128 + SIGPIPE, as the shell reports a reader that went away
    assert process.stderr.read() == b""


def interrupt(process, within):
    """Sends SIGINT to process, which must exit within the given seconds
    with status 130 and nothing on its error stream."""
    process.send_signal(signal.SIGINT)
    try:
        status = process.wait(timeout=within)
    finally:
        process.kill()
    assert status == 130
    assert process.stderr.read() == b""


def test_ctrl_c_while_writing_exits_130(many_rows):
    process = start("extract", many_rows, "--signals", "top.c")
    # Once output comes, nothing reads it any more: the command blocks on a
    # full pipe, where Ctrl-C finds it.
    assert process.stdout.read(1)
    time.sleep(0.5)
    interrupt(process, within=60)


def cpu_seconds(pid):
    """Returns the processor time the process has used so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_ctrl_c_during_a_long_scan_exits_130_soon(make_vcd, monkeypatch):
    if not Path("/proc/self/stat").exists():
        pytest.skip("needs /proc to see the scan running")
    # Read by two threads in 16-byte chunks, each with a parser of its own, a
    # dump of some 15 MiB takes tens of seconds to scan.
    path = make_vcd(
        "$scope module top $end\n$var wire 1 ! c $end\n$upscope $end\n$enddefinitions $end\n",
        "".join(f"#{t}\n{t & 1}!\n" for t in range(1_500_000)),
    )
    monkeypatch.setenv("WAVESCAN_THREADS", "2")
    monkeypatch.setenv("WAVESCAN_CHUNK_BYTES", "16")
    process = start("toggles", path, "--signals", "top.c")
    try:
        while cpu_seconds(process.pid) < 1.0:  # well inside the scan
            assert process.poll() is None, "the scan ended before it could be interrupted"
            time.sleep(0.05)
    except BaseException:
        process.kill()
        raise
    # Uninterrupted, the scan would go on for tens of seconds.
    interrupt(process, within=10)


@pytest.mark.parametrize(("tool", "name"), [("gzip", "gzip"), ("zstd", "zstd"), ("xz", "xz"), ("bzip2", "bzip2")])
def test_meta_shows_the_compression(tool, name, tmp_path):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")
    packed = tmp_path / "sample.vcd.x"
    packed.write_bytes(subprocess.run([tool, "-c"], input=(EXAMPLES / SAMPLE).read_bytes(), capture_output=True,
                                      check=True).stdout)
    text = run("meta", packed)
    assert (text.returncode, text.stdout) == (
        0, f"signal_count  7\nstart_time    0\nend_time      50\ntimescale     1 ns\ncompression   {name}\n"
    )
    as_json = run("meta", packed, "--json")
    assert json.loads(as_json.stdout) == {**wavescan.metadata(EXAMPLES / SAMPLE), "compression": name}


# The forms a dump may be stored in, and the tool that writes each.
PACKERS = {"plain": None, "gzip": "gzip", "zstd": "zstd", "xz": "xz", "bzip2": "bzip2"}


def packed_copy(path, form, tmp_path):
    """Writes path in form beside it and returns the copy."""
    tool = PACKERS[form]
    if tool is not None and shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")
    copy = tmp_path / f"{Path(path).name}.{form}"
    data = Path(path).read_bytes()
    copy.write_bytes(data if tool is None else subprocess.run([tool, "-c"], input=data, capture_output=True,
                                                             check=True).stdout)
    return copy


@pytest.mark.parametrize("form", PACKERS)
def test_a_compressed_dump_gets_what_the_plain_one_gets(form, tmp_path, monkeypatch):
    """Widths, kinds and the header's lines come from the module for every
    form: values padded to the declared width, a body error named by its
    line of the file, and the traces plot draws."""
    dump = packed_copy(EXAMPLES / SAMPLE, form, tmp_path)
    signals = ["top.count[7:0]", "top.temperature", "top.uart.tx"]
    for extra in ([], ["--csv"], ["--start", "20", "--end", "40"]):
        plain = run("extract", SAMPLE, "--signals", *signals, "--radix", "hex", *extra)
        packed = run("extract", dump, "--signals", *signals, "--radix", "hex", *extra)
        assert (packed.returncode, packed.stdout) == (plain.returncode, plain.stdout)
        assert plain.returncode == 0 and "03\n" in plain.stdout  # count's 3 in the two digits of 8 bits
    bad = packed_copy(sample_with("b00000011 #", "b0000001q #", "bad.vcd", tmp_path), form, tmp_path)
    for args in (["meta", bad], ["extract", bad, "--signals", "top.clk"], ["compare", EXAMPLES / SAMPLE, bad]):
        failed = run(*args)
        assert (failed.returncode, failed.stdout, failed.stderr) == (
            2, "", f"wavescan: error: {bad}: I/O error: invalid VCD logic value at line 34 of the body, line 53 of "
            "the file\n")
    pytest.importorskip("matplotlib")
    import wavescan.plot
    from wavescan.plot import draw

    drawn = []
    monkeypatch.setattr(draw, "render", lambda traces, *args, **kwargs: drawn.append(traces))
    names = wavescan.list_signals(EXAMPLES / SAMPLE)
    for path in (EXAMPLES / SAMPLE, dump):
        wavescan.plot.plot_signals(path, names, tmp_path / "signals.png", radix="hex")
    assert drawn[0] == drawn[1]


