"""extract: row shape and order, the display text of every kind of value, the
inclusive time window, requested names (repeats, aliases, undeclared names),
and errors without partial results."""

import random
import struct
from decimal import Decimal

import pytest

import wavescan

MAX_TIME = 2**64 - 1

HEADER = (
    "$timescale 1 ns $end\n"
    "$scope module top $end\n"
    "$var wire 1 ! clk $end\n"
    "$var wire 1 ! clk_alias $end\n"
    '$var wire 4 " bus [3:0] $end\n'
    "$var real 64 # r $end\n"
    "$var string 1 $ s $end\n"
    "$var wire 1 % rst $end\n"
    "$var wire 200 & wide [199:0] $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
)

CLK, ALIAS, BUS, REAL, STR, RST, WIDE = (
    "top.clk",
    "top.clk_alias",
    "top.bus[3:0]",
    "top.r",
    "top.s",
    "top.rst",
    "top.wide[199:0]",
)

CODE = {CLK: "!", BUS: '"', REAL: "#", STR: "$", RST: "%", WIDE: "&"}


def failure(function, *args, **kwargs):
    with pytest.raises(RuntimeError) as caught:
        function(*args, **kwargs)
    assert caught.value.args == (str(caught.value),)
    return str(caught.value)


def rows(result):
    return [(row["signal"], row["time"], row["value"]) for row in result]


def change(signal, text):
    """Returns the body line that writes `text` (as written in a VCD file,
    including its b, r or s prefix for non-scalars) to `signal`."""
    return f"{text}{CODE[signal]}\n" if text[0] in "01xXzZ" else f"{text} {CODE[signal]}\n"


def shortest_text(value):
    """Returns the shortest round-trip decimal of a float, laid out without an
    exponent (the digits Python's repr takes)."""
    if value != value:
        return "NaN"
    if value in (float("inf"), float("-inf")):
        return "inf" if value > 0 else "-inf"
    text = format(Decimal(repr(value)), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def test_row_keys_and_types(make_vcd):
    result = wavescan.extract(make_vcd(HEADER, "#5\n1!\n"), [CLK])
    assert result == [{"signal": CLK, "time": 5, "value": "1"}]
    assert list(result[0]) == ["signal", "time", "value"]
    assert [type(v) for v in result[0].values()] == [str, int, str]


@pytest.mark.parametrize(
    "signal, written, display",
    [
        (CLK, "0", "0"),
        (CLK, "1", "1"),
        (CLK, "x", "x"),
        (CLK, "X", "x"),
        (CLK, "z", "z"),
        (CLK, "Z", "z"),
        (BUS, "b1010", "10"),
        (BUS, "b0101", "5"),
        (BUS, "b101", "5"),
        (BUS, "B101", "5"),
        (BUS, "b0", "0"),
        (BUS, "b0000", "0"),
        (BUS, "b1", "1"),
        (BUS, "b1x10", "1x10"),
        (BUS, "b1X10", "1x10"),
        (BUS, "bZ", "z"),
        (BUS, "bx", "x"),
        (BUS, "bxx", "xx"),
        (BUS, "b00z1", "00z1"),
        (BUS, "b", "0"),
        (BUS, "b" + "1" * 64, str(2**64 - 1)),
        (BUS, "b1" + "0" * 64, str(2**64)),
        (WIDE, "b" + "1" * 128, str(2**128 - 1)),
        (WIDE, "b1" + "0" * 127, str(2**127)),
        (WIDE, "b" + "0" * 100 + "1" * 28, str(2**28 - 1)),
        (WIDE, "b" + "1" * 129, "1" * 129),
        (WIDE, "b1" + "0" * 128, "1" + "0" * 128),
        (WIDE, "b" + "0" * 129, "0" * 129),
        (WIDE, "b" + "0" * 150 + "1", "0" * 150 + "1"),
        (WIDE, "b" + "1" * 127 + "x", "1" * 127 + "x"),
        (REAL, "r2.5", "2.5"),
        (REAL, "r2.0", "2"),
        (REAL, "r2", "2"),
        (REAL, "r-0", "-0"),
        (REAL, "r-0.0", "-0"),
        (REAL, "r0", "0"),
        (REAL, "r-1.5", "-1.5"),
        (REAL, "r0.1", "0.1"),
        (REAL, "r1e21", "1" + "0" * 21),
        (REAL, "r1e-7", "0.0000001"),
        (REAL, "r1.5e-10", "0.00000000015"),
        (REAL, "r1e23", "1" + "0" * 23),
        (REAL, "r1.5e300", "15" + "0" * 299),
        (REAL, "r1180591620717411303424", "1180591620717411300000"),
        (REAL, "r9007199254740993", "9007199254740992"),
        (REAL, "r123456789012345678", "123456789012345680"),
        (REAL, "r0.30000000000000004", "0.30000000000000004"),
        (REAL, "r5e-324", "0." + "0" * 323 + "5"),
        (REAL, "rNaN", "NaN"),
        (REAL, "rinf", "inf"),
        (REAL, "r-inf", "-inf"),
        (STR, "sHello", "Hello"),
        (STR, "sΟΔΟΣ", "ΟΔΟΣ"),
        (STR, "s1e3", "1e3"),
        (STR, "sX", "X"),
        (STR, "s", ""),
    ],
    ids=lambda v: v if len(v) <= 24 else f"{v[:12]}..{len(v)}",
)
def test_display_text(make_vcd, signal, written, display):
    path = make_vcd(HEADER, "#3\n" + change(signal, written))
    assert rows(wavescan.extract(path, [signal])) == [(signal, 3, display)]


def test_empty_string_value_keeps_the_next_line_and_its_time(make_vcd):
    header = (
        "$scope module top $end\n$var string 1 ! s $end\n$var wire 1 \" c $end\n$upscope $end\n"
        "$enddefinitions $end\n"
    )
    path = make_vcd(header, "#1\nsA !\n#2\ns !\n#3\n1\"\n#4\nsB !\n")
    assert rows(wavescan.extract(path, ["top.s", "top.c"])) == [
        ("top.s", 1, "A"),
        ("top.s", 2, ""),
        ("top.c", 3, "1"),
        ("top.s", 4, "B"),
    ]


def test_real_text_is_the_shortest_round_trip_decimal(make_vcd):
    generator = random.Random(20240611)
    values = [struct.unpack("<d", generator.getrandbits(64).to_bytes(8, "little"))[0] for _ in range(2000)]
    values += [float(f"{mantissa}e{exponent}") for exponent in range(-320, 309) for mantissa in (1, 7.3)]
    values += [float(2**n) for n in range(0, 1024, 7)]
    body = "#0\n" + "".join(f"r{value!r} #\n" for value in values)
    got = [row["value"] for row in wavescan.extract(make_vcd(HEADER, body), [REAL])]
    wrong = [(value, text) for value, text in zip(values, got) if text != shortest_text(value)]
    assert len(got) == len(values)
    assert (len(wrong), wrong[:3]) == (0, [])


@pytest.mark.parametrize(
    "start, end, times",
    [
        (None, None, [0, 5, 10, 15, 20, 25]),
        (10, 20, [10, 15, 20]),
        (9, 21, [10, 15, 20]),
        (11, 19, [15]),
        (10, None, [10, 15, 20, 25]),
        (None, 10, [0, 5, 10]),
        (0, 0, [0]),
        (15, 15, [15]),
        (16, 16, []),
        (25, MAX_TIME, [25]),
        (26, None, []),
        (20, 10, []),
        (MAX_TIME, 0, []),
        (0, MAX_TIME, [0, 5, 10, 15, 20, 25]),
    ],
)
def test_window_is_inclusive_at_both_ends(make_vcd, start, end, times):
    body = "".join(f"#{t}\n{(t // 5) % 2}!\n" for t in range(0, 30, 5))
    result = wavescan.extract(make_vcd(HEADER, body), [CLK], start, end)
    assert [row["time"] for row in result] == times
    assert result == wavescan.extract(make_vcd(HEADER, body), [CLK], start=start, end=end)


def test_window_keeps_every_change_at_its_bounds(make_vcd):
    body = "#10\n1!\n0!\nb1 \"\n#15\n1!\n#20\n0!\nb10 \"\n1!\n#21\n0!\n"
    result = wavescan.extract(make_vcd(HEADER, body), [CLK, BUS], 10, 20)
    assert rows(result) == [
        (CLK, 10, "1"),
        (CLK, 10, "0"),
        (BUS, 10, "1"),
        (CLK, 15, "1"),
        (CLK, 20, "0"),
        (BUS, 20, "2"),
        (CLK, 20, "1"),
    ]


def test_no_value_is_synthesised_at_the_window_start(make_vcd):
    body = "#0\n1!\nb1111 \"\n#10\n#20\n0!\n"
    assert rows(wavescan.extract(make_vcd(HEADER, body), [CLK, BUS], 5, 30)) == [(CLK, 20, "0")]


def test_changes_before_the_first_timestamp_are_at_time_zero(make_vcd):
    body = "$dumpvars\n1!\nb0011 \"\n$end\n#7\n0!\n"
    path = make_vcd(HEADER, body)
    assert rows(wavescan.extract(path, [CLK, BUS])) == [(CLK, 0, "1"), (BUS, 0, "3"), (CLK, 7, "0")]
    assert rows(wavescan.extract(path, [CLK, BUS], 0, 0)) == [(CLK, 0, "1"), (BUS, 0, "3")]
    assert rows(wavescan.extract(path, [CLK], 1)) == [(CLK, 7, "0")]


def test_body_without_timestamps(make_vcd):
    assert rows(wavescan.extract(make_vcd(HEADER, "1!\n0!\n"), [CLK])) == [(CLK, 0, "1"), (CLK, 0, "0")]


def test_timestamp_on_the_marker_line_is_not_part_of_the_body(make_vcd):
    path = make_vcd("$var wire 1 ! a $end\n$enddefinitions $end #5\n", "1!\n#7\n0!\n")
    assert rows(wavescan.extract(path, ["a"])) == [("a", 0, "1"), ("a", 7, "0")]


def test_simulation_command_blocks_are_ordinary_changes(make_vcd):
    body = "#0\n$dumpvars\n0!\n$end\n#5\n$dumpoff\nx!\n$end\n#6\n$dumpon\n1!\n$end\n#7\n$dumpall\n1!\n$end\n"
    result = wavescan.extract(make_vcd(HEADER, body), [CLK])
    assert rows(result) == [(CLK, 0, "0"), (CLK, 5, "x"), (CLK, 6, "1"), (CLK, 7, "1")]


def test_decreasing_timestamps_keep_file_order(make_vcd):
    path = make_vcd(HEADER, "#10\n1!\n#5\n0!\n#20\n1!\n#30\n0!\n")
    assert rows(wavescan.extract(path, [CLK])) == [(CLK, 10, "1"), (CLK, 5, "0"), (CLK, 20, "1"), (CLK, 30, "0")]
    assert rows(wavescan.extract(path, [CLK], 6, 25)) == [(CLK, 10, "1"), (CLK, 20, "1")]
    assert rows(wavescan.extract(path, [CLK], None, 12)) == [(CLK, 10, "1"), (CLK, 5, "0")]


def test_scan_stops_at_the_first_timestamp_beyond_the_end(make_vcd):
    path = make_vcd(HEADER, "#0\n1!\n#10\n0!\n#30\n1!\n#x\n")
    assert rows(wavescan.extract(path, [CLK], None, 20)) == [(CLK, 0, "1"), (CLK, 10, "0")]
    assert rows(wavescan.extract(path, [CLK], 25, 20)) == []
    assert failure(wavescan.extract, path, [CLK]) == "I/O error: invalid digit found in string at line 7"
    assert failure(wavescan.extract, path, [CLK], 25) == "I/O error: invalid digit found in string at line 7"


def test_largest_times(make_vcd):
    body = f"#{MAX_TIME - 1}\n0!\n#{MAX_TIME}\n1!\n"
    path = make_vcd(HEADER, body)
    assert rows(wavescan.extract(path, [CLK])) == [(CLK, MAX_TIME - 1, "0"), (CLK, MAX_TIME, "1")]
    assert rows(wavescan.extract(path, [CLK], MAX_TIME, MAX_TIME)) == [(CLK, MAX_TIME, "1")]
    assert rows(wavescan.extract(path, [CLK], 2**63, MAX_TIME - 1)) == [(CLK, MAX_TIME - 1, "0")]


def test_rows_follow_file_order_across_signals(make_vcd):
    body = "#0\n1!\nb1 \"\nr1.5 #\n#1\nsup $\n0!\n#2\nb11 \"\n"
    result = wavescan.extract(make_vcd(HEADER, body), [STR, BUS, CLK, REAL])
    assert rows(result) == [
        (CLK, 0, "1"),
        (BUS, 0, "1"),
        (REAL, 0, "1.5"),
        (STR, 1, "up"),
        (CLK, 1, "0"),
        (BUS, 2, "3"),
    ]


def test_unrequested_and_undeclared_codes_are_skipped(make_vcd):
    body = "#0\n1!\n1%\n1?\nb11 ~\n#1\n0%\n0!\n"
    assert rows(wavescan.extract(make_vcd(HEADER, body), [CLK])) == [(CLK, 0, "1"), (CLK, 1, "0")]


@pytest.mark.parametrize(
    "request_names, expected",
    [
        ([CLK, CLK], [(CLK, 0, "1"), (CLK, 0, "1"), (CLK, 4, "0"), (CLK, 4, "0")]),
        ([CLK, ALIAS], [(CLK, 0, "1"), (ALIAS, 0, "1"), (CLK, 4, "0"), (ALIAS, 4, "0")]),
        ([ALIAS, CLK], [(ALIAS, 0, "1"), (CLK, 0, "1"), (ALIAS, 4, "0"), (CLK, 4, "0")]),
        (
            [CLK, BUS, CLK],
            [(CLK, 0, "1"), (CLK, 0, "1"), (BUS, 2, "9"), (CLK, 4, "0"), (CLK, 4, "0")],
        ),
        (
            [ALIAS, BUS, CLK, ALIAS],
            [
                (ALIAS, 0, "1"),
                (CLK, 0, "1"),
                (ALIAS, 0, "1"),
                (BUS, 2, "9"),
                (ALIAS, 4, "0"),
                (CLK, 4, "0"),
                (ALIAS, 4, "0"),
            ],
        ),
    ],
)
def test_repeats_and_aliases_fan_out_in_request_order(make_vcd, request_names, expected):
    path = make_vcd(HEADER, "#0\n1!\n#2\nb1001 \"\n#4\n0!\n")
    assert rows(wavescan.extract(path, request_names)) == expected


def test_rows_of_one_change_are_distinct_objects(make_vcd):
    result = wavescan.extract(make_vcd(HEADER, "#0\n1!\n"), [CLK, CLK])
    assert result[0] == result[1]
    assert result[0] is not result[1]
    result[0]["value"] = "changed"
    assert result[1]["value"] == "1"


def test_each_call_returns_new_objects(make_vcd):
    path = make_vcd(HEADER, "#0\n1!\n#1\n0!\n")
    first = wavescan.extract(path, [CLK])
    second = wavescan.extract(path, [CLK])
    assert first == second
    assert first is not second
    assert all(a is not b for a, b in zip(first, second))
    first[0]["time"] = 99
    first.append("extra")
    assert wavescan.extract(path, [CLK]) == second
    assert second[0]["time"] == 0


def test_empty_request(make_vcd):
    assert wavescan.extract(make_vcd(HEADER, "#0\n1!\n"), []) == []
    assert wavescan.extract(make_vcd(HEADER, ""), [], 0, 10) == []


def test_empty_request_still_reads_the_whole_body(make_vcd):
    path = make_vcd(HEADER, "#0\n1!\n#5\n2!\n")
    assert failure(wavescan.extract, path, []) == "I/O error: unexpected character at start of command at line 4"


@pytest.mark.parametrize(
    "request_names, missing",
    [
        (["a", "b"], "a, b"),
        ([CLK, "nope", RST, "nope"], "nope, nope"),
        (["z", CLK, "a"], "z, a"),
        (["Top.clk"], "Top.clk"),
        (["top.clk "], "top.clk "),
        ([" top.clk"], " top.clk"),
        (["top.bus"], "top.bus"),
        (["top.bus [3:0]"], "top.bus [3:0]"),
        (["clk"], "clk"),
        (["top.wide[199:0]x", ""], "top.wide[199:0]x, "),
        (["ΟΔΟΣ, x"], "ΟΔΟΣ, x"),
    ],
)
def test_undeclared_names_are_all_listed_in_request_order(make_vcd, request_names, missing):
    path = make_vcd(HEADER, "#0\n1!\n")
    assert failure(wavescan.extract, path, request_names) == "signals not found in VCD: " + missing


def test_every_name_is_missing_from_a_file_without_variables(make_vcd):
    path = make_vcd("$timescale 1 ns $end\n$enddefinitions $end\n", "#0\n")
    assert failure(wavescan.extract, path, ["a", "top.a"]) == "signals not found in VCD: a, top.a"


def test_undeclared_name_is_reported_before_a_body_error(make_vcd):
    path = make_vcd(HEADER, "#0\n2!\n")
    assert failure(wavescan.extract, path, [CLK, "nope"]) == "signals not found in VCD: nope"


@pytest.mark.parametrize(
    "body, start, end, message",
    [
        ("#0\n1!\n#5\n2!\n#10\n", None, None, "unexpected character at start of command at line 4"),
        # The error precedes the window, so the scan meets it.
        ("#0\n1!\n#x\n#10\n0!\n", 10, None, "invalid digit found in string at line 3"),
        # Rows inside the window come before the error; none are returned.
        ("#0\n1!\n#1\n0!\n#2\nb12 \"\n", None, None, "invalid VCD logic value at line 6"),
        ("#0\n1!\n#1\n0", None, None, "unexpected end of VCD file"),
        ("#0\n1!\n$comment open", None, None, "unexpected end of VCD file"),
    ],
)
def test_body_error_returns_no_rows(make_vcd, body, start, end, message):
    path = make_vcd(HEADER, body)
    assert failure(wavescan.extract, path, [CLK], start, end) == "I/O error: " + message


@pytest.mark.parametrize(
    "content, message",
    [
        ("", "missing $enddefinitions marker in VCD file"),
        ("$foo $end\n$enddefinitions $end\n", "unexpected parse error: unknown command at line 1"),
        (
            "$var wire 1 ! a $end\n$var wire 1 \" a $end\n$enddefinitions $end\n",
            "duplicate signal name detected: a",
        ),
    ],
)
def test_header_errors_come_before_undeclared_names(make_vcd, content, message):
    assert failure(wavescan.extract, make_vcd(content, "#0\n"), ["nope"]) == message


def test_missing_file(tmp_path):
    assert failure(wavescan.extract, str(tmp_path / "absent.vcd"), ["nope"]) == (
        "I/O error: No such file or directory (os error 2)"
    )


def test_relative_path(make_vcd, tmp_path, monkeypatch):
    make_vcd(HEADER, "#4\n1!\n", name="rel.vcd")
    monkeypatch.chdir(tmp_path)
    assert rows(wavescan.extract("rel.vcd", [CLK])) == [(CLK, 4, "1")]
