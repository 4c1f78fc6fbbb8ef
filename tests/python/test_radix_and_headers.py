"""What the command line reads and writes itself: values in a radix, the
header's line count and declarations read beside the module, and the
closest names offered for a name that is not declared."""

import pytest
from conftest import SAMPLE

import wavescan
from wavescan.failures import closest_names
from wavescan.headers import READ_BYTES, Declaration, declarations, header_lines
from wavescan.radix import in_radix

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
    ],
)
def test_header_lines_match_the_modules_body_lines(make_vcd, content, lines):
    path = make_vcd(content + "?\n")
    assert header_lines(path) == lines
    # The module counts a body's lines from the line after the header's.
    with pytest.raises(RuntimeError) as error:
        wavescan.metadata(path)
    body_line = int(str(error.value).rsplit(" ", 1)[1])
    file_line = content.replace("\r\n", "\n").replace("\r", "\n").count("\n") + 1
    assert lines + body_line == file_line


def test_a_marker_split_between_two_reads_is_found(make_vcd):
    padding = "$comment " + "x" * (READ_BYTES - len("$comment ") - 5) + " $end\n"
    path = make_vcd(padding + HEADER)
    assert header_lines(path) == 6
    # The marker's line may be the file's last, unended.
    assert header_lines(make_vcd(HEADER.rstrip("\n"))) == 4
    assert header_lines(make_vcd("$date today $end\n")) is None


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
    assert declarations(make_vcd("not a dump")) == {}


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
