"""What the command line reads and writes itself: values in a radix by the
module's declarations, errors that name a line of the file, and the
closest names offered for a name that is not declared."""

import pytest
from conftest import SAMPLE

import wavescan
from wavescan._internal.failures import closest_names
from wavescan._internal.radix import Declaration, declarations, in_radix

LOGIC8 = Declaration("logic", 8)
LOGIC6 = Declaration("logic", 6)

RADIX_CASES = [
    # value, radix, declaration, text
    ("3", "hex", LOGIC8, "03"),
    ("3", "bin", LOGIC8, "00000011"),
    ("255", "hex", LOGIC6, "ff"),  # wider than declared: nothing is cut
    ("0", "hex", Declaration("logic", 1), "0"),
    ("1x0z", "bin", LOGIC8, "00001x0z"),
    ("x10", "bin", LOGIC6, "xxxx10"),  # x before a leading x
    ("z", "hex", LOGIC8, "zz"),
    ("z1", "hex", LOGIC8, "zz"),  # a nibble of z and known bits is z
    ("10x0z011", "hex", LOGIC8, "xz"),  # any x makes the nibble x
    ("xz00", "hex", LOGIC8, "xx"),  # extended with x
    ("01u0", "hex", LOGIC8, "0x"),  # another unknown state counts as x
    ("X", "bin", Declaration("logic", 2), "xx"),
    ("3", "hex", Declaration("real", 64), "3"),
    ("21.75", "hex", Declaration("real", 64), "21.75"),
    ("12", "bin", Declaration("string", 1), "12"),
    ("IDLE", "hex", None, "IDLE"),
    ("10", "hex", None, "a"),  # no declaration: digits are a number, of no known width
    ("1z", "bin", None, "1z"),
    ("18446744073709551612", "hex", Declaration("logic", 64), "fffffffffffffffc"),
    ("", "hex", LOGIC8, ""),
    ("12", "dec", LOGIC8, "12"),
]


@pytest.mark.parametrize(("value", "radix", "declaration", "text"), RADIX_CASES)
def test_in_radix(value, radix, declaration, text):
    assert in_radix(value, radix, declaration) == text


HEADER = "$timescale 1 ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n$enddefinitions $end\n"


# Bytes the module reads a header through at a time.
READ_BYTES = 65536


@pytest.mark.parametrize(
    ("content", "lines"),
    [
        (HEADER + "#0\n1!\n", 5),
        (HEADER.replace("\n", "\r\n") + "#0\r\n", 5),
        (HEADER.replace("\n", "\r") + "#0\r", 5),
        # A line ends at a CR that no LF follows, and at a CR LF once.
        ("$comment a\r\rb\r\n$end\n" + HEADER + "#0\n", 9),
        (HEADER.replace("$enddefinitions $end\n", "$enddefinitions $end #0\n1!\n"), 5),
        ("$comment " + "x" * (READ_BYTES - 20) + "\n$end\n" + HEADER + "#0\n", 7),  # the marker past a read
        # The marker split between two reads.
        ("$comment " + "x" * (READ_BYTES - len("$comment ") - 5) + " $end\n" + HEADER + "#0\n", 6),
    ],
)
def test_body_errors_name_the_line_of_the_file(make_vcd, content, lines):
    path = make_vcd(content + "?\n")
    with pytest.raises(RuntimeError) as error:
        wavescan.metadata(path)
    body_line = int(str(error.value).rsplit(" ", 1)[1])
    file_line = content.replace("\r\n", "\n").replace("\r", "\n").count("\n") + 1
    assert (error.value.body_line, error.value.file_line) == (body_line, file_line)
    assert file_line - body_line == lines


@pytest.mark.parametrize(
    ("content", "file_line"),
    [
        ("$date today $end\n$bogus $end\n$enddefinitions $end\n", 2),
        ("$comment a\r\rb $end\r\n$bogus $end\n$enddefinitions $end\n", 4),
    ],
)
def test_header_errors_name_their_line_as_the_files(make_vcd, content, file_line):
    with pytest.raises(RuntimeError) as error:
        wavescan.list_signals(make_vcd(content))
    assert str(error.value).endswith(f" at line {file_line}")
    assert error.value.file_line == file_line
    assert not hasattr(error.value, "body_line")


@pytest.mark.parametrize(
    "content",
    [
        "",  # no header at all
        HEADER + "#0\n1!\n",  # no error
        HEADER + "#0\n1!\n$dumpvars\n",  # an unended command names no line
    ],
)
def test_errors_without_a_line_carry_none(make_vcd, content):
    path = make_vcd(content)
    try:
        wavescan.metadata(path)
    except RuntimeError as error:
        assert not hasattr(error, "file_line") and not hasattr(error, "body_line")


def test_declarations_follow_the_names_of_the_header(make_vcd):
    path = make_vcd(
        "$comment $var wire 9 ~ fake $end\n$scope module top $end\n$var real 64 ! r $end\n"
        "$var wire 8 \" bus [7:0] $end\n$scope module \\my-block $end\n$var string 1 # s $end\n"
        "$var integer 32 $ n $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n"
    )
    assert declarations(path) == {
        "top.r": Declaration("real", 64),
        "top.bus[7:0]": Declaration("logic", 8),
        "top.\\my-block.s": Declaration("string", 1),
        "top.\\my-block.n": Declaration("logic", 32),
    }
    with pytest.raises(RuntimeError, match=r"\$enddefinitions"):
        declarations(make_vcd("not a dump"))


@pytest.mark.parametrize(
    ("name", "close"),
    [
        ("top.count", ["top.count[7:0]"]),
        ("TOP.CLK", ["top.clk"]),
        ("top.tx", ["top.uart.tx"]),
        ("top.cuont[7:0]", ["top.count[7:0]"]),
        ("top.bad", []),
        ("chip.state", ["top.state"]),
    ],
)
def test_closest_names(name, close):
    declared = wavescan.list_signals(SAMPLE)
    assert closest_names(name, declared) == close
