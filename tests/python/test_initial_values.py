"""The values held when a window opens: extract and extract_table with
initial=True put one row per requested name first, at the window's start,
with the value its signal held then."""

import pytest

import wavescan
from sampling import sampled
from scan_settings import ONE_AND_MANY, set_scan
from test_corpus import ENTRIES, params, path_of
from test_extract import ALIAS, BUS, CLK, HEADER, REAL, RST, STR, WIDE

pa = pytest.importorskip("pyarrow")

WIDE_VALUE = "1" * 200

BODY = (
    f'#0\n$dumpvars\n0!\nb0000 "\nr0 #\nsidle $\nb{WIDE_VALUE} &\n$end\n'
    '#10\n1!\nb1010 "\n'
    "#20\n0!\nr2.5 #\nsbusy $\n"
    "#30\n1!\n"
)

WIDE_TEXT = WIDE_VALUE  # past 128 bits, a vector reads as its digits


def reference(path, names, start, end=None):
    """Returns (signal, time, value, initial) rows as extract with initial
    must give them, built from extract's plain rows: first, for each
    requested name, its signal's last value among the rows before the
    window's first row, at start; in request order, names of one identifier
    code together where that code was first asked for; then the rows
    inside the window."""
    held = {}
    if start:
        for row in wavescan.extract(path, names, None, end):
            if row["time"] >= start:
                break
            held[row["signal"]] = row["value"]
    codes = {info["name"]: frozenset([info["name"], *info["aliases"]]) for info in wavescan.signal_info(path)}
    first = {}
    for position, name in enumerate(names):
        first.setdefault(codes[name], position)
    order = sorted(range(len(names)), key=lambda position: first[codes[names[position]]])
    initial = [(names[p], start, held[names[p]], True) for p in order if names[p] in held]
    inside = [(row["signal"], row["time"], row["value"], False) for row in wavescan.extract(path, names, start, end)]
    return initial + inside


def extracted(path, names, start=None, end=None):
    return [
        (row["signal"], row["time"], row["value"], row["initial"])
        for row in wavescan.extract(path, names, start, end, initial=True)
    ]


def tabled(path, names, start=None, end=None):
    table = pa.table(wavescan.extract_table(path, names, start, end, initial=True))
    assert table.schema.field("initial").type == pa.bool_()
    return list(zip(*(table.column(name).to_pylist() for name in ["signal", "time", "value", "initial"])))


@pytest.mark.parametrize("threads, chunk_bytes", ONE_AND_MANY)
@pytest.mark.parametrize(
    "names, start, end, expected",
    [
        # Every kind of value; the one that never changed has no row.
        (
            [CLK, BUS, REAL, STR, WIDE, RST],
            15,
            None,
            [(CLK, 15, "1", True), (BUS, 15, "10", True), (REAL, 15, "0", True), (STR, 15, "idle", True),
             (WIDE, 15, WIDE_TEXT, True), (CLK, 20, "0", False), (REAL, 20, "2.5", False), (STR, 20, "busy", False),
             (CLK, 30, "1", False)],
        ),
        # A change at the start: the value held before it, then the change.
        ([CLK, STR], 20, 25, [(CLK, 20, "1", True), (STR, 20, "idle", True), (CLK, 20, "0", False),
                              (STR, 20, "busy", False)]),
        # A start past the last change: the last values alone.
        ([CLK, BUS], 100, None, [(CLK, 100, "1", True), (BUS, 100, "10", True)]),
        # An end before the start: the values held when the scan stopped.
        ([CLK], 25, 12, [(CLK, 25, "1", True)]),
        # Repeats and aliases: one row per name, names of one code together.
        ([BUS, CLK, BUS, ALIAS], 5, 10, [(BUS, 5, "0", True), (BUS, 5, "0", True), (CLK, 5, "0", True),
                                          (ALIAS, 5, "0", True), (CLK, 10, "1", False), (ALIAS, 10, "1", False),
                                          (BUS, 10, "10", False), (BUS, 10, "10", False)]),
        # No start, or a start of 0: nothing was held before it.
        ([CLK], None, 10, [(CLK, 0, "0", False), (CLK, 10, "1", False)]),
        ([CLK], 0, 10, [(CLK, 0, "0", False), (CLK, 10, "1", False)]),
    ],
)
def test_values_held_at_the_start_come_first(make_vcd, monkeypatch, threads, chunk_bytes, names, start, end, expected):
    set_scan(monkeypatch, threads, chunk_bytes)
    path = make_vcd(HEADER, BODY)
    assert extracted(path, names, start, end) == expected
    assert tabled(path, names, start, end) == expected
    assert reference(path, names, start, end) == expected


@pytest.mark.parametrize("threads, chunk_bytes", ONE_AND_MANY)
@pytest.mark.parametrize(
    "body, expected",
    [
        # The value read last before the window's first change counts, where times go back.
        ("#10\n1!\n#25\nb1 \"\n#5\n0!\n#30\n1!\n", [(CLK, 20, "0", True), (CLK, 30, "1", False)]),
        # After the window opened, a change at an earlier time changes nothing.
        ("#10\n1!\n#30\n0!\n#5\n1!\n#40\n1!\n", [(CLK, 20, "1", True), (CLK, 30, "0", False),
                                                (CLK, 40, "1", False)]),
    ],
)
def test_times_that_go_back(make_vcd, monkeypatch, threads, chunk_bytes, body, expected):
    set_scan(monkeypatch, threads, chunk_bytes)
    path = make_vcd(HEADER, body)
    assert extracted(path, [CLK], 20) == expected
    assert tabled(path, [CLK], 20) == expected


def test_many_changes_before_the_start_across_chunks(make_vcd, monkeypatch):
    # Thousands of changes before the start, spread over many pieces of
    # the scan: only each signal's last one is held.
    body = "".join(f"#{t}\n{t % 2}!\nb{t % 16:04b} \"\ns{'v' * (t % 23)} $\n" for t in range(1, 3000))
    path = make_vcd(HEADER, body)
    expected = [(CLK, 2500, "1", True), (BUS, 2500, str(2499 % 16), True), (STR, 2500, "v" * (2499 % 23), True)]
    for threads, chunk_bytes in ONE_AND_MANY + [(2, 4096)]:
        set_scan(monkeypatch, threads, chunk_bytes)
        assert extracted(path, [CLK, BUS, STR], 2500, 2500)[:3] == expected
        assert tabled(path, [CLK, BUS, STR], 2500, 2500)[:3] == expected


def test_without_the_option_nothing_changes(make_vcd):
    path = make_vcd(HEADER, BODY)
    rows = wavescan.extract(path, [CLK], 15)
    assert rows == [{"signal": CLK, "time": 20, "value": "0"}, {"signal": CLK, "time": 30, "value": "1"}]
    assert pa.table(wavescan.extract_table(path, [CLK], 15)).column_names == [
        "signal", "time", "value", "value_uint", "value_real"
    ]
    # With it, every row says whether it is a value held.
    assert wavescan.extract(path, [CLK], 15, initial=False) == rows
    assert all(set(row) == {"signal", "time", "value", "initial"} for row in wavescan.extract(path, [CLK], 15, initial=True))


def test_initial_rows_carry_the_numeric_columns(make_vcd):
    path = make_vcd(HEADER, BODY)
    table = pa.table(wavescan.extract_table(path, [BUS, REAL, STR], 15, initial=True))
    assert table.slice(0, 3).select(["value_uint", "value_real"]).to_pylist() == [
        {"value_uint": 10, "value_real": None},
        {"value_uint": None, "value_real": 0.0},
        {"value_uint": None, "value_real": None},
    ]


@pytest.mark.parametrize("function", [wavescan.extract, wavescan.extract_table])
@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((0, 10, True), {}, "positional arguments but 5 were given"),
        ((), {"initial": "yes"}, "argument 'initial': 'str' object cannot be converted to 'bool'"),
        ((), {"initial": 1}, "argument 'initial': 'int' object cannot be converted to 'bool'"),
    ],
)
def test_initial_is_a_keyword_only_bool(make_vcd, function, args, kwargs, message):
    path = make_vcd(HEADER, BODY)
    with pytest.raises(TypeError, match=message):
        function(path, [CLK], *args, **kwargs)


# Every fourth corpus dump in the quick run, all of them in the full one.
@pytest.mark.parametrize("entry", params(sampled(ENTRIES, 4)))
@pytest.mark.parametrize("threads, chunk_bytes", ONE_AND_MANY)
def test_corpus_dumps_against_the_reference(entry, threads, chunk_bytes, monkeypatch):
    set_scan(monkeypatch, threads, chunk_bytes)
    path = path_of(entry)
    try:
        names, meta = wavescan.list_signals(path), wavescan.metadata(path)
    except RuntimeError:
        pytest.skip("the dump does not read")
    for start in sorted({meta["start_time"] + (meta["end_time"] - meta["start_time"]) // 3, meta["end_time"]}):
        expected = reference(path, names, start)
        assert extracted(path, names, start) == expected
        assert tabled(path, names, start) == expected
