"""metadata: result shape, the pass over the value-change section that finds
the first and last time, the timescale text, and the errors of the header and
of the body."""

import os
from pathlib import Path

import pytest

import wavescan

ENDDEFS = "$enddefinitions $end\n"

HEADER = (
    "$timescale 1 ns $end\n"
    "$scope module top $end\n"
    "$var wire 1 ! clk $end\n"
    '$var wire 4 " bus [3:0] $end\n'
    "$var real 64 # r $end\n"
    "$var string 1 $ s $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
)


def failure(function, *args, **kwargs):
    with pytest.raises(RuntimeError) as caught:
        function(*args, **kwargs)
    assert caught.value.args == (str(caught.value),)
    return str(caught.value)


def span(path):
    result = wavescan.metadata(path)
    return result["start_time"], result["end_time"]


def test_keys_and_types(make_vcd):
    result = wavescan.metadata(make_vcd(HEADER, "#3\n1!\n#8\n"))
    assert list(result) == ["signal_count", "start_time", "end_time", "timescale"]
    assert result == {"signal_count": 4, "start_time": 3, "end_time": 8, "timescale": "1 ns"}
    assert all(type(result[key]) is int for key in ("signal_count", "start_time", "end_time"))
    assert type(result["timescale"]) is str


def test_each_call_returns_a_new_dict(make_vcd):
    path = make_vcd(HEADER, "#1\n")
    first = wavescan.metadata(path)
    first["start_time"] = 99
    second = wavescan.metadata(path)
    assert second is not first
    assert second["start_time"] == 1


@pytest.mark.parametrize(
    "body, expected",
    [
        ("", (0, 0)),
        ("\n\n", (0, 0)),
        ("$comment only a comment $end\n", (0, 0)),
        ("$dumpvars\n$end\n", (0, 0)),
        ("#5\n", (5, 5)),
        ("#100\n1!\n#200\n0!\n#500\n", (100, 500)),
        ("$dumpvars\n1!\nb0 \"\n$end\n#10\n0!\n#20\n1!\n", (0, 20)),
        ("$dumpvars\n$end\n#10\n1!\n#20\n0!\n", (10, 20)),
        ("$comment c $end\n$dumpoff\n$end\n$dumpon\n$end\n#3\n", (3, 3)),
        ("#50\n1!\n#10\n0!\n", (50, 10)),
        ("#50\n#10\n", (50, 10)),
        ("#20\n1!\n#30\n#25\n", (20, 25)),
        ("1!\n", (0, 0)),
        ("1!\n#7\n", (0, 7)),
        ("b1010 \"\n#7\n", (0, 7)),
        ("r2.5 #\n#7\n", (0, 7)),
        ("sword $\n#7\n", (0, 7)),
        # A change of a code that no variable declares is still an event.
        ("1?\n#4\n", (0, 4)),
        ("#0\n#18446744073709551615\n", (0, 18446744073709551615)),
        ("#18446744073709551615\n1!\n", (18446744073709551615, 18446744073709551615)),
        ("#9223372036854775808\n#1\n", (9223372036854775808, 1)),
        ("#007\n#0010\n", (7, 10)),
        ("#0\n$dumpvars\n1!\n$end\n#1\n$dumpall\n0!\n$end\n#2\n", (0, 2)),
        ("#0\n$var wire 1 % extra $end\n#5\n", (0, 5)),
        ("#0\r\n1!\r\n#6\r\n", (0, 6)),
        ("#1 1! #2 0! #3\n", (1, 3)),
    ],
)
def test_first_and_last_time(make_vcd, body, expected):
    assert span(make_vcd(HEADER, body)) == expected


def test_timestamp_after_the_marker_on_its_line_is_header(make_vcd):
    path = make_vcd("$var wire 1 ! a $end\n$enddefinitions $end #5\n", "1!\n#7\n")
    assert span(path) == (0, 7)
    assert span(make_vcd("$var wire 1 ! a $end\n$enddefinitions $end #5\n")) == (0, 0)


def test_timestamp_on_the_line_after_the_marker_is_body(make_vcd):
    assert span(make_vcd("$var wire 1 ! a $end\n$enddefinitions $end\n", "#5\n1!\n#7\n")) == (5, 7)


@pytest.mark.parametrize(
    "declaration, expected",
    [
        ("$timescale 1 ns $end\n", "1 ns"),
        ("$timescale 100 ps $end\n", "100 ps"),
        ("$timescale 10 us $end\n", "10 us"),
        ("$timescale 1 ms $end\n", "1 ms"),
        ("$timescale 1 s $end\n", "1 s"),
        ("$timescale 1 fs $end\n", "1 fs"),
        ("$timescale 1ps $end\n", "1 ps"),
        ("$timescale\n\t10\n\tns\n$end\n", "10 ns"),
        ("$timescale 4294967295 s $end\n", "4294967295 s"),
        ("$timescale 10 ns $end\n$timescale 1 ps $end\n", "1 ps"),
        ("$timescale 1 ns $end\r\n", "1 ns"),
        ("", None),
        ("$comment timescale 1 ns $end\n", None),
    ],
)
def test_timescale_text(make_vcd, declaration, expected):
    result = wavescan.metadata(make_vcd(declaration + "$var wire 1 ! a $end\n" + ENDDEFS, "#0\n"))
    assert result["timescale"] == expected


@pytest.mark.parametrize(
    "header",
    [
        ENDDEFS,
        "$var wire 1 ! a $end\n" + ENDDEFS,
        HEADER,
        "$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 ! b $end\n"
        "$scope module \\my-sub $end\n$var wire 8 \" d [7:0] $end\n$var wire 1 # d [0] $end\n"
        "$upscope $end\n$upscope $end\n$var wire 1 $ loose $end\n" + ENDDEFS,
    ],
)
def test_signal_count_is_the_number_of_listed_names(make_vcd, header):
    path = make_vcd(header, "#0\n")
    assert wavescan.metadata(path)["signal_count"] == len(wavescan.list_signals(path))


@pytest.mark.parametrize(
    "body, message",
    [
        ("#0\n1!\n#x\n", "invalid digit found in string at line 3"),
        ("#-1\n", "invalid digit found in string at line 1"),
        ("#0\n#99999999999999999999\n", "number too large to fit in target type at line 2"),
        ("#0\n2!\n", "unexpected character at start of command at line 2"),
        ("\n\n\n?hello\n", "unexpected character at start of command at line 4"),
        ("#0\n1 \n!\n", "ID cannot be empty at line 2"),
        ("#0\n$foo $end\n", "unknown command at line 2"),
        ("#0\n$end\n", "unmatched `$end` at line 2"),
        ("#0\nb12 !\n", "invalid VCD logic value at line 2"),
        ("#0\nQ!\n", "unexpected character at start of command at line 2"),
        ("#0\nk!\n", "unexpected character at start of command at line 2"),
        ("#0\n+!\n", "unexpected character at start of command at line 2"),
        ("#0\nbQQ \"\n", "invalid VCD logic value at line 2"),
        ("#0\nb1?0 \"\n", "invalid VCD logic value at line 2"),
        ("#0\n$attribute misc 07 top.a 1 $end\n", "unknown command at line 2"),
        ("#0\nb1x \"\n#1\nbq \"\n", "invalid VCD logic value at line 4"),
        ("#0\nr1.2.3 #\n", "invalid float literal at line 2"),
        (b"#0\nsab\xff $\n", "invalid UTF-8 at line 2"),
        ("#0\r\n1!\r\n2!\r\n", "unexpected character at start of command at line 3"),
        # An error after many good lines, and a clean prefix before it.
        ("".join(f"#{t}\n1!\n" for t in range(500)) + "#x\n", "invalid digit found in string at line 1001"),
    ],
)
def test_body_error_names_its_line_counted_from_the_body(make_vcd, body, message):
    assert failure(wavescan.metadata, make_vcd(HEADER, body)) == "I/O error: " + message


def test_body_line_numbers_do_not_count_header_lines(make_vcd):
    long_header = "$comment\n" + "line\n" * 40 + "$end\n" + HEADER
    assert failure(wavescan.metadata, make_vcd(long_header, "#0\n#1\n2!\n")) == (
        "I/O error: unexpected character at start of command at line 3"
    )


def test_body_line_numbers_start_after_a_marker_line_with_a_timestamp(make_vcd):
    header = "$var wire 1 ! a $end\n$enddefinitions $end #5\n"
    assert failure(wavescan.metadata, make_vcd(header, "1!\n2!\n")) == (
        "I/O error: unexpected character at start of command at line 2"
    )


@pytest.mark.parametrize(
    "body",
    [
        "#",
        "#0\n#",
        "#0\n1",
        "#0\nb101",
        "#0\nb101 ",
        "#0\nb10 \n",
        "#0\nr1.5",
        "#0\nsabc",
        "#0\n$comment never closed",
        "#0\n$comment never closed\n#5\n1!\n",
    ],
)
def test_body_ending_inside_a_command(make_vcd, body):
    assert failure(wavescan.metadata, make_vcd(HEADER, body)) == "I/O error: unexpected end of VCD file"


def test_body_is_not_read_by_list_signals(make_vcd):
    path = make_vcd(HEADER, "#0\n2!\n")
    assert len(wavescan.list_signals(path)) == 4
    assert failure(wavescan.metadata, path) == "I/O error: unexpected character at start of command at line 2"


@pytest.mark.parametrize(
    "content, message",
    [
        ("", "missing $enddefinitions marker in VCD file"),
        ("$var wire 1 ! a $end\n#0\n", "missing $enddefinitions marker in VCD file"),
        ("$foo $end\n" + ENDDEFS, "unexpected parse error: unknown command at line 1"),
        (
            "$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" a $end\n$upscope $end\n" + ENDDEFS,
            "duplicate signal name detected: top.a",
        ),
        ("$var wire 1 ! a $end\n$enddefinitions\n$end\n#0\n", "unexpected parse error: unexpected end of VCD file"),
    ],
)
def test_header_errors(make_vcd, content, message):
    assert failure(wavescan.metadata, make_vcd(content)) == message


def test_header_error_comes_before_a_body_error(make_vcd):
    path = make_vcd("$foo $end\n" + ENDDEFS, "#x\n")
    assert failure(wavescan.metadata, path) == "unexpected parse error: unknown command at line 1"


def test_missing_file(tmp_path):
    assert failure(wavescan.metadata, str(tmp_path / "absent.vcd")) == (
        "I/O error: No such file or directory (os error 2)"
    )


def test_relative_path(make_vcd, tmp_path, monkeypatch):
    make_vcd(HEADER, "#2\n#4\n", name="rel.vcd")
    monkeypatch.chdir(tmp_path)
    assert span("rel.vcd") == (2, 4)


@pytest.mark.parametrize("as_given", [str, Path, os.fsencode], ids=["str", "Path", "bytes"])
@pytest.mark.parametrize("body", ["#0\nk!\n", ""], ids=["body_error", "header_error"])
def test_an_error_names_its_file_as_the_caller_gave_it(make_vcd, as_given, body):
    path = as_given(make_vcd(HEADER if body else "$var wire 1 ! a $end\n", body))
    with pytest.raises(RuntimeError) as caught:
        wavescan.metadata(path)
    assert caught.value.filename == path
