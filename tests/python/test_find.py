"""find: how the target text is read and compared, occurrence counting over
change records, the time window, the result shape, and which failure wins."""

import pytest

import wavescan

HEADER = (
    "$timescale 1 ns $end\n"
    "$scope module top $end\n"
    "$var wire 1 ! clk $end\n"
    "$var wire 1 ! clk_alias $end\n"
    '$var wire 8 " bus [7:0] $end\n'
    "$var real 64 # r $end\n"
    "$var string 1 $ s $end\n"
    "$var wire 200 % wide [199:0] $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
)

CLK, ALIAS, BUS, REAL, STR, WIDE = "top.clk", "top.clk_alias", "top.bus[7:0]", "top.r", "top.s", "top.wide[199:0]"
CODE = {CLK: "!", BUS: '"', REAL: "#", STR: "$", WIDE: "%"}

# signal -> [(time, value as written in the file)], one change per time.
HISTORY = {
    CLK: [(0, "0"), (5, "1"), (10, "x"), (15, "z"), (20, "1"), (25, "1"), (30, "0"), (35, "X"), (40, "Z")],
    BUS: [
        (0, "b0"),
        (5, "b11111"),
        (10, "b011111"),
        (15, "b1x0"),
        (20, "bx"),
        (25, "bz"),
        (30, "b1"),
        (35, "b0001"),
        (40, "bxx"),
        (45, "bZ"),
    ],
    REAL: [(0, "r1.0"), (5, "r31"), (10, "r1.5"), (15, "r-1.0"), (20, "r1000"), (25, "r-0"), (30, "r0")],
    STR: [
        (0, "s1"),
        (5, "s31"),
        (10, "sx"),
        (15, "sX"),
        (20, "s1.5"),
        (25, "s-1"),
        (30, "s1e3"),
        (35, "shello"),
        (40, "sHeLLo"),
        (45, "sHELLO"),
        (50, "sΟΔΟΣ"),
        (55, "sΣΑ"),
        (60, "sİ"),
        (65, "sẞ"),
        (70, "s0x1f"),
        (75, "s+31"),
    ],
    WIDE: [(0, "b1" + "0" * 128), (5, "b" + "1" * 128), (10, "b0")],
}


def line(signal, written):
    return f"{written}{CODE[signal]}\n" if written[0] in "01xXzZ" else f"{written} {CODE[signal]}\n"


def history_body():
    times = sorted({t for changes in HISTORY.values() for t, _ in changes})
    parts = []
    for t in times:
        parts.append(f"#{t}\n")
        for signal, changes in HISTORY.items():
            parts += [line(signal, written) for when, written in changes if when == t]
    return "".join(parts)


@pytest.fixture
def history(make_vcd):
    return make_vcd(HEADER, history_body())


def failure(function, *args, **kwargs):
    with pytest.raises(RuntimeError) as caught:
        function(*args, **kwargs)
    assert caught.value.args == (str(caught.value),)
    return str(caught.value)


def found(signal, time, value):
    return {"found": True, "signal": signal, "time": time, "value": value}


def not_found(signal):
    return {"found": False, "signal": signal, "time": None, "value": None}


def outcome(signal, time, value):
    return not_found(signal) if time is None else found(signal, time, value)


@pytest.mark.parametrize(
    "signal, target, occurrence, time, value",
    [
        (CLK, "1", 1, 5, "1"),
        (CLK, "0", 1, 0, "0"),
        (CLK, "01", 1, 5, "1"),
        (CLK, "0x1", 1, 5, "1"),
        (CLK, "x", 1, 10, "x"),
        (CLK, "X", 1, 10, "x"),
        (CLK, "x", 2, 35, "x"),
        (CLK, "z", 1, 15, "z"),
        (CLK, "Z", 2, 40, "z"),
        (CLK, "1.0", 1, None, None),
        (CLK, "true", 1, None, None),
        (BUS, "31", 1, 5, "31"),
        (BUS, "31", 2, 10, "31"),
        (BUS, "0x1F", 1, 5, "31"),
        (BUS, "0x1f", 1, 5, "31"),
        (BUS, "0X1F", 1, 5, "31"),
        (BUS, "+31", 1, 5, "31"),
        (BUS, " 31 ", 1, 5, "31"),
        (BUS, "\t31\n", 1, 5, "31"),
        (BUS, "00031", 1, 5, "31"),
        (BUS, "0x001f", 1, 5, "31"),
        (BUS, "0x+1f", 1, 5, "31"),
        (BUS, "+0x1f", 1, None, None),
        (BUS, "0x-1f", 1, None, None),
        (BUS, "-31", 1, None, None),
        (BUS, "31.0", 1, None, None),
        (BUS, "3 1", 1, None, None),
        (BUS, "0x", 1, None, None),
        (BUS, "1x0", 1, 15, "1x0"),
        (BUS, "1X0", 1, 15, "1x0"),
        (BUS, "x", 1, 20, "x"),
        (BUS, "xx", 1, 40, "xx"),
        (BUS, "z", 1, 25, "z"),
        (BUS, "z", 2, 45, "z"),
        (BUS, "1", 1, 30, "1"),
        (BUS, "1", 2, 35, "1"),
        (BUS, "0b1", 1, None, None),
        (BUS, "0", 1, 0, "0"),
        # Verilog literals and vectors as a dump writes them: numbers, or
        # digits with x or z extended on the left.
        (BUS, "8'h1f", 1, 5, "31"),
        (BUS, "8'H1F", 2, 10, "31"),
        (BUS, "5'b11111", 1, 5, "31"),
        (BUS, "'d31", 1, 5, "31"),
        (BUS, "8'sd31", 1, 5, "31"),
        (BUS, "8'o37", 1, 5, "31"),
        (BUS, "8'b0001_1111", 1, 5, "31"),
        (BUS, "b011111", 1, 5, "31"),
        (BUS, "2'b11111", 1, None, None),
        (BUS, "8'b0000_0001", 1, 30, "1"),
        (BUS, "3'b1x0", 1, 15, "1x0"),
        (BUS, "'b1X0", 1, 15, "1x0"),
        (BUS, "b1x0", 1, 15, "1x0"),
        (BUS, "4'b01x0", 1, 15, "1x0"),
        (BUS, "4'bx", 1, 20, "x"),
        (BUS, "8'hx", 2, 40, "xx"),
        (BUS, "'dz", 1, 25, "z"),
        (BUS, "2'b?", 2, 45, "z"),
        (BUS, "4'bx0", 1, None, None),
        (CLK, "1'b1", 1, 5, "1"),
        (CLK, "1'bx", 1, 10, "x"),
        (CLK, "'bz", 2, 40, "z"),
        (REAL, "1", 1, 0, "1"),
        (REAL, "31", 1, 5, "31"),
        (REAL, "0x1f", 1, 5, "31"),
        (REAL, "1.5", 1, 10, "1.5"),
        (REAL, "-1", 1, 15, "-1"),
        # A target that reads as a decimal number finds a real of its value.
        (REAL, "-1.0", 1, 15, "-1"),
        (REAL, "1.50", 1, 10, "1.5"),
        (REAL, "1e3", 1, 20, "1000"),
        (REAL, "1000", 1, 20, "1000"),
        (REAL, "-0", 1, 25, "-0"),
        (REAL, "0", 1, 25, "-0"),
        (REAL, "0", 2, 30, "0"),
        (REAL, "1.5.0", 1, None, None),
        (STR, "1", 1, 0, "1"),
        (STR, "31", 1, 5, "31"),
        (STR, "0x1f", 1, 5, "31"),
        (STR, "0x1f", 2, None, None),
        (STR, "+31", 1, 5, "31"),
        (STR, "x", 1, 10, "x"),
        (STR, "X", 1, 10, "x"),
        (STR, "x", 2, 15, "X"),
        (STR, "1.5", 1, 20, "1.5"),
        (STR, "-1", 1, 25, "-1"),
        (STR, "1e3", 1, 30, "1e3"),
        (STR, "1E3", 1, 30, "1e3"),
        (STR, "hello", 1, 35, "hello"),
        (STR, "HELLO", 1, 35, "hello"),
        (STR, "hello", 2, 40, "HeLLo"),
        (STR, "hello", 3, 45, "HELLO"),
        (STR, "hello", 4, None, None),
        (STR, " hello\t", 1, 35, "hello"),
        (STR, "\u00a0hello\u3000", 1, 35, "hello"),
        (STR, "\u2028hello\u0085", 1, 35, "hello"),
        (STR, "\u200bhello", 1, None, None),
        (STR, "\x1chello", 1, None, None),
        (STR, "οδος", 1, 50, "ΟΔΟΣ"),
        (STR, "ΟΔΟΣ", 1, 50, "ΟΔΟΣ"),
        (STR, "Οδος", 1, 50, "ΟΔΟΣ"),
        (STR, "οδοσ", 1, None, None),
        (STR, "σα", 1, 55, "ΣΑ"),
        (STR, "ςα", 1, None, None),
        (STR, "i\u0307", 1, 60, "İ"),
        (STR, "İ", 1, 60, "İ"),
        (STR, "i", 1, None, None),
        (STR, "ß", 1, 65, "ẞ"),
        (STR, "ss", 1, None, None),
        (WIDE, "1" + "0" * 128, 1, 0, "1" + "0" * 128),
        (WIDE, " 1" + "0" * 128 + " ", 1, 0, "1" + "0" * 128),
        (WIDE, str(2**128), 1, None, None),
        (WIDE, "0x1" + "0" * 32, 1, None, None),
        (WIDE, str(2**128 - 1), 1, 5, str(2**128 - 1)),
        (WIDE, "0x" + "f" * 32, 1, 5, str(2**128 - 1)),
        (WIDE, "0x" + "F" * 32, 1, 5, str(2**128 - 1)),
        (WIDE, "0x000" + "f" * 32, 1, 5, str(2**128 - 1)),
        (WIDE, "1" * 128, 1, None, None),
        (WIDE, "0", 1, 10, "0"),
    ],
    ids=lambda v: v if not isinstance(v, str) or len(v) <= 20 else f"{v[:10]}..{len(v)}",
)
def test_target_match(history, signal, target, occurrence, time, value):
    assert wavescan.find(history, signal, target, occurrence) == outcome(signal, time, value)


@pytest.mark.parametrize("signal", [CLK, BUS, REAL, STR, WIDE])
@pytest.mark.parametrize("target", ["", " ", " \t\n\u00a0 "])
def test_empty_target_matches_no_value_of_these_signals(history, signal, target):
    assert wavescan.find(history, signal, target) == not_found(signal)


@pytest.mark.parametrize(
    "signal, body, target, time, value",
    [
        (STR, "#1\nsA $\n#2\ns $\n#3\nsB $\n", "", 2, ""),
        (STR, "#1\nsA $\n#2\ns $\n#3\nsB $\n", " ", 2, ""),
        (REAL, "#1\nr1 #\n#2\nrnan #\n", "NaN", 2, "NaN"),
        (REAL, "#1\nr1 #\n#2\nrNaN #\n", "nan", 2, "NaN"),
        (REAL, "#1\nr1 #\n#2\nr-nan #\n", " NAN ", 2, "NaN"),
        (REAL, "#1\nrinf #\n#2\nr-inf #\n", "-INF", 2, "-inf"),
    ],
)
def test_empty_strings_and_special_reals_are_found(make_vcd, signal, body, target, time, value):
    assert wavescan.find(make_vcd(HEADER, body), signal, target) == found(signal, time, value)


def test_result_key_order(history):
    assert list(wavescan.find(history, CLK, "1")) == ["found", "signal", "time", "value"]
    assert list(wavescan.find(history, CLK, "7")) == ["found", "signal", "time", "value"]


def test_each_call_returns_a_new_dict(history):
    first = wavescan.find(history, CLK, "1")
    second = wavescan.find(history, CLK, "1")
    assert first == second and first is not second


def test_alias_is_found_under_its_own_name(history):
    assert wavescan.find(history, ALIAS, "x") == found(ALIAS, 10, "x")


@pytest.mark.parametrize(
    "occurrence, time",
    [(1, 0), (2, 0), (3, 10), (4, 20), (5, 20), (6, None), (2**64 - 1, None)],
)
def test_occurrences_count_change_records_not_transitions(make_vcd, occurrence, time):
    body = "$dumpvars\n1!\n$end\n1!\n#10\n1!\n#15\n0!\n#20\n1!\n$dumpall\n1!\n$end\n#30\n0!\n"
    assert wavescan.find(make_vcd(HEADER, body), CLK, "1", occurrence) == outcome(CLK, time, "1")


@pytest.mark.parametrize(
    "occurrence, start, end, time",
    [
        (1, None, None, 0),
        (1, 10, None, 10),
        (1, 11, None, 20),
        (2, 10, None, 20),
        (3, 10, None, 40),
        (1, None, 9, 0),
        (2, None, 9, None),
        (2, None, 10, 10),
        (1, 20, 20, 20),
        (2, 20, 20, None),
        (1, 21, 39, None),
        (1, 40, 40, 40),
        (1, 41, None, None),
        (1, 30, 20, None),
        (1, 2**64 - 1, None, None),
        (1, 0, 2**64 - 1, 0),
    ],
)
def test_window_bounds_are_inclusive(make_vcd, occurrence, start, end, time):
    body = "#0\n1!\n#5\n0!\n#10\n1!\n#15\n0!\n#20\n1!\n#30\n0!\n#40\n1!\n"
    path = make_vcd(HEADER, body)
    assert wavescan.find(path, CLK, "1", occurrence, start, end) == outcome(CLK, time, "1")
    assert wavescan.find(path, CLK, "1", occurrence=occurrence, start=start, end=end) == outcome(CLK, time, "1")


def test_largest_time(make_vcd):
    path = make_vcd(HEADER, f"#0\n0!\n#{2**64 - 1}\n1!\n")
    assert wavescan.find(path, CLK, "1") == found(CLK, 2**64 - 1, "1")
    assert wavescan.find(path, CLK, "1", 1, 2**64 - 1, 2**64 - 1) == found(CLK, 2**64 - 1, "1")


def test_changes_before_the_first_timestamp_are_at_time_zero(make_vcd):
    assert wavescan.find(make_vcd(HEADER, "0!\n1!\n#8\n1!\n"), CLK, "1") == found(CLK, 0, "1")


def test_search_stops_at_the_match(make_vcd):
    path = make_vcd(HEADER, "#0\n0!\n#5\n1!\n#10\n2!\n")
    assert wavescan.find(path, CLK, "1") == found(CLK, 5, "1")
    assert failure(wavescan.find, path, CLK, "1", 2) == "I/O error: unexpected character at start of command at line 6"


def test_search_stops_at_the_first_timestamp_beyond_the_end(make_vcd):
    path = make_vcd(HEADER, "#0\n0!\n#5\n0!\n#10\n#x\n")
    assert wavescan.find(path, CLK, "1", 1, None, 5) == not_found(CLK)
    assert failure(wavescan.find, path, CLK, "1") == "I/O error: invalid digit found in string at line 6"


@pytest.mark.parametrize(
    "signal",
    ["nope", "Top.clk", "top.clk ", " top.clk", "top.bus", "top.bus [7:0]", "", "a, b", "ΟΔΟΣ"],
)
def test_undeclared_signal(history, signal):
    assert failure(wavescan.find, history, signal, "1") == "signal not found in VCD: " + signal


def test_occurrence_zero(history):
    assert failure(wavescan.find, history, CLK, "1", 0) == "occurrence must be >= 1"


FAILURE_CASES = [
    # Opening the file beats every other failure.
    ("missing", CLK, 0, "I/O error: No such file or directory (os error 2)"),
    ("missing", "nope", 1, "I/O error: No such file or directory (os error 2)"),
    ("bad_header", CLK, 0, "unexpected parse error: unknown command at line 1"),
    ("no_marker", "nope", 0, "missing $enddefinitions marker in VCD file"),
    # The occurrence beats an undeclared signal and a broken body.
    ("bad_body", "nope", 0, "occurrence must be >= 1"),
    ("good", "nope", 0, "occurrence must be >= 1"),
    # An undeclared signal beats a broken body.
    ("bad_body", "nope", 1, "signal not found in VCD: nope"),
    # A body error before the match.
    ("bad_body", CLK, 1, "I/O error: invalid VCD logic value at line 4"),
]


@pytest.mark.parametrize("kind, signal, occurrence, message", FAILURE_CASES)
def test_failure_precedence(make_vcd, tmp_path, kind, signal, occurrence, message):
    paths = {
        "missing": str(tmp_path / "absent.vcd"),
        "bad_header": make_vcd("$foo $end\n$enddefinitions $end\n", "#0\n"),
        "no_marker": make_vcd("$var wire 1 ! clk $end\n"),
        "bad_body": make_vcd(HEADER, "#0\n0!\n#5\nb12 !\n#10\n1!\n"),
        "good": make_vcd(HEADER, "#0\n1!\n"),
    }
    assert failure(wavescan.find, paths[kind], signal, "1", occurrence) == message


def test_body_error_in_the_window_returns_no_result(make_vcd):
    path = make_vcd(HEADER, "#0\n1!\n#5\n1!\n#6\nb1 \n")
    assert failure(wavescan.find, path, CLK, "1", 3) == "I/O error: unexpected end of VCD file"


def test_relative_path(make_vcd, tmp_path, monkeypatch):
    make_vcd(HEADER, "#4\n1!\n", name="rel.vcd")
    monkeypatch.chdir(tmp_path)
    assert wavescan.find("rel.vcd", CLK, "1") == found(CLK, 4, "1")


@pytest.mark.parametrize("target", ["8'hZZG", "8'd", "0'b1", "8'q12", "'hello", "8'b102", "4'd1x", "'b"])
def test_malformed_literal_is_an_error_before_any_file_is_opened(tmp_path, target):
    with pytest.raises(ValueError) as raised:
        wavescan.find(tmp_path / "missing.vcd", BUS, target)
    assert str(raised.value) == f"invalid Verilog literal: {target}"


@pytest.mark.parametrize("target", ["don't", "'q", "b", "bad", "b2"])
def test_text_that_is_no_literal_keeps_the_text_rule(history, target):
    assert wavescan.find(history, STR, target) == outcome(STR, None, None)
