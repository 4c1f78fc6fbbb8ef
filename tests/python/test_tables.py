"""Tables for analysis: signal_info (what each declared signal is), the Arrow
stream of changes extract_table gives, and sample's one row per clock edge."""

import itertools
import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import wavescan
from children import default_sigint
from scan_settings import ONE_AND_MANY, set_scan
from test_corpus import ENTRIES, params, path_of
from test_parallel_scan import write_large_dump

HEADER = (
    "$timescale 1 ns $end\n"
    "$var wire 1 ( early $end\n"
    "$scope module top $end\n"
    "$var wire 1 ! clk $end\n"
    "$var reg 8 # data [7:0] $end\n"
    "$var wire 4 $ nibble $end\n"
    "$scope module sub $end\n"
    "$var wire 1 % bit [3] $end\n"
    "$var real 64 & r $end\n"
    "$var string 1 ' s $end\n"
    "$var integer 32 ) n $end\n"
    "$var wire 1 ! clk_alias $end\n"
    "$upscope $end\n"
    "$scope module $end\n"
    "$var wire 8 * packed[7:0] $end\n"
    "$upscope $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
)


def info(name, scope, reference, index, type_, width, aliases=()):
    return {
        "name": name,
        "scope": scope,
        "reference": reference,
        "index": index,
        "type": type_,
        "width": width,
        "aliases": list(aliases),
    }


HEADER_INFO = [
    info("early", "", "early", None, "wire", 1),
    info("top.clk", "top", "clk", None, "wire", 1, ["top.sub.clk_alias"]),
    info("top.data[7:0]", "top", "data", "[7:0]", "reg", 8),
    info("top.nibble", "top", "nibble", None, "wire", 4),
    info("top.sub.bit[3]", "top.sub", "bit", "[3]", "wire", 1),
    info("top.sub.r", "top.sub", "r", None, "real", 64),
    info("top.sub.s", "top.sub", "s", None, "string", 1),
    info("top.sub.n", "top.sub", "n", None, "integer", 32),
    info("top.sub.clk_alias", "top.sub", "clk_alias", None, "wire", 1, ["top.clk"]),
    # A scope without a name adds nothing; an index written into the reference stays in it.
    info("top.packed[7:0]", "top", "packed[7:0]", None, "wire", 8),
]


def test_signal_info_describes_each_declaration_in_order(make_vcd):
    path = make_vcd(HEADER, "#0\n1!\n")
    assert wavescan.signal_info(path) == HEADER_INFO


@pytest.mark.parametrize("filter_", ["", "sub", "clk", "[", "nothing"])
def test_signal_info_filters_as_list_signals(make_vcd, filter_):
    path = make_vcd(HEADER)
    described = wavescan.signal_info(path, filter_)
    assert [item["name"] for item in described] == wavescan.list_signals(path, filter_)
    # Aliases are every other name of the code, filtered or not.
    assert described == [item for item in HEADER_INFO if filter_ in item["name"]]


def test_signal_info_reads_the_header_alone(make_vcd):
    path = make_vcd(HEADER, "#0\n1!\nthis body does not parse\n")
    assert len(wavescan.signal_info(path)) == len(HEADER_INFO)


@pytest.mark.parametrize(
    "header, message",
    [
        ("$var wire 1 ! a $end\n", "missing $enddefinitions marker in VCD file"),
        ("$var wire 1 ! a $end\n$var wire 1 ! a $end\n$enddefinitions $end\n", None),
    ],
)
def test_signal_info_fails_as_list_signals(make_vcd, header, message):
    path = make_vcd(header)
    with pytest.raises(RuntimeError) as listed:
        wavescan.list_signals(path)
    with pytest.raises(RuntimeError) as described:
        wavescan.signal_info(path)
    assert str(described.value) == str(listed.value)
    if message:
        assert str(described.value) == message


def test_signal_info_of_a_missing_file_raises_file_not_found(tmp_path):
    with pytest.raises(wavescan.FileNotFoundError) as caught:
        wavescan.signal_info(tmp_path / "absent.vcd")
    assert caught.value.filename == tmp_path / "absent.vcd"


@pytest.mark.parametrize("entry", params(ENTRIES))
def test_signal_info_agrees_with_list_signals_on_corpus_dumps(entry):
    path = path_of(entry)
    try:
        names = wavescan.list_signals(path)
    except RuntimeError as error:
        with pytest.raises(RuntimeError) as caught:
            wavescan.signal_info(path)
        assert str(caught.value) == str(error)
        return
    described = wavescan.signal_info(path)
    assert [item["name"] for item in described] == names
    by_name = {item["name"]: item for item in described}
    for item in described:
        written = item["reference"] + (item["index"] or "")
        assert item["name"] == (f"{item['scope']}.{written}" if item["scope"] else written)
        assert item["type"]
        # Aliasing is symmetric.
        for alias in item["aliases"]:
            assert item["name"] in by_name[alias]["aliases"]


# extract_table


pa = pytest.importorskip("pyarrow")

COLUMNS = ["signal", "time", "value", "value_uint", "value_real"]


def table_or_error(table):
    """Returns the rows of table as (signal, time, value) tuples, or the
    message of the error reading it raised."""
    try:
        read = pa.table(table)
    except OSError as error:
        return f"error: {error}"
    return list(zip(*(read.column(name).to_pylist() for name in ["signal", "time", "value"])))


def extract_or_error(*args):
    try:
        rows = wavescan.extract(*args)
    except RuntimeError as error:
        return f"error: {error}"
    return [(row["signal"], row["time"], row["value"]) for row in rows]


@pytest.mark.parametrize("entry", params(ENTRIES))
@pytest.mark.parametrize("threads, chunk_bytes", ONE_AND_MANY)
def test_extract_table_gives_extracts_rows_on_corpus_dumps(entry, threads, chunk_bytes, monkeypatch):
    path = path_of(entry)
    set_scan(monkeypatch, threads, chunk_bytes)
    try:
        names = wavescan.list_signals(path)
    except RuntimeError:
        pytest.skip("the header does not read")
    if not names:
        pytest.skip("no signals")
    assert table_or_error(wavescan.extract_table(path, names)) == extract_or_error(path, names)
    # A window, and a request that names a signal twice.
    meta = wavescan.metadata(path) if not isinstance(extract_or_error(path, names), str) else None
    if meta:
        low = meta["start_time"] + (meta["end_time"] - meta["start_time"]) // 3
        high = meta["start_time"] + 2 * (meta["end_time"] - meta["start_time"]) // 3
        twice = names[:3] + names[:1]
        assert table_or_error(wavescan.extract_table(path, twice, low, high)) == extract_or_error(path, twice, low, high)


NUMBERS_HEADER = (
    "$var wire 1 ! bit $end\n"
    "$var wire 4 \" nibble [3:0] $end\n"
    "$var wire 64 # wide [63:0] $end\n"
    "$var wire 65 $ wider [64:0] $end\n"
    "$var real 64 % r $end\n"
    "$var string 1 & s $end\n"
    "$var integer 32 ' n $end\n"
    "$enddefinitions $end\n"
)

NUMBERS_BODY = (
    "#0\n$dumpvars\nx!\nbxx01 \"\nb0 #\nb0 $\nr0 %\nsidle &\nb101 '\n$end\n"
    "#1\n1!\nb1010 \"\nb" + "1" * 64 + " #\nb1" + "0" * 64 + " $\nr-2.5 %\nsbusy &\nbz '\n"
    "#2\nZ!\nb0011 \"\nb1" + "0" * 63 + " #\nb1 $\nr1e300 %\ns0 &\nb11111111111111111111111111111111 '\n"
)

# (value, value_uint, value_real) of each row, in order.
NUMBERS = [
    ("x", None, None), ("xx01", None, None), ("0", 0, None), ("0", None, None), ("0", None, 0.0),
    ("idle", None, None), ("5", 5, None),
    ("1", 1, None), ("10", 10, None), (str(2**64 - 1), 2**64 - 1, None), (str(2**64), None, None),
    ("-2.5", None, -2.5), ("busy", None, None), ("z", None, None),
    ("z", None, None), ("3", 3, None), (str(2**63), 2**63, None), ("1", None, None),
    ("1" + "0" * 300, None, 1e300), ("0", None, None), (str(2**32 - 1), 2**32 - 1, None),
]


def test_extract_table_numeric_columns(make_vcd):
    path = make_vcd(NUMBERS_HEADER, NUMBERS_BODY)
    names = wavescan.list_signals(path)
    read = pa.table(wavescan.extract_table(path, names))
    assert read.column_names == COLUMNS
    assert [str(field.type) for field in read.schema] == [
        "dictionary<values=string, indices=int32, ordered=0>", "uint64", "string", "uint64", "double"
    ]
    assert list(zip(*(read.column(name).to_pylist() for name in COLUMNS[2:]))) == NUMBERS
    assert read.column("value").to_pylist() == [row["value"] for row in wavescan.extract(path, names)]


def test_extract_table_dictionary_holds_each_requested_name_once(make_vcd):
    path = make_vcd(NUMBERS_HEADER, NUMBERS_BODY)
    read = pa.table(wavescan.extract_table(path, ["r", "bit", "r"]))
    chunk = read.column("signal").chunk(0)
    assert chunk.dictionary.to_pylist() == ["r", "bit"]
    assert read.column("signal").to_pylist() == [row["signal"] for row in wavescan.extract(path, ["r", "bit", "r"])]


def test_extract_table_reads_again_from_the_start(make_vcd):
    path = make_vcd(NUMBERS_HEADER, NUMBERS_BODY)
    table = wavescan.extract_table(path, ["bit"])
    assert pa.table(table).equals(pa.table(table))


def test_pyarrow_polars_and_duckdb_read_it(make_vcd):
    polars = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    path = make_vcd(NUMBERS_HEADER, NUMBERS_BODY)
    names = wavescan.list_signals(path)
    rows = [(row["signal"], row["time"], row["value"]) for row in wavescan.extract(path, names)]
    by_arrow = pa.table(wavescan.extract_table(path, names))
    assert list(zip(*(by_arrow.column(name).to_pylist() for name in COLUMNS[:3]))) == rows
    frame = polars.DataFrame(wavescan.extract_table(path, names))
    assert frame.columns == COLUMNS
    assert frame.select(COLUMNS[:3]).rows() == rows
    assert frame["value_uint"].to_list() == [uint for _, uint, _ in NUMBERS]
    changes = wavescan.extract_table(path, names)  # noqa: F841  (read by duckdb by its name)
    summed = duckdb.sql("select signal, sum(value_uint) from changes group by signal order by signal").fetchall()
    expected = {}
    for (signal, _, _), (_, uint, _) in zip(rows, NUMBERS):
        if uint is not None:
            expected[signal] = expected.get(signal, 0) + uint
    assert [(signal, total) for signal, total in summed if total is not None] == sorted(expected.items())


@pytest.mark.parametrize(
    "signals, message",
    [
        (["bit", "nope", "gone"], "signals not found in VCD: nope, gone"),
    ],
)
def test_extract_table_argument_and_header_errors_come_at_the_call(make_vcd, signals, message):
    path = make_vcd(NUMBERS_HEADER, NUMBERS_BODY)
    with pytest.raises(RuntimeError) as by_extract:
        wavescan.extract(path, signals)
    with pytest.raises(RuntimeError) as by_table:
        wavescan.extract_table(path, signals)
    assert str(by_table.value) == str(by_extract.value)


@pytest.mark.parametrize(
    "args, error",
    [
        (("x.vcd", "bit"), TypeError),
        (("x.vcd", ["bit"], -1), OverflowError),
        ((42, ["bit"]), TypeError),
    ],
)
def test_extract_table_binds_arguments_as_extract(args, error):
    with pytest.raises(error) as by_extract:
        wavescan.extract(*args)
    with pytest.raises(error) as by_table:
        wavescan.extract_table(*args)
    assert str(by_table.value) == str(by_extract.value).replace("extract()", "extract_table()")


def test_extract_table_of_a_missing_file_raises_at_the_call(tmp_path):
    with pytest.raises(wavescan.FileNotFoundError) as caught:
        wavescan.extract_table(tmp_path / "absent.vcd", ["a"])
    assert caught.value.filename == tmp_path / "absent.vcd"


@pytest.mark.parametrize("threads, chunk_bytes", ONE_AND_MANY)
def test_extract_table_body_error_comes_from_the_stream(make_vcd, monkeypatch, threads, chunk_bytes):
    set_scan(monkeypatch, threads, chunk_bytes)
    body = "".join(f"#{t}\n{t & 1}!\n" for t in range(200)) + "#200\nbad\n"
    path = make_vcd("$var wire 1 ! a $end\n$enddefinitions $end\n", body)
    with pytest.raises(RuntimeError) as by_extract:
        wavescan.extract(path, ["a"])
    table = wavescan.extract_table(path, ["a"])
    with pytest.raises(OSError) as by_table:
        pa.table(table)
    assert str(by_table.value) == str(by_extract.value)
    assert str(by_table.value).startswith("I/O error: invalid VCD logic value at line ")


@pytest.mark.parametrize("threads, chunk_bytes", ONE_AND_MANY)
def test_extract_batches_give_extracts_rows_and_its_errors(make_vcd, monkeypatch, threads, chunk_bytes):
    # The command line's private iterator: the rows of extract in batches,
    # one list of names for every batch, and a body error as extract raises it.
    set_scan(monkeypatch, threads, chunk_bytes)
    header = "$scope module top $end\n$var wire 1 ! a $end\n$var wire 4 # b $end\n$upscope $end\n$enddefinitions $end\n"
    body = "".join(f"#{t}\n{t & 1}!\nb{t % 16:b} #\n" for t in range(40_000))
    path = make_vcd(header, body)
    batches = list(wavescan._extract_batches(path, ["top.b", "top.a", "top.b"], 5))
    assert len(batches) > 1 and all(batch[0] is batches[0][0] for batch in batches)
    assert batches[0][0] == ["top.b", "top.a"]
    rows = [
        {"signal": names[i], "time": t, "value": v} for names, indices, times, values in batches
        for i, t, v in zip(indices, times, values)
    ]
    assert rows == wavescan.extract(path, ["top.b", "top.a", "top.b"], 5)
    bad = make_vcd(header, body + "#40000\nq!\n")
    with pytest.raises(RuntimeError) as by_extract:
        wavescan.extract(bad, ["top.a"])
    with pytest.raises(RuntimeError) as by_batches:
        for _ in wavescan._extract_batches(bad, ["top.a"]):
            pass
    caught = by_batches.value
    assert (str(caught), caught.filename) == (str(by_extract.value), bad)
    assert (caught.body_line, caught.file_line) == (120_002, 120_007)


def test_extract_table_fails_when_the_file_changes_after_the_call(make_vcd):
    path = make_vcd("$var wire 1 ! a $end\n$enddefinitions $end\n", "#0\n1!\n")
    table = wavescan.extract_table(path, ["a"])
    with open(path, "a") as out:
        out.write("#1\n0!\n")
    with pytest.raises(OSError, match="I/O error"):
        pa.table(table)


def live_threads():
    return len(os.listdir("/proc/self/task"))


def open_files():
    return len(os.listdir("/proc/self/fd"))


@pytest.fixture(scope="module")
def large_dump(tmp_path_factory):
    return write_large_dump(tmp_path_factory.mktemp("large") / "large.vcd", 64)


LARGE_NAMES = ["top.clk", "top.bus[7:0]", "top.rare"]


@pytest.mark.parametrize("threads", [1, 3])
def test_a_consumer_that_stops_after_one_batch_releases_everything(large_dump, monkeypatch, threads):
    set_scan(monkeypatch, threads, 65536)
    threads_before, files_before = live_threads(), open_files()
    reader = pa.RecordBatchReader.from_stream(wavescan.extract_table(large_dump, LARGE_NAMES))
    first = reader.read_next_batch()
    assert 0 < first.num_rows < 1_000_000
    if threads > 1:
        assert live_threads() > threads_before
    del reader
    # The workers are joined and the file closed once the stream is released.
    assert (live_threads(), open_files()) == (threads_before, files_before)
    # The batch read stays readable on its own.
    assert first.column("signal").to_pylist()[:2] == ["top.clk", "top.bus[7:0]"]


def test_extract_batches_dropped_after_one_batch_release_everything(large_dump, monkeypatch):
    set_scan(monkeypatch, 3, 65536)
    threads_before, files_before = live_threads(), open_files()
    batches = wavescan._extract_batches(large_dump, LARGE_NAMES)
    names, indices, _, _ = next(batches)
    assert indices and live_threads() > threads_before
    del batches
    assert (live_threads(), open_files()) == (threads_before, files_before)
    assert names == LARGE_NAMES


def test_batches_come_while_the_scan_goes_on(large_dump, monkeypatch):
    set_scan(monkeypatch, 1)
    reader = pa.RecordBatchReader.from_stream(wavescan.extract_table(large_dump, LARGE_NAMES))
    sizes = [batch.num_rows for batch in itertools.islice(reader, 5)]
    assert len(sizes) == 5 and max(sizes) < 200_000


INTERRUPTED_CHILD = textwrap.dedent(
    """
    import json, os, sys, time
    import pyarrow as pa
    import wavescan

    path, threads, how = sys.argv[1:4]
    os.environ["WAVESCAN_THREADS"] = threads
    names = ["top.clk", "top.bus[7:0]", "top.rare"]
    tasks = len(os.listdir("/proc/self/task"))
    errors = []
    in_call = False
    print("ready", flush=True)
    try:
        try:
            while True:
                in_call = True
                if how == "table":
                    pa.table(wavescan.extract_table(path, names))
                else:
                    for batch in pa.RecordBatchReader.from_stream(wavescan.extract_table(path, names)):
                        pass
                in_call = False
        except BaseException as error:
            errors.append([type(error).__name__, str(error), time.monotonic(), in_call])
            # An interrupt the stream's reader turned into its own error is raised again here.
            time.sleep(1.0)
    except BaseException as error:
        errors.append([type(error).__name__, str(error), time.monotonic(), in_call])
    print(json.dumps({"errors": errors, "tasks": [tasks, len(os.listdir("/proc/self/task"))]}), flush=True)
    """
)


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("how", ["table", "batches"])
def test_ctrl_c_while_a_consumer_reads_stops_the_scan(large_dump, threads, how):
    for attempt in range(3):
        child = subprocess.Popen(
            [sys.executable, "-c", INTERRUPTED_CHILD, large_dump, str(threads), how],
            stdout=subprocess.PIPE,
            text=True,
            preexec_fn=default_sigint,
        )
        try:
            assert child.stdout.readline().strip() == "ready"
            time.sleep(0.5)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            report = json.loads(child.stdout.readline())
            child.wait(timeout=30)
        finally:
            child.kill()
            child.wait()
        if report["errors"][0][3]:
            break
    first = report["errors"][0]
    assert first[0] in ("KeyboardInterrupt", "OSError")
    if first[0] == "OSError":
        # pyarrow's own error tells why; the interrupt follows it.
        assert first[1] == "interrupted by KeyboardInterrupt"
    assert report["errors"][-1][0] == "KeyboardInterrupt"
    assert first[2] - sent < 2.0
    tasks_before, tasks_after = report["tasks"]
    assert tasks_after == tasks_before


# A child that reads a table into pyarrow over and over until Ctrl-C: the
# reads take nearly all its time, so the signal comes during one. With a
# handler of its own, which raises KeyboardInterrupt the first time only, it
# reports what each read gave.
READ_UNTIL_CTRL_C = textwrap.dedent(
    """
    import json, os, signal, sys, time
    import pyarrow as pa
    import wavescan

    path, threads, how = sys.argv[1:4]
    os.environ["WAVESCAN_THREADS"] = threads
    table = wavescan.extract_table(path, ["top.clk", "top.bus[7:0]", "top.rare"])
    if how == "own handler":
        calls = []
        def handler(signum, frame):
            calls.append(signum)
            if len(calls) == 1:
                raise KeyboardInterrupt
        signal.signal(signal.SIGINT, handler)
        rows = [pa.table(table).num_rows]
        print("ready", flush=True)
        try:
            while True:
                rows.append(pa.table(table).num_rows)
        except OSError as error:
            failure = str(error)
        for _ in range(50):
            time.sleep(0.01)
        print(json.dumps({"rows": sorted(set(rows)), "failure": failure, "calls": len(calls)}), flush=True)
    elif how == "caught":
        print("ready", flush=True)
        try:
            while True:
                pa.table(table)
        except KeyboardInterrupt:
            print("caught", flush=True)
    else:
        print("ready", flush=True)
        while True:
            pa.table(table)
    """
)


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("how", ["uncaught", "caught", "own handler"])
def test_ctrl_c_during_pyarrow_table_is_a_keyboard_interrupt(large_dump, threads, how):
    child = subprocess.Popen(
        [sys.executable, "-c", READ_UNTIL_CTRL_C, large_dump, str(threads), how],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        preexec_fn=default_sigint,
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        child.wait()
    if how == "uncaught":
        # The usual end of a program stopped by Ctrl-C.
        assert child.returncode == -signal.SIGINT, err
        assert err.rstrip().splitlines()[-1] == "KeyboardInterrupt"
        assert "OSError" not in err and "lost sys.stderr" not in err
    elif how == "caught":
        # except KeyboardInterrupt around the read matches, and nothing else is raised.
        assert (child.returncode, out, err) == (0, "caught\n", "")
    else:
        # A handler that may not raise again: the read fails rather than end
        # short, every table read is whole, and the handler runs again.
        report = json.loads(out)
        assert (child.returncode, err) == (0, "")
        assert len(report["rows"]) == 1
        assert report["failure"] == "interrupted by KeyboardInterrupt"
        assert report["calls"] == 2


# sample


def level(value):
    return {"0": 0, "1": 1}.get(value)


def is_edge(edge, before, after):
    rising = level(after) == 1 and level(before) != 1
    falling = level(after) == 0 and level(before) != 0
    return {"rising": rising, "falling": falling, "both": rising or falling}[edge]


def reference_sample(path, signals, clock, edge="rising", start=None, end=None, at_step_end=False):
    """sample's rows, as (time, value...) tuples, built from extract's rows:
    each run of rows at one time is a time step."""
    names = list(dict.fromkeys([*signals, clock]))
    held = {}
    out = []
    rows = wavescan.extract(path, names, None, end)
    i = 0
    while i < len(rows):
        time_ = rows[i]["time"]
        before = dict(held)
        edges = 0
        while i < len(rows) and rows[i]["time"] == time_:
            row = rows[i]
            if row["signal"] == clock and clock in held and is_edge(edge, held[clock], row["value"]):
                edges += 1
            held[row["signal"]] = row["value"]
            i += 1
        if start is None or time_ >= start:
            values = held if at_step_end else before
            out += [(time_, *(values.get(name) for name in signals))] * edges
    return out


def sampled(*args, **kwargs):
    read = pa.table(wavescan.sample(*args, **kwargs))
    return list(zip(*(column.to_pylist() for column in read.columns)))


CLOCKED_HEADER = (
    "$scope module top $end\n"
    "$var wire 1 ! clk $end\n"
    "$var wire 4 \" q [3:0] $end\n"
    "$var wire 1 # d $end\n"
    "$var real 64 $ r $end\n"
    "$var wire 1 % late $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
)

# The clock starts at x (no edge: nothing before it), x -> 1 rises, 1 -> 0
# falls, z -> 0 falls, 0 -> x nothing, a glitch 0 -> 1 -> 0 in one step is
# an edge each way; d changes in the steps of edges.
CLOCKED_BODY = (
    "#0\nx!\nb0000 \"\n0#\nr1.5 $\n"
    "#10\n1!\n1#\nb0001 \"\n"
    "#20\n0!\n0#\n"
    "#30\nz!\n"
    "#40\n0!\nr2 $\n"
    "#50\nx!\n"
    "#60\n1!\nb0010 \"\n1%\n"
    "#70\n0!\n1!\n0!\n1#\n"
    "#80\n1!\n"
)

CLOCKED = {
    ("rising", False): [(10, "0", "0", "1.5", None), (60, "1", "0", "2", None), (70, "2", "0", "2", "1"),
                        (80, "2", "1", "2", "1")],
    ("rising", True): [(10, "1", "1", "1.5", None), (60, "2", "0", "2", "1"), (70, "2", "1", "2", "1"),
                       (80, "2", "1", "2", "1")],
    ("falling", False): [(20, "1", "1", "1.5", None), (40, "1", "0", "1.5", None), (70, "2", "0", "2", "1"),
                         (70, "2", "0", "2", "1")],
    ("both", False): [(10, "0", "0", "1.5", None), (20, "1", "1", "1.5", None), (40, "1", "0", "1.5", None),
                      (60, "1", "0", "2", None), (70, "2", "0", "2", "1"), (70, "2", "0", "2", "1"),
                      (70, "2", "0", "2", "1"), (80, "2", "1", "2", "1")],
}


@pytest.mark.parametrize("edge, at_step_end", sorted(CLOCKED))
def test_sample_takes_each_value_at_each_edge(make_vcd, edge, at_step_end):
    path = make_vcd(CLOCKED_HEADER, CLOCKED_BODY)
    signals = ["top.q[3:0]", "top.d", "top.r", "top.late"]
    got = sampled(path, signals, "top.clk", edge=edge, at_step_end=at_step_end)
    assert got == CLOCKED[edge, at_step_end]
    assert got == reference_sample(path, signals, "top.clk", edge, at_step_end=at_step_end)


def test_sample_columns_are_time_then_each_signal(make_vcd):
    path = make_vcd(CLOCKED_HEADER, CLOCKED_BODY)
    read = pa.table(wavescan.sample(path, ["top.d", "top.clk"], "top.clk"))
    assert read.column_names == ["time", "top.d", "top.clk"]
    assert [str(field.type) for field in read.schema] == ["uint64", "string", "string"]
    # The clock sampled at its own rising edges: what it held before each step.
    assert read.column("top.clk").to_pylist() == ["x", "x", "1", "0"]


# Times that go back: a time that comes again names a new step, so a value
# changed in the first step of that time is not taken as changed in the second.
BACKWARDS_HEADER = "$scope module top $end\n$var wire 1 ! clk $end\n$var wire 1 \" d $end\n$upscope $end\n$enddefinitions $end\n"


@pytest.mark.parametrize(
    "body, at_step_end, rows",
    [
        ("#0\n0!\n0\"\n#10\n1!\n1\"\n#5\n0!\n#10\n1!\n", False, [(10, "0"), (10, "1")]),
        ("#0\n0!\n0\"\n#10\n1!\n1\"\n#5\n0!\n#10\n1!\n", True, [(10, "1"), (10, "1")]),
        ("#0\n0!\n0\"\n#10\n1!\n1\"\n#5\n0!\n0\"\n#10\n1!\n", False, [(10, "0"), (10, "0")]),
        ("#0\n0!\n0\"\n#10\n1!\n1\"\n#5\n0!\n#10\n1!\n0\"\n", False, [(10, "0"), (10, "1")]),
    ],
    ids=["held-through-repeat", "held-through-repeat-at-end", "changed-between", "changed-again-in-repeat"],
)
def test_sample_names_a_step_by_its_place_not_its_time(make_vcd, body, at_step_end, rows):
    path = make_vcd(BACKWARDS_HEADER, body)
    got = sampled(path, ["top.d"], "top.clk", at_step_end=at_step_end)
    assert got == rows
    assert got == reference_sample(path, ["top.d"], "top.clk", at_step_end=at_step_end)


@pytest.mark.parametrize("start, end", [(20, None), (None, 60), (11, 69), (61, 79), (90, None)])
def test_sample_window_keeps_the_edges_inside_it_and_values_from_before(make_vcd, start, end):
    path = make_vcd(CLOCKED_HEADER, CLOCKED_BODY)
    signals = ["top.q[3:0]", "top.d", "top.r"]
    got = sampled(path, signals, "top.clk", edge="both", start=start, end=end)
    whole = CLOCKED["both", False]
    assert got == [row[:4] for row in whole if (start is None or row[0] >= start) and (end is None or row[0] <= end)]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"edge": "up"}, ValueError, 'edge must be "rising", "falling" or "both"'),
        ({"edge": 1}, TypeError, None),
        ({"signals": ["top.d", "top.d"]}, ValueError, "signals name top.d more than once"),
        ({"signals": ["top.d", "nope"], "clock": "gone"}, RuntimeError, "signals not found in VCD: nope, gone"),
        ({"start": -1}, OverflowError, None),
    ],
)
def test_sample_errors_at_the_call(make_vcd, kwargs, error, message):
    path = make_vcd(CLOCKED_HEADER, CLOCKED_BODY)
    args = {"signals": ["top.d"], "clock": "top.clk", **kwargs}
    with pytest.raises(error) as caught:
        wavescan.sample(path, args.pop("signals"), args.pop("clock"), **args)
    if message:
        assert str(caught.value) == message


def test_sample_body_error_comes_from_the_stream(make_vcd):
    path = make_vcd(CLOCKED_HEADER, CLOCKED_BODY + "#90\nbad\n")
    with pytest.raises(RuntimeError) as by_extract:
        wavescan.extract(path, ["top.clk"])
    with pytest.raises(OSError) as by_sample:
        pa.table(wavescan.sample(path, ["top.d"], "top.clk"))
    assert str(by_sample.value) == str(by_extract.value)


def clocked_dumps():
    """Corpus dumps that read cleanly and declare a one-bit clock: the dump,
    its clock and up to ten other signals."""
    found = []
    for entry in ENTRIES:
        path = path_of(entry)
        try:
            described = wavescan.signal_info(path)
            wavescan.metadata(path)
        except RuntimeError:
            continue
        clocks = [
            item["name"] for item in described
            if item["width"] == 1 and item["type"] in ("wire", "reg", "logic", "bit")
            and item["reference"].lower() in ("clk", "clock", "clk_i", "i_clk", "clock_i", "sys_clk")
        ]
        if clocks:
            others = [item["name"] for item in described if item["name"] != clocks[0]][:10]
            found.append(pytest.param(path, clocks[0], others, id=entry["file"]))
    return found or [pytest.param(None, None, None, id="corpus-absent")]


@pytest.mark.parametrize("path, clock, signals", clocked_dumps() if ENTRIES else [pytest.param(None, None, None, id="corpus-absent")])
@pytest.mark.parametrize("edge", ["rising", "falling", "both"])
@pytest.mark.parametrize("threads, chunk_bytes", ONE_AND_MANY)
def test_sample_equals_a_reference_built_from_extract_on_corpus_dumps(path, clock, signals, edge, threads, chunk_bytes, monkeypatch):
    if path is None:
        pytest.skip("VCD corpus not found")
    set_scan(monkeypatch, threads, chunk_bytes)
    for at_step_end in (False, True):
        expected = reference_sample(path, signals, clock, edge, at_step_end=at_step_end)
        assert sampled(path, signals, clock, edge=edge, at_step_end=at_step_end) == expected
