"""toggles: per-name counts of rendered value changes inside an inclusive window."""

import pytest

import wavescan


def header(var_lines):
    """A VCD header declaring the given $var lines inside module top."""
    text = "$timescale 1ns $end\n$scope module top $end\n"
    text += "".join(f"$var {v} $end\n" for v in var_lines)
    return text + "$upscope $end\n$enddefinitions $end\n"


CLOCK_VARS = ["wire 1 ! clk", "wire 4 \" bus", "wire 1 # quiet"]
CLOCK_BODY = "#0\n0!\nb0000 \"\n#5\n1!\n#10\n0!\nb0011 \"\n#15\n1!\n"


@pytest.fixture
def clock_file(make_vcd):
    return make_vcd(header(CLOCK_VARS), CLOCK_BODY)


@pytest.mark.parametrize(
    "start, end, expected",
    [
        (None, None, 3),
        (5, None, 2),
        (5, 10, 1),
        (None, 10, 2),
        (None, 15, 3),
        (None, 14, 2),
        (0, 0, 0),
        (15, 15, 0),
        (16, None, 0),
        (10, 5, 0),
    ],
    ids=["whole", "from5", "5to10", "to10", "to15", "to14", "at0", "at15", "after", "start_gt_end"],
)
def test_clock_window(clock_file, start, end, expected):
    assert wavescan.toggles(clock_file, ["top.clk"], start, end) == {"top.clk": expected}


def test_window_bounds_by_keyword(clock_file):
    assert wavescan.toggles(clock_file, ["top.clk"], start=5, end=10) == {"top.clk": 1}


# (id, var declarations, body, expected count of top.s)
SINGLE_SIGNAL_CASES = [
    ("scalar_through_x_and_z", ["wire 1 ! s"], "#0\n0!\n#1\nx!\n#2\nz!\n#3\n1!\n", 3),
    ("scalar_upper_and_lower_x_alike", ["wire 1 ! s"], "#0\nX!\n#1\nx!\n#2\nZ!\n#3\nz!\n", 1),
    ("same_value_at_later_time", ["wire 1 ! s"], "#0\n1!\n#7\n1!\n#9\n1!\n", 0),
    ("same_value_at_same_time", ["wire 1 ! s"], "#0\n0!\n0!\n#3\n1!\n1!\n", 1),
    ("single_change", ["wire 1 ! s"], "#0\n1!\n", 0),
    ("no_change", ["wire 1 ! s"], "#0\n#5\n", 0),
    ("vector_through_unknown_bit", ["wire 4 ! s"], "#0\nb0000 !\n#1\nb0001 !\n#2\nb00x1 !\n#3\nb0001 !\n", 3),
    ("vector_leading_zeros_dropped", ["wire 4 ! s"], "#0\nb0001 !\n#1\nb1 !\n", 0),
    ("vector_0101_and_101", ["wire 4 ! s"], "#0\nb0101 !\n#1\nb101 !\n", 0),
    ("vector_upper_and_lower_x_alike", ["wire 2 ! s"], "#0\nbX1 !\n#1\nbx1 !\n", 0),
    ("vector_counts_whole_value_not_bits", ["wire 4 ! s"], "#0\nb0000 !\n#1\nb1111 !\n", 1),
    ("one_bit_scalar_and_vector_alike", ["wire 1 ! s"], "#0\n1!\n#1\nb1 !\n#2\n1!\n", 0),
    ("one_bit_vector_0_and_1", ["wire 1 ! s"], "#0\nb0 !\n#1\nb1 !\n#2\nb0 !\n", 2),
    ("wide_vector_hex_equals_string", ["wire 16 ! s"], "#0\nb1 !\n#1\ns0x0001 !\n#2\nb01 !\n", 0),
    ("wide_vector_hex_differs_from_short_string", ["wire 16 ! s"], "#0\nb1 !\n#1\ns0x1 !\n", 1),
    ("real_negative_zero_differs", ["real 64 ! s"], "#0\nr0 !\n#1\nr-0 !\n#2\nr0.0 !\n", 2),
    ("real_same_number_two_spellings", ["real 64 ! s"], "#0\nr1.0 !\n#1\nr1 !\n#2\nr1e0 !\n", 0),
    ("real_nans_alike", ["real 64 ! s"], "#0\nrnan !\n#1\nr-nan !\n#2\nrNaN !\n", 0),
    ("real_infinity_and_nan", ["real 64 ! s"], "#0\nrinf !\n#1\nrnan !\n#2\nr-inf !\n", 2),
    ("string_case_kept", ["string 1 ! s"], "#0\nsHello !\n#1\nshello !\n#2\nshello !\n", 1),
    ("dump_block_redump_not_counted", ["wire 1 ! s"], "#0\n$dumpvars\n1!\n$end\n#5\n$dumpall\n1!\n$end\n", 0),
    ("changes_before_first_timestamp", ["wire 1 ! s"], "0!\n1!\n#4\n1!\n", 1),
]


@pytest.mark.parametrize(
    "var_lines, body, expected",
    [c[1:] for c in SINGLE_SIGNAL_CASES],
    ids=[c[0] for c in SINGLE_SIGNAL_CASES],
)
def test_counts(make_vcd, var_lines, body, expected):
    path = make_vcd(header(var_lines), body)
    assert wavescan.toggles(path, ["top.s"]) == {"top.s": expected}


@pytest.mark.parametrize(
    "body, expected",
    [
        ("#0\nb1 !\n#1\nb10 !\n#2\nb10 !\n", 1),
        ("#0\nb1 !\n#1\nb1 !\n", 0),
        ("#0\nb1 !\n#1\nb0001 !\n", 0),
        ("#0\nb1 !\n#1\nb0 !\n#2\nb1 !\n", 2),
    ],
    ids=["1_10_10", "1_1", "1_0001", "1_0_1"],
)
def test_integer_of_signal_wider_than_262140_bits(make_vcd, body, expected):
    path = make_vcd(header(["wire 300000 ! w"]), body)
    assert wavescan.toggles(path, ["top.w"]) == {"top.w": expected}


def test_first_row_inside_window_only_sets_baseline(make_vcd):
    # The value before start does not count as a previous value.
    path = make_vcd(header(["wire 1 ! s"]), "#0\n0!\n#5\n1!\n#10\n1!\n")
    assert wavescan.toggles(path, ["top.s"], 5) == {"top.s": 0}


def test_duplicate_name_one_key_not_doubled(clock_file):
    assert wavescan.toggles(clock_file, ["top.clk", "top.clk", "top.clk"]) == {"top.clk": 3}


def test_aliases_each_counted_once(make_vcd):
    path = make_vcd(header(["wire 1 ! a", "wire 1 ! b"]), "#0\n0!\n#1\n1!\n#2\n0!\n")
    assert wavescan.toggles(path, ["top.b", "top.a", "top.b"]) == {"top.a": 2, "top.b": 2}


def test_empty_list(clock_file):
    assert wavescan.toggles(clock_file, []) == {}


def test_every_requested_name_is_a_key(clock_file):
    result = wavescan.toggles(clock_file, ["top.quiet", "top.bus", "top.clk"])
    assert result == {"top.quiet": 0, "top.bus": 1, "top.clk": 3}
    assert all(type(k) is str and type(v) is int for k, v in result.items())


def test_start_after_end_reports_zero_for_every_name(clock_file):
    assert wavescan.toggles(clock_file, ["top.clk", "top.bus"], 15, 0) == {"top.clk": 0, "top.bus": 0}


def test_undeclared_name_fails_even_with_others_declared(clock_file):
    with pytest.raises(RuntimeError) as info:
        wavescan.toggles(clock_file, ["top.clk", "top.nope"])
    assert info.value.args == ("signals not found in VCD: top.nope",)


def test_undeclared_names_listed_in_request_order(clock_file):
    with pytest.raises(RuntimeError) as info:
        wavescan.toggles(clock_file, ["top.y", "top.clk", "top.x", "top.y"])
    assert str(info.value) == "signals not found in VCD: top.y, top.x, top.y"


def test_scan_stops_at_first_timestamp_beyond_end(make_vcd):
    # The bad line after #20 is never parsed when end is 10.
    path = make_vcd(header(["wire 1 ! s"]), "#0\n0!\n#10\n1!\n#20\n@@@ junk\n")
    assert wavescan.toggles(path, ["top.s"], end=10) == {"top.s": 1}
    with pytest.raises(RuntimeError) as info:
        wavescan.toggles(path, ["top.s"])
    assert str(info.value).startswith("I/O error: ")


def test_missing_file(tmp_path):
    with pytest.raises(RuntimeError) as info:
        wavescan.toggles(str(tmp_path / "absent.vcd"), ["top.s"])
    assert str(info.value).startswith("I/O error: ")
    assert str(info.value).endswith(" (os error 2)")
