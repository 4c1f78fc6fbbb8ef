"""The wavescan command line, run as a user runs it: output for people and
for programs, exit statuses, compare's warnings, a closed pipe and Ctrl-C."""

import csv
import io
import json
import os
import re
import signal
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

import pytest

import wavescan

EXAMPLES = Path(__file__).parents[2] / "examples"
SAMPLE = "sample.vcd"  # the commands run in EXAMPLES


def run(*args):
    """Runs python -m wavescan with args in EXAMPLES and returns the finished process."""
    return subprocess.run(
        [sys.executable, "-m", "wavescan", *map(str, args)], cwd=EXAMPLES, capture_output=True, text=True,
        timeout=300,
    )


def start(*args):
    """Starts python -m wavescan with args, its output and errors piped."""
    return subprocess.Popen(
        [sys.executable, "-m", "wavescan", *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE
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


def test_compare_text_lists_each_mismatch(differing):
    result = run("compare", SAMPLE, differing)
    assert (result.returncode, result.stderr) == (1, "")
    assert result.stdout == (
        "passed                   no\n"
        "file1                    sample.vcd\n"
        f"file2                    {differing}\n"
        "common_signals           7\n"
        "signals_only_in_file1    0\n"
        "signals_only_in_file2    0\n"
        "total_mismatches         1\n"
        "signals_with_mismatches  1\n"
        "\n"
        "signal          time  value1  value2  is_unknown\n"
        "top.count[7:0]    25  2       6       no\n"
    )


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


ERRORS = [
    (["meta", "missing.vcd"], "wavescan: error: missing.vcd: I/O error: No such file or directory (os error 2)\n"),
    (
        ["compare", SAMPLE, "missing.vcd"],
        "wavescan: error: missing.vcd: I/O error: No such file or directory (os error 2)\n",
    ),
    (["signals", "."], "wavescan: error: .: I/O error: Is a directory (os error 21)\n"),
    (["extract", SAMPLE, "--signals", "top.nope", "top.clk", "top.bad"],
     "wavescan: error: signals not found in VCD: top.nope, top.bad\n"),
    (["find", SAMPLE, "top.clk", "1", "--occurrence", "0"], "wavescan: error: occurrence must be >= 1\n"),
    (["meta", "tour.py"], "wavescan: error: missing $enddefinitions marker in VCD file\n"),
]


@pytest.mark.parametrize(("args", "message"), ERRORS, ids=command_id)
def test_an_error_exits_2_with_its_message(args, message):
    result = run(*args)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", message)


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


# compare's warnings: each case, its command line after "compare", and the
# warning lines it must give.
WARNINGS = [
    (
        "name only in the first file",
        [SAMPLE, "{fewer}", "--signals", "top.clk", "top.uart.busy"],
        ["top.uart.busy is not declared by {fewer}: not compared"],
    ),
    (
        "name only in the second file",
        ["{fewer}", SAMPLE, "--signals", "top.uart.busy", "top.clk"],
        ["top.uart.busy is not declared by {fewer}: not compared"],
    ),
    (
        "name in neither file",
        [SAMPLE, SAMPLE, "--signals", "top.clk", "top.nope", "top.nope"],
        ["top.nope is declared by neither file: not compared"],
    ),
    (
        "no signal in common",
        [SAMPLE, "{renamed}"],
        ["no signal was compared: the files declare no signal in common"],
    ),
    (
        "no name of --signals in common",
        [SAMPLE, "{fewer}", "--signals", "top.uart.busy"],
        [
            "top.uart.busy is not declared by {fewer}: not compared",
            "no signal was compared: none of --signals is declared by both files",
        ],
    ),
    (
        "timescales differ",
        [SAMPLE, "{picoseconds}"],
        ["the timescales differ (1 ns in sample.vcd, 1 ps in {picoseconds}): times are compared as written"],
    ),
    (
        "one file without timescale",
        ["{untimed}", SAMPLE],
        ["the timescales differ (none in {untimed}, 1 ns in sample.vcd): times are compared as written"],
    ),
]


@pytest.fixture
def variants(tmp_path):
    """Copies of the sample: one without top.uart.busy, one whose signals
    all have other names, one in picoseconds, one without a timescale."""
    return {
        "fewer": sample_with("$var wire 1 ' busy $end\n", "", "fewer.vcd", tmp_path),
        "renamed": sample_with("module top", "module chip", "renamed.vcd", tmp_path),
        "picoseconds": sample_with("$timescale 1 ns $end", "$timescale 1 ps $end", "ps.vcd", tmp_path),
        "untimed": sample_with("$timescale 1 ns $end\n", "", "untimed.vcd", tmp_path),
    }


@pytest.mark.parametrize(("case", "args", "warnings"), WARNINGS, ids=[w[0] for w in WARNINGS])
@pytest.mark.parametrize("output", [[], ["--json"]], ids=["text", "json"])
def test_compare_warns_of_what_a_pass_may_hide(variants, case, args, warnings, output):
    def fill(text):
        for name, path in variants.items():
            text = text.replace("{" + name + "}", str(path))
        return text

    result = run("compare", *map(fill, args), *output)
    assert result.returncode == 0, result.stderr
    assert result.stderr == "".join(f"wavescan: warning: {fill(w)}\n" for w in warnings)
    assert result.stdout


def test_compare_without_anything_to_hide_is_quiet(differing):
    result = run("compare", SAMPLE, differing, "--signals", "top.clk", "top.state")
    assert (result.returncode, result.stderr) == (0, "")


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
    # Every option the help lists is in the usage, which is written by hand.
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


def test_ctrl_c_during_a_long_scan_exits_130_soon(make_vcd):
    if not Path("/proc/self/stat").exists():
        pytest.skip("needs /proc to see the scan running")
    # Each change of top.c is a row for every one of 20000 requests of the
    # name: a small file whose scan takes tens of seconds.
    path = make_vcd(
        "$scope module top $end\n$var wire 1 ! c $end\n$upscope $end\n$enddefinitions $end\n",
        "".join(f"#{t}\n{t & 1}!\n" for t in range(35_000)),
    )
    process = start("toggles", path, "--signals", *["top.c"] * 20_000)
    try:
        while cpu_seconds(process.pid) < 1.0:  # well inside the scan
            assert process.poll() is None, "the scan ended before it could be interrupted"
            time.sleep(0.05)
    except BaseException:
        process.kill()
        raise
    # Uninterrupted, the scan would go on for tens of seconds.
    interrupt(process, within=10)
