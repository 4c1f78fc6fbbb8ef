"""compare: signal lists, per-signal walk in time order, mismatch records and errors."""

from pathlib import Path

import pytest

import wavescan

RESULT_KEYS = [
    "passed",
    "file1",
    "file2",
    "common_signals",
    "signals_only_in_file1",
    "signals_only_in_file2",
    "total_mismatches",
    "signals_with_mismatches",
    "mismatches",
]
MISMATCH_KEYS = ["signal", "time", "value1", "value2", "is_unknown"]


def header(var_lines):
    """A VCD header declaring the given $var lines inside module top."""
    text = "$timescale 1ns $end\n$scope module top $end\n"
    text += "".join(f"$var {v} $end\n" for v in var_lines)
    return text + "$upscope $end\n$enddefinitions $end\n"


def records(result):
    """The mismatches as (signal, time, value1, value2, is_unknown) tuples."""
    return [tuple(m[k] for k in MISMATCH_KEYS) for m in result["mismatches"]]


WALKS = Path(__file__).parents[1] / "data" / "compare_walks.txt"


def load_walk_cases():
    """The cases of tests/data/compare_walks.txt, the table the C++ tests of
    both walks read too, as (id, var of file 1, body 1, var of file 2, body 2,
    options, expected (time, value1, value2, is_unknown) records of top.s)."""
    cases = []
    for line in WALKS.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        key, _, rest = line.partition(" ")
        if key == "case":
            cases.append({"id": rest, "var1": "", "body1": "", "var2": "", "body2": "", "options": {}, "records": []})
            continue
        case = cases[-1]
        if key in ("var1", "var2"):
            case[key] = rest
        elif key in ("body1", "body2"):
            case[key] = rest.replace("\\n", "\n")
        elif key == "option":
            name, _, number = rest.partition(" ")
            case["options"][name] = True if name == "ignore_unknown" else int(number)
        elif key == "record":
            time, value1, value2, unknown = rest.split(" ")
            assert unknown in ("unknown", "known"), line
            case["records"].append((int(time), value1, value2, unknown == "unknown"))
        else:
            raise AssertionError(f"unknown key in {WALKS.name}: {line}")
    return [
        (c["id"], c["var1"], c["body1"], c["var2"], c["body2"], c["options"], c["records"]) for c in cases
    ]


WALK_CASES = load_walk_cases()


@pytest.mark.parametrize(
    "var1, body1, var2, body2, options, expected",
    [c[1:] for c in WALK_CASES],
    ids=[c[0] for c in WALK_CASES],
)
def test_walk(make_vcd, var1, body1, var2, body2, options, expected):
    f1 = make_vcd(header([var1]), body1)
    f2 = make_vcd(header([var2]), body2)
    result = wavescan.compare(f1, f2, **options)
    assert records(result) == [("top.s",) + r for r in expected]
    assert result["total_mismatches"] == len(expected)
    assert result["signals_with_mismatches"] == (1 if expected else 0)
    assert result["passed"] is (not expected)


def test_result_shape(make_vcd):
    f1 = make_vcd(header(["wire 1 ! s"]), "#0\n1!\n")
    f2 = make_vcd(header(["wire 1 ! s"]), "#0\n0!\n")
    result = wavescan.compare(f1, f2)
    assert list(result) == RESULT_KEYS
    assert len(result["mismatches"]) == 1
    m = result["mismatches"][0]
    assert list(m) == MISMATCH_KEYS
    assert [type(m[k]) for k in MISMATCH_KEYS] == [str, int, str, str, bool]
    assert type(result["passed"]) is bool
    assert type(result["total_mismatches"]) is int
    assert type(result["signals_with_mismatches"]) is int


def test_common_signals_byte_sorted_and_only_lists_in_declaration_order(make_vcd):
    header1 = (
        "$scope module top $end\n"
        "$var wire 1 ! b $end\n$var wire 1 ( z1 $end\n"
        "$scope module a $end\n$var wire 1 \" b $end\n$upscope $end\n"
        "$var wire 1 # a $end\n$var wire 1 & Z $end\n$var wire 1 % a_c $end\n$var wire 1 ) a1 $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\n"
    )
    header2 = (
        "$scope module top $end\n"
        "$var wire 1 * y2 $end\n$var wire 1 % a_c $end\n$var wire 1 & Z $end\n$var wire 1 # a $end\n"
        "$scope module a $end\n$var wire 1 \" b $end\n$upscope $end\n"
        "$var wire 1 + b2 $end\n$var wire 1 ! b $end\n"
        "$upscope $end\n$enddefinitions $end\n#0\n"
    )
    result = wavescan.compare(make_vcd(header1), make_vcd(header2))
    assert result["common_signals"] == ["top.Z", "top.a", "top.a.b", "top.a_c", "top.b"]
    assert result["signals_only_in_file1"] == ["top.z1", "top.a1"]
    assert result["signals_only_in_file2"] == ["top.y2", "top.b2"]
    assert result["passed"] is True


@pytest.fixture
def three_differing(make_vcd):
    """Two files differing on top.a, top.b and top.c at times 0, 5 and 10; top.d agrees."""
    var_lines = ["wire 1 ! c", "wire 1 \" a", "wire 1 # b", "wire 1 & d"]
    body1 = "#0\n0!\n0\"\n0#\n0&\n#5\n1!\n1\"\n1#\n#10\n0!\n0\"\n0#\n"
    body2 = "#0\n1!\n1\"\n1#\n0&\n#5\n0!\n0\"\n0#\n#10\n1!\n1\"\n1#\n"
    return make_vcd(header(var_lines), body1), make_vcd(header(var_lines), body2)


def test_records_follow_sorted_signal_order(three_differing):
    result = wavescan.compare(*three_differing)
    assert [(m["signal"], m["time"]) for m in result["mismatches"]] == [
        (s, t) for s in ("top.a", "top.b", "top.c") for t in (0, 5, 10)
    ]
    assert result["total_mismatches"] == 9
    assert result["signals_with_mismatches"] == 3


@pytest.mark.parametrize("cap", [0, 1, 2, 3, 4])
def test_total_bounded_by_cap_times_signals(three_differing, cap):
    result = wavescan.compare(*three_differing, max_mismatches=cap)
    assert result["signals_with_mismatches"] == 3
    assert result["total_mismatches"] == 3 * min(max(cap, 1), 3)
    assert result["total_mismatches"] == len(result["mismatches"])


@pytest.mark.parametrize(
    "signals, compared",
    [
        (None, ["top.a", "top.b", "top.c"]),
        ([], ["top.a", "top.b", "top.c"]),
        (["top.c", "top.a", "top.c"], ["top.a", "top.c"]),
        (("top.b",), ["top.b"]),
        (["top.d", "top.nope", "top.b"], ["top.b"]),
        (["top.nope"], []),
        (["top.d"], []),
    ],
    ids=["none", "empty", "reordered_repeated", "tuple", "ignores_non_common", "only_undeclared", "only_agreeing"],
)
def test_signals_restriction(three_differing, signals, compared):
    result = wavescan.compare(*three_differing, signals=signals)
    assert sorted({m["signal"] for m in result["mismatches"]}) == compared
    assert result["signals_with_mismatches"] == len(compared)
    assert result["passed"] is (not compared)
    assert result["common_signals"] == ["top.a", "top.b", "top.c", "top.d"]


def test_nothing_in_common_passes(make_vcd):
    f1 = make_vcd(header(["wire 1 ! p"]), "#0\n1!\n")
    f2 = make_vcd(header(["wire 1 ! q"]), "#0\n0!\n")
    result = wavescan.compare(f1, f2)
    assert result["passed"] is True
    assert result["common_signals"] == []
    assert result["signals_only_in_file1"] == ["top.p"]
    assert result["signals_only_in_file2"] == ["top.q"]


def test_identical_files_pass(make_vcd):
    var_lines = ["wire 1 ! clk", "wire 8 \" bus", "real 64 # r"]
    body = "#0\n0!\nb0 \"\nr1.5 #\n#5\n1!\nbx1 \"\n#10\n0!\nb11111111 \"\nr-0 #\n"
    f1 = make_vcd(header(var_lines), body)
    f2 = make_vcd(header(var_lines), body)
    assert wavescan.compare(f1, f2) == {
        "passed": True,
        "file1": f1,
        "file2": f2,
        "common_signals": ["top.bus", "top.clk", "top.r"],
        "signals_only_in_file1": [],
        "signals_only_in_file2": [],
        "total_mismatches": 0,
        "signals_with_mismatches": 0,
        "mismatches": [],
    }


def test_same_file_twice_passes(three_differing):
    f1, _ = three_differing
    result = wavescan.compare(f1, f1)
    assert result["passed"] is True
    assert result["mismatches"] == []


def test_start_after_end_passes(three_differing):
    result = wavescan.compare(*three_differing, start=10, end=0)
    assert result["passed"] is True
    assert result["total_mismatches"] == 0


def test_paths_reported_as_passed(make_vcd, tmp_path, monkeypatch):
    (tmp_path / "sub").mkdir()
    make_vcd(header(["wire 1 ! s"]), "#0\n1!\n", name="one.vcd")
    make_vcd(header(["wire 1 ! s"]), "#0\n1!\n", name="sub/two.vcd")
    monkeypatch.chdir(tmp_path)
    result = wavescan.compare("one.vcd", "./sub/../sub/two.vcd")
    assert result["file1"] == "one.vcd"
    assert result["file2"] == "./sub/../sub/two.vcd"


NO_END_HEADER = "$scope module top $end\n$var wire 1 ! s $end\n$upscope $end\n"


def test_missing_file1_reported_first(make_vcd, tmp_path):
    for second in (str(tmp_path / "absent2.vcd"), make_vcd(NO_END_HEADER)):
        with pytest.raises(RuntimeError) as info:
            wavescan.compare(str(tmp_path / "absent1.vcd"), second)
        assert str(info.value) == "I/O error: No such file or directory (os error 2)"


def test_file1_header_error_before_missing_file2(make_vcd, tmp_path):
    with pytest.raises(RuntimeError) as info:
        wavescan.compare(make_vcd(NO_END_HEADER), str(tmp_path / "absent2.vcd"))
    assert info.value.args == ("missing $enddefinitions marker in VCD file",)


def test_file2_errors(make_vcd, tmp_path):
    good = make_vcd(header(["wire 1 ! s"]), "#0\n1!\n")
    bad_body = make_vcd(header(["wire 1 ! s"]), "#0\n1!\n@@@\n")
    cases = [
        (str(tmp_path / "absent.vcd"), "I/O error: No such file or directory (os error 2)"),
        (make_vcd(NO_END_HEADER), "missing $enddefinitions marker in VCD file"),
        (bad_body, "I/O error: unexpected character at start of command at line 3"),
    ]
    for second, message in cases:
        with pytest.raises(RuntimeError) as info:
            wavescan.compare(good, second)
        assert info.value.args == (message,)


BAD_LINE = "I/O error: unexpected character at start of command at line "


def agreeing_body(steps):
    """A body of two lines per step whose changes both files share."""
    return "".join(f"#{t}\n{t % 2}!\n" for t in range(steps))


# (id, body 1, body 2, expected message, the file it names): file 1's error
# wins whichever file fails first in the reading.
BODY_ERROR_CASES = [
    ("file1", "#0\n1!\n@@@\n", "#0\n1!\n", BAD_LINE + "3", 1),
    ("file2", "#0\n1!\n", "#0\n1!\n#1\n@@@\n", BAD_LINE + "4", 2),
    ("both_file1_first", "@@@\n" + agreeing_body(5000), agreeing_body(5000) + "@@@\n", BAD_LINE + "1", 1),
    ("both_file2_first", agreeing_body(5000) + "@@@\n", "@@@\n" + agreeing_body(5000), BAD_LINE + "10001", 1),
    ("file2_first_file1_cut", agreeing_body(5000) + "b10", "#0\n@@@\n", "I/O error: unexpected end of VCD file", 1),
    ("file1_after_backward_times", "#5\n1!\n#2\n0!\n@@@\n", "#0\n1!\n", BAD_LINE + "5", 1),
    ("file2_with_backward_times", "#0\n1!\n#3\n0!\n", "#3\n1!\n#1\n0!\n@@@\n", BAD_LINE + "5", 2),
]


@pytest.mark.parametrize(
    "body1, body2, message, named", [c[1:] for c in BODY_ERROR_CASES], ids=[c[0] for c in BODY_ERROR_CASES]
)
def test_body_errors_file1_first(make_vcd, body1, body2, message, named):
    f1 = make_vcd(header(["wire 1 ! s"]), body1)
    f2 = make_vcd(header(["wire 1 ! s"]), body2)
    with pytest.raises(RuntimeError) as info:
        wavescan.compare(f1, f2)
    assert info.value.args == (message,)
    # The error names the file it concerns, the path object as given.
    assert info.value.filename == (f1 if named == 1 else f2)


def test_body_error_found_with_nothing_compared(make_vcd):
    # Both bodies are read whole even when no signal is compared.
    f1 = make_vcd(header(["wire 1 ! s"]), "#0\n1!\n")
    f2 = make_vcd(header(["wire 1 ! s"]), "#0\n1!\n#4\n@@@\n")
    with pytest.raises(RuntimeError) as info:
        wavescan.compare(f1, f2, signals=["top.nope"])
    assert info.value.args == (BAD_LINE + "4",)


def test_scan_of_file1_stops_after_end(make_vcd):
    # The bad line after #20 lies beyond the window and is never parsed.
    f1 = make_vcd(header(["wire 1 ! s"]), "#0\n1!\n#20\n@@@\n")
    f2 = make_vcd(header(["wire 1 ! s"]), "#0\n1!\n")
    assert wavescan.compare(f1, f2, end=10)["passed"] is True


@pytest.mark.parametrize(
    "options, parameter",
    [
        ({"signals": "top.s"}, "signals"),
        ({"signals": {"top.s"}}, "signals"),
        ({"signals": ["top.s", 1]}, "signals"),
        ({"ignore_unknown": 1}, "ignore_unknown"),
        ({"ignore_unknown": None}, "ignore_unknown"),
        ({"ignore_unknown": "yes"}, "ignore_unknown"),
        ({"max_mismatches": 1.5}, "max_mismatches"),
        ({"start": "0"}, "start"),
    ],
    ids=["signals_str", "signals_set", "signals_int_item", "ignore_1", "ignore_none", "ignore_str",
         "max_float", "start_str"],
)
def test_argument_type_errors_before_files_are_opened(tmp_path, options, parameter):
    missing = str(tmp_path / "absent.vcd")
    with pytest.raises(TypeError) as info:
        wavescan.compare(missing, missing, **options)
    assert str(info.value).startswith(f"argument '{parameter}': ")
    assert isinstance(info.value.__cause__, TypeError)


def test_negative_bound_overflow_before_files_are_opened(tmp_path):
    missing = str(tmp_path / "absent.vcd")
    with pytest.raises(OverflowError):
        wavescan.compare(missing, missing, max_mismatches=-1)


def test_options_are_keyword_only(three_differing):
    with pytest.raises(TypeError) as info:
        wavescan.compare(*three_differing, 1)
    assert str(info.value) == "compare() takes 2 positional arguments but 3 were given"


@pytest.mark.parametrize(
    "body2, window, ends",
    [
        # Both dumps read to their ends: their last times.
        ("#0\n0!\n#5\n1!\n#9\n", {}, (9, 9)),
        # The second dump stops early.
        ("#0\n0!\n#5\n1!\n", {}, (9, 5)),
        # Both go on past the window's end.
        ("#0\n0!\n#5\n1!\n#9\n", {"end": 6}, (None, None)),
        # The second ends inside the window, the first goes on past it.
        ("#0\n0!\n#5\n", {"end": 6}, (None, 5)),
    ],
)
def test_private_compare_gives_where_each_dump_ends_and_its_timescale(make_vcd, body2, window, ends):
    head = header(["wire 1 ! s"])
    f1 = make_vcd(head, "#0\n0!\n#5\n1!\n#9\n")
    f2 = make_vcd(head.replace("$timescale 1ns $end\n", ""), body2)
    result = wavescan._compare(f1, f2, **window)
    assert (result.pop("end_time1"), result.pop("end_time2")) == ends
    assert (result.pop("timescale1"), result.pop("timescale2")) == ("1 ns", None)
    assert result == wavescan.compare(f1, f2, **window)
