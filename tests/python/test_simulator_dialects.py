"""Dumps written by SystemVerilog and VHDL simulators: extra variable and
scope types, attribute commands and nine-state logic values."""
import pytest

import wavescan

EXTRA_VAR_TYPES = [
    "logic", "realtime", "bit", "int", "shortint", "longint", "byte", "enum",
    "shortreal", "port", "sparray", "real_parameter",
]
EXTRA_SCOPE_TYPES = [
    "interface", "package", "program", "class", "struct", "union", "sv_array",
    "clocking", "generate", "vhdl_architecture", "vhdl_record", "vhdl_package",
    "vhdl_for_generate", "vhdl_if_generate", "vhdl_generate", "vhdl_block",
    "vhdl_process", "vhdl_procedure", "vhdl_function", "unknown",
]


def write(tmp_path, text, name="d.vcd"):
    path = tmp_path / name
    path.write_bytes(text.encode())
    return str(path)


@pytest.mark.parametrize("var_type", EXTRA_VAR_TYPES)
def test_extra_variable_types_open_and_leave_names_alone(tmp_path, var_type):
    path = write(tmp_path, (
        "$scope module top $end\n"
        f"$var {var_type} 8 ! v [7:0] $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\nb101 !\n#3\n"
    ))
    assert wavescan.list_signals(path) == ["top.v[7:0]"]
    assert wavescan.extract(path, ["top.v[7:0]"]) == [{"signal": "top.v[7:0]", "time": 0, "value": "5"}]


@pytest.mark.parametrize("scope_type", EXTRA_SCOPE_TYPES)
def test_extra_scope_types_open_and_leave_names_alone(tmp_path, scope_type):
    path = write(tmp_path, (
        "$scope module top $end\n"
        f"$scope {scope_type} inner $end\n$var wire 1 ! a $end\n$upscope $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\n1!\n"
    ))
    assert wavescan.list_signals(path) == ["top.inner.a"]
    assert wavescan.metadata(path)["signal_count"] == 1


@pytest.mark.parametrize("where", ["top level", "inside a scope", "body"])
def test_attribute_commands_are_ignored(tmp_path, where):
    attrs = "$attrbegin misc 07 top.a 1 $end\n$attrend $end\n"
    header_top = attrs if where == "top level" else ""
    in_scope = attrs if where == "inside a scope" else ""
    body = attrs if where == "body" else ""
    path = write(tmp_path, (
        f"{header_top}$scope module top $end\n{in_scope}$var wire 1 ! a $end\n$upscope $end\n"
        f"$enddefinitions $end\n#0\n{body}1!\n#5\n0!\n"
    ))
    assert wavescan.list_signals(path) == ["top.a"]
    assert wavescan.toggles(path, ["top.a"]) == {"top.a": 1}
    assert wavescan.metadata(path)["end_time"] == 5


NINE_STATE_BODY = (
    "$scope module top $end\n$var wire 1 ! s $end\n$var wire 5 \" v [4:0] $end\n"
    "$var wire 1 # other $end\n$upscope $end\n$enddefinitions $end\n"
    "#0\nU!\nb01UX- \"\n1#\n#1\nW!\nbLH01z \"\n#2\nl!\nb01ux- \"\n#3\nh!\n#4\n-!\n#5\nx!\n"
)


def test_nine_state_values_are_lower_cased_text(tmp_path):
    path = write(tmp_path, NINE_STATE_BODY)
    rows = wavescan.extract(path, ["top.s", "top.v[4:0]"])
    assert [(r["signal"], r["time"], r["value"]) for r in rows] == [
        ("top.s", 0, "u"), ("top.v[4:0]", 0, "01ux-"),
        ("top.s", 1, "w"), ("top.v[4:0]", 1, "lh01z"),
        ("top.s", 2, "l"), ("top.v[4:0]", 2, "01ux-"),
        ("top.s", 3, "h"), ("top.s", 4, "-"), ("top.s", 5, "x"),
    ]


def test_nine_state_values_downstream(tmp_path):
    path = write(tmp_path, NINE_STATE_BODY)
    # A signal nobody asked for does not fail the scan.
    assert wavescan.toggles(path, ["top.other"]) == {"top.other": 0}
    assert wavescan.toggles(path, ["top.s", "top.v[4:0]"]) == {"top.s": 5, "top.v[4:0]": 2}
    found = wavescan.find(path, "top.v[4:0]", "01UX-", occurrence=2)
    assert (found["found"], found["time"], found["value"]) == (True, 2, "01ux-")
    assert wavescan.find(path, "top.s", "W")["time"] == 1


def test_nine_state_values_compare_as_text(tmp_path):
    a = write(tmp_path, NINE_STATE_BODY, "a.vcd")
    b = write(tmp_path, NINE_STATE_BODY.replace("W!", "x!"), "b.vcd")
    result = wavescan.compare(a, b, signals=["top.s"])
    assert result["mismatches"] == [
        {"signal": "top.s", "time": 1, "value1": "w", "value2": "x", "is_unknown": True},
    ]
    # Only a one-byte x or z counts as unknown: u against w is an ordinary mismatch.
    c = write(tmp_path, NINE_STATE_BODY.replace("W!", "U!"), "c.vcd")
    result = wavescan.compare(a, c, signals=["top.s"], ignore_unknown=True)
    assert [(m["time"], m["value1"], m["value2"], m["is_unknown"]) for m in result["mismatches"]] == [
        (1, "w", "u", False),
    ]


@pytest.mark.parametrize("header, message", [
    ("$scope module top $end\n$var wirex 1 ! a $end\n$upscope $end\n",
     "unexpected parse error: invalid variable type at line 2"),
    ("$scope modul top $end\n$var wire 1 ! a $end\n$upscope $end\n",
     "unexpected parse error: invalid scope type at line 1"),
    ("$scope module top $end\n$attr $end\n$upscope $end\n",
     "unexpected parse error: unknown command at line 2"),
    ("$timezero 0\n$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n",
     "unexpected parse error: expected `$end` at line 2"),
    ("$timezero -2ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n",
     "unexpected parse error: invalid digit found in string at line 1"),
    ("$scope module top $end\n$timezero 0 $end\n$var wire 1 ! a $end\n$upscope $end\n",
     "unexpected parse error: unexpected command in header at line 2"),
])
def test_other_header_constructs_are_still_rejected(tmp_path, header, message):
    path = write(tmp_path, header + "$enddefinitions $end\n#0\n")
    with pytest.raises(RuntimeError) as info:
        wavescan.list_signals(path)
    assert str(info.value) == message


def test_timezero_is_read_and_times_stay_as_written(tmp_path):
    path = write(tmp_path, (
        "$timezero\n\t-2\n$end\n$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\n1!\n#5\n0!\n"
    ))
    assert wavescan.list_signals(path) == ["top.a"]
    assert wavescan.metadata(path) == {"signal_count": 1, "start_time": 0, "end_time": 5, "timescale": "1 ns"}
    assert [(r["time"], r["value"]) for r in wavescan.extract(path, ["top.a"])] == [(0, "1"), (5, "0")]


@pytest.mark.parametrize("body, rows", [
    ("#0\n1 !\n#5\n0 \t !\n", [(0, "1"), (5, "0")]),
    ("#0\nx !\n#5\nZ\t!\n", [(0, "x"), (5, "z")]),
])
def test_blank_between_scalar_value_and_code(tmp_path, body, rows):
    path = write(tmp_path, "$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n$enddefinitions $end\n" + body)
    assert [(r["time"], r["value"]) for r in wavescan.extract(path, ["top.a"])] == rows


@pytest.mark.parametrize("change, message", [
    ("Q!", "I/O error: unexpected character at start of command at line 2"),
    ("b01Q !", "I/O error: invalid VCD logic value at line 2"),
    ("b0-1? !", "I/O error: invalid VCD logic value at line 2"),
    # A line end between a scalar value and its code leaves the code empty.
    ("1\n!", "I/O error: ID cannot be empty at line 2"),
    ("1 \r\n!", "I/O error: ID cannot be empty at line 2"),
])
def test_other_value_characters_are_still_rejected(tmp_path, change, message):
    path = write(tmp_path, (
        "$scope module top $end\n$var wire 4 ! a $end\n$upscope $end\n"
        f"$enddefinitions $end\n#0\n{change}\n"
    ))
    with pytest.raises(RuntimeError) as info:
        wavescan.metadata(path)
    assert str(info.value) == message
