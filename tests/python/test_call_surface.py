"""The Python face of wavescan: module contents, signatures, docstrings,
argument binding and conversion, error crossing, result object shapes."""

import ctypes
import operator
import shutil
import subprocess
import sys
import textwrap
import types

import pytest

import wavescan

FUNCTIONS = ["list_signals", "metadata", "extract", "toggles", "find", "compare"]

# The functions that give tables and descriptions, listed after the six.
TABLE_FUNCTIONS = ["signal_info", "extract_table", "sample"]

FILE_ERRORS = ["FileNotFoundError", "PermissionError", "IsADirectoryError", "NotADirectoryError"]

MISSING_FILE_MESSAGE = "I/O error: No such file or directory (os error 2)"

TEXT_SIGNATURES = {
    "list_signals": "(path, filter=None)",
    "metadata": "(path)",
    "extract": "(path, signals, start=None, end=None, *, initial=False)",
    "toggles": "(path, signals, start=None, end=None)",
    "find": "(path, signal, value, occurrence=1, start=None, end=None)",
    "compare": "(file1, file2, *, max_mismatches=None, signals=None, ignore_unknown=False, "
    "start=None, end=None)",
}

DOCS = {
    "list_signals": (
        "List signal names declared in a VCD file.\n"
        "\n"
        "Args:\n"
        "    path: Path to the VCD file.\n"
        "    filter: Optional substring; only signals containing it are returned.\n"
        "\n"
        "Returns:\n"
        "    List of signal name strings."
    ),
    "metadata": (
        "Return metadata for a VCD file.\n"
        "\n"
        "Returns a dict with keys:\n"
        "    signal_count (int), start_time (int), end_time (int),\n"
        '    timescale (str | None)  e.g. "1 ns"'
    ),
    "extract": (
        "Extract time/value pairs for a list of signals.\n"
        "\n"
        "Args:\n"
        "    path:    Path to the VCD file.\n"
        "    signals: List of fully-qualified signal names.\n"
        "    start:   Optional start time (inclusive).\n"
        "    end:     Optional end time (inclusive).\n"
        "    initial: If True, first one row per signal at start with the value\n"
        "             it held then (none for a signal with no change before it).\n"
        "\n"
        "Returns:\n"
        "    List of dicts with keys: signal (str), time (int), value (str).\n"
        "    With initial, also initial (bool): True on the rows of held values."
    ),
    "toggles": (
        "Count value transitions (toggles) for a list of signals.\n"
        "\n"
        "Args:\n"
        "    path:    Path to the VCD file.\n"
        "    signals: List of fully-qualified signal names.\n"
        "    start:   Optional start time (inclusive).\n"
        "    end:     Optional end time (inclusive).\n"
        "\n"
        "Returns:\n"
        "    Dict mapping signal name \u2192 toggle count (int)."
    ),
    "find": (
        "Find the Nth occurrence of a signal reaching a target value.\n"
        "\n"
        "Args:\n"
        "    path:       Path to the VCD file.\n"
        "    signal:     Fully-qualified signal name.\n"
        '    value:      Target value string (decimal, "0x\u2026" hex, or "x"/"z").\n'
        "    occurrence: Which occurrence to find (default 1).\n"
        "    start:      Optional start time (inclusive).\n"
        "    end:        Optional end time (inclusive).\n"
        "\n"
        "Returns:\n"
        "    Dict with keys: found (bool), signal (str), time (int), value (str).\n"
        "    If not found, time and value are None."
    ),
    "compare": (
        "Compare two VCD files and report signal mismatches.\n"
        "\n"
        "Args:\n"
        "    file1:           Path to the first VCD file.\n"
        "    file2:           Path to the second VCD file.\n"
        "    max_mismatches:  Optional per-signal mismatch limit.\n"
        "    signals:         Optional list of signal names to restrict comparison to.\n"
        "    ignore_unknown:  If True, treat x/z differences as matches.\n"
        "    start:           Optional start time (inclusive).\n"
        "    end:             Optional end time (inclusive).\n"
        "\n"
        "Returns:\n"
        "    Dict with keys:\n"
        "        passed (bool), file1 (str), file2 (str),\n"
        "        common_signals (list[str]),\n"
        "        signals_only_in_file1 (list[str]),\n"
        "        signals_only_in_file2 (list[str]),\n"
        "        total_mismatches (int), signals_with_mismatches (int),\n"
        "        mismatches (list[dict]) each with:\n"
        "            signal (str), time (int), value1 (str), value2 (str),\n"
        "            is_unknown (bool)"
    ),
}

SMALL_VCD = """\
$timescale 1 ns $end
$scope module top $end
$var wire 1 ! clk $end
$var wire 4 " bus $end
$upscope $end
$enddefinitions $end
#0
0!
b0000 "
#1
1!
#2
0!
b1010 "
#3
1!
"""


@pytest.fixture
def vcd(make_vcd):
    return make_vcd(SMALL_VCD)


@pytest.fixture
def missing(tmp_path):
    return str(tmp_path / "missing.vcd")


def outcome(function, *args, **kwargs):
    """Returns what a call gives: its result, or the type and text of its error."""
    try:
        return ("returned", function(*args, **kwargs))
    except Exception as error:  # noqa: BLE001 - every outcome is compared
        return ("raised", type(error), str(error))


def index_message(value):
    """Returns the interpreter's message for an object without __index__."""
    with pytest.raises(TypeError) as info:
        operator.index(value)
    return str(info.value)


def unsigned_message(value):
    """Returns the interpreter's message for an int outside 0..2**64-1."""
    convert = ctypes.pythonapi.PyLong_AsUnsignedLongLong
    convert.argtypes = [ctypes.py_object]
    convert.restype = ctypes.c_ulonglong
    with pytest.raises(OverflowError) as info:
        convert(value)
    return str(info.value)


class Index:
    """An object that is an integer only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class Names:
    """A sequence of names whose length cannot be taken."""

    def __init__(self, *names):
        self.names = names

    def __len__(self):
        raise RuntimeError("no length")

    def __getitem__(self, i):
        return self.names[i]


class FailingSequence:
    """A sequence whose second item cannot be read."""

    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i == 0:
            return "top.clk"
        raise ValueError("unreadable item")


class Text(str):
    """A str subclass."""


class Count(int):
    """An int subclass."""


# Module contents.


def test_all_lists_the_six_functions_in_order():
    assert wavescan.__all__ == FUNCTIONS + TABLE_FUNCTIONS
    assert type(wavescan.__all__) is list


def test_module_docstring_is_empty():
    assert wavescan.__doc__ == ""


def test_module_offers_the_six_functions_the_file_errors_and_nothing_else():
    # Submodules of the package (its command line) become attributes once imported.
    names = {name for name, value in vars(wavescan).items() if not isinstance(value, types.ModuleType)}
    assert {name for name in names if not name.startswith("_")} == set(FUNCTIONS) | set(TABLE_FUNCTIONS) | set(
        FILE_ERRORS
    ) | {"Table"}
    private = {name for name in names if name.startswith("_") and not name.startswith("__")}
    assert private == {"_timescale", "_compare", "_compression", "_extract_batches"}
    assert not hasattr(wavescan, "InternalFailure")


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_is_a_builtin_bound_to_the_module(name):
    function = getattr(wavescan, name)
    assert type(function) is type(len)
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert function.__module__ == "wavescan"
    assert function.__self__ is wavescan


@pytest.mark.parametrize("name", FUNCTIONS)
def test_text_signature(name):
    assert getattr(wavescan, name).__text_signature__ == TEXT_SIGNATURES[name]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_docstring(name):
    assert getattr(wavescan, name).__doc__ == DOCS[name]


def test_docstrings_hold_the_arrow_and_the_ellipsis():
    assert "\u2192" in wavescan.toggles.__doc__
    assert "\u2026" in wavescan.find.__doc__


# Argument binding.

BINDING_ERRORS = [
    ("compare", ("a", "b", "c"), {}, "compare() takes 2 positional arguments but 3 were given"),
    ("metadata", ("a", "b"), {}, "metadata() takes 1 positional arguments but 2 were given"),
    (
        "list_signals",
        ("a", None, "c"),
        {},
        "list_signals() takes from 1 to 2 positional arguments but 3 were given",
    ),
    ("extract", ("a",) * 5, {}, "extract() takes from 2 to 4 positional arguments but 5 were given"),
    ("toggles", ("a",) * 6, {}, "toggles() takes from 2 to 4 positional arguments but 6 were given"),
    ("find", ("a",) * 7, {}, "find() takes from 3 to 6 positional arguments but 7 were given"),
    ("metadata", ("a",), {"path": "b"}, "metadata() got multiple values for argument 'path'"),
    ("find", ("p", "s", "v"), {"value": "w"}, "find() got multiple values for argument 'value'"),
    ("compare", ("a", "b"), {"file2": "c"}, "compare() got multiple values for argument 'file2'"),
    ("metadata", (), {"file": "a"}, "metadata() got an unexpected keyword argument 'file'"),
    ("compare", ("a", "b"), {"signal": []}, "compare() got an unexpected keyword argument 'signal'"),
    ("list_signals", ("p",), {"Filter": "x"}, "list_signals() got an unexpected keyword argument 'Filter'"),
    ("metadata", (), {}, "metadata() missing 1 required positional argument: 'path'"),
    ("extract", ("p",), {"start": 1}, "extract() missing 1 required positional argument: 'signals'"),
    ("toggles", (), {}, "toggles() missing 2 required positional arguments: 'path' and 'signals'"),
    ("find", ("p",), {}, "find() missing 2 required positional arguments: 'signal' and 'value'"),
    (
        "find",
        (),
        {},
        "find() missing 3 required positional arguments: 'path', 'signal', and 'value'",
    ),
    ("find", (), {"signal": "s"}, "find() missing 2 required positional arguments: 'path' and 'value'"),
    ("compare", (), {"file2": "b"}, "compare() missing 1 required positional argument: 'file1'"),
    (
        "compare",
        ("a",),
        {"max_mismatches": 1},
        "compare() missing 1 required positional argument: 'file2'",
    ),
    # Too many positionals is told before any keyword is looked at.
    ("compare", ("a", "b", "c"), {"bogus": 1}, "compare() takes 2 positional arguments but 3 were given"),
    # Keywords are checked before missing arguments.
    ("find", (), {"bogus": 1}, "find() got an unexpected keyword argument 'bogus'"),
    ("find", ("p",), {"path": "q"}, "find() got multiple values for argument 'path'"),
    # Keywords are taken in the order given.
    ("metadata", (), {"file": 1, "other": 2}, "metadata() got an unexpected keyword argument 'file'"),
    ("metadata", ("a",), {"other": 1, "path": 2}, "metadata() got an unexpected keyword argument 'other'"),
    ("metadata", ("a",), {"path": 1, "other": 2}, "metadata() got multiple values for argument 'path'"),
    # Binding errors come before conversion errors.
    ("metadata", (1,), {"file": 2}, "metadata() got an unexpected keyword argument 'file'"),
    ("extract", (1, "s", 2.5, None, None), {}, "extract() takes from 2 to 4 positional arguments but 5 were given"),
]


@pytest.mark.parametrize(("name", "args", "kwargs", "message"), BINDING_ERRORS)
def test_binding_error(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(wavescan, name)(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == message
    assert info.value.__cause__ is None


# Argument conversion.

CONVERSION_ERRORS = [
    ("metadata", (bytearray(b"x"),), {}, "path", "'bytearray' object cannot be converted to 'str'"),
    ("metadata", (None,), {}, "path", "'NoneType' object cannot be converted to 'str'"),
    ("list_signals", ("p", 5), {}, "filter", "'int' object cannot be converted to 'str'"),
    ("extract", ("p", "top.clk"), {}, "signals", "a str cannot be converted to a list of strings"),
    ("toggles", ("p", Text("top.clk")), {}, "signals", "a str cannot be converted to a list of strings"),
    ("extract", ("p", {"top.clk"}), {}, "signals", "'set' object cannot be converted to 'Sequence'"),
    ("toggles", ("p", frozenset()), {}, "signals", "'frozenset' object cannot be converted to 'Sequence'"),
    ("toggles", ("p", {"top.clk": 1}), {}, "signals", "'dict' object cannot be converted to 'Sequence'"),
    ("extract", ("p", None), {}, "signals", "'NoneType' object cannot be converted to 'Sequence'"),
    ("extract", ("p", ["top.clk", 1]), {}, "signals", "'int' object cannot be converted to 'str'"),
    ("toggles", ("p", (b"top.clk",)), {}, "signals", "'bytes' object cannot be converted to 'str'"),
    ("extract", ("p", [], 2.5), {}, "start", index_message(2.5)),
    ("extract", ("p", []), {"end": "5"}, "end", index_message("5")),
    ("toggles", ("p", [], None, 1.0), {}, "end", index_message(1.0)),
    ("find", ("p", "s", "v", None), {}, "occurrence", index_message(None)),
    ("find", ("p", "s", "v"), {"occurrence": 1.0}, "occurrence", index_message(1.0)),
    ("find", ("p", "s", "v"), {"start": "0"}, "start", index_message("0")),
    ("find", ("p", 1, "v"), {}, "signal", "'int' object cannot be converted to 'str'"),
    ("find", ("p", "s", 1), {}, "value", "'int' object cannot be converted to 'str'"),
    ("find", ("p", "s", b"1"), {}, "value", "'bytes' object cannot be converted to 'str'"),
    ("compare", (1, "b"), {}, "file1", "'int' object cannot be converted to 'str'"),
    ("compare", ("a",), {"file2": None}, "file2", "'NoneType' object cannot be converted to 'str'"),
    ("compare", ("a", "b"), {"max_mismatches": 1.5}, "max_mismatches", index_message(1.5)),
    ("compare", ("a", "b"), {"signals": "top.clk"}, "signals", "a str cannot be converted to a list of strings"),
    ("compare", ("a", "b"), {"signals": {"top.clk"}}, "signals", "'set' object cannot be converted to 'Sequence'"),
    ("compare", ("a", "b"), {"ignore_unknown": 1}, "ignore_unknown", "'int' object cannot be converted to 'bool'"),
    ("compare", ("a", "b"), {"ignore_unknown": 0}, "ignore_unknown", "'int' object cannot be converted to 'bool'"),
    (
        "compare",
        ("a", "b"),
        {"ignore_unknown": None},
        "ignore_unknown",
        "'NoneType' object cannot be converted to 'bool'",
    ),
    ("compare", ("a", "b"), {"ignore_unknown": "yes"}, "ignore_unknown", "'str' object cannot be converted to 'bool'"),
    ("compare", ("a", "b"), {"start": 1.0}, "start", index_message(1.0)),
    ("compare", ("a", "b"), {"end": []}, "end", index_message([])),
    # Conversion runs in parameter order, whatever the keyword order.
    ("extract", (1, "s"), {"start": -1}, "path", "'int' object cannot be converted to 'str'"),
    ("extract", ("p", "s"), {"start": -1}, "signals", "a str cannot be converted to a list of strings"),
    (
        "compare",
        ("a", "b"),
        {"start": "x", "signals": "y"},
        "signals",
        "a str cannot be converted to a list of strings",
    ),
    (
        "compare",
        ("a", "b"),
        {"end": "x", "ignore_unknown": 1},
        "ignore_unknown",
        "'int' object cannot be converted to 'bool'",
    ),
]


@pytest.mark.parametrize(("name", "args", "kwargs", "parameter", "cause"), CONVERSION_ERRORS)
def test_conversion_error_names_the_parameter(name, args, kwargs, parameter, cause):
    with pytest.raises(TypeError) as info:
        getattr(wavescan, name)(*args, **kwargs)
    assert type(info.value) is TypeError
    assert str(info.value) == f"argument '{parameter}': {cause}"
    assert type(info.value.__cause__) is TypeError
    assert str(info.value.__cause__) == cause


PASSED_THROUGH = [
    ("extract", ("p", [], -1), {}, OverflowError, unsigned_message(-1)),
    ("extract", ("p", []), {"end": 2**64}, OverflowError, unsigned_message(2**64)),
    ("toggles", ("p", [], -(2**70)), {}, OverflowError, unsigned_message(-(2**70))),
    ("find", ("p", "s", "v", -1), {}, OverflowError, unsigned_message(-1)),
    ("find", ("p", "s", "v"), {"end": 2**64}, OverflowError, unsigned_message(2**64)),
    ("compare", ("a", "b"), {"max_mismatches": -1}, OverflowError, unsigned_message(-1)),
    ("compare", ("a", "b"), {"start": 2**64}, OverflowError, unsigned_message(2**64)),
    ("extract", ("p", [], Index(-1)), {}, OverflowError, unsigned_message(-1)),
    ("extract", ("p", [], Index(2**64)), {}, OverflowError, unsigned_message(2**64)),
    ("extract", ("p", [], Index(ValueError("no index"))), {}, ValueError, "no index"),
    ("extract", ("p", FailingSequence()), {}, ValueError, "unreadable item"),
    # Parameter order decides, not keyword order.
    ("compare", ("a", "b"), {"ignore_unknown": 1, "max_mismatches": -1}, OverflowError, unsigned_message(-1)),
    ("extract", ("p", []), {"end": "x", "start": -1}, OverflowError, unsigned_message(-1)),
]


@pytest.mark.parametrize(("name", "args", "kwargs", "error", "message"), PASSED_THROUGH)
def test_other_conversion_errors_pass_unchanged(name, args, kwargs, error, message):
    with pytest.raises(error) as info:
        getattr(wavescan, name)(*args, **kwargs)
    assert type(info.value) is error
    assert str(info.value) == message
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    ("name", "args", "surrogate"),
    [
        ("list_signals", ("\ud800",), "\ud800"),
        ("list_signals", ("p", "\udc80"), "\udc80"),
        ("extract", ("p", ["top.clk", "\ud800"]), "\ud800"),
        ("compare", ("a", "\udfff"), "\udfff"),
    ],
)
def test_lone_surrogate_fails_in_the_interpreters_encoding(name, args, surrogate):
    with pytest.raises(UnicodeEncodeError) as expected:
        surrogate.encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as info:
        getattr(wavescan, name)(*args)
    assert str(info.value) == str(expected.value)
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    ("name", "args", "kwargs", "error"),
    [
        ("extract", ("{missing}", []), {"start": -1}, OverflowError),
        ("toggles", ("{missing}", "top.clk"), {}, TypeError),
        ("find", ("{missing}", "s", "v"), {"occurrence": None}, TypeError),
        ("find", ("{missing}", "s", "v"), {"occurrence": -1}, OverflowError),
        ("list_signals", ("{missing}", b"x"), {}, TypeError),
        ("metadata", ("{missing}\0",), {}, ValueError),
        ("compare", ("{missing}", "{missing}"), {"ignore_unknown": None}, TypeError),
        ("compare", ("{missing}", "{missing}"), {"signals": {"a"}}, TypeError),
        ("compare", ("{missing}", "{missing}"), {"end": 2**64}, OverflowError),
    ],
)
def test_conversion_errors_come_before_file_errors(missing, name, args, kwargs, error):
    args = tuple(a.format(missing=missing) if isinstance(a, str) else a for a in args)
    with pytest.raises(error) as info:
        getattr(wavescan, name)(*args, **kwargs)
    assert type(info.value) is error


def test_bad_end_with_a_missing_file_raises_the_end_error(missing):
    with pytest.raises(TypeError) as info:
        wavescan.extract(missing, ["top.clk"], end="x")
    assert str(info.value) == f"argument 'end': {index_message('x')}"
    with pytest.raises(OverflowError) as info:
        wavescan.extract(missing, ["top.clk"], end=-1)
    assert str(info.value) == unsigned_message(-1)


# Accepted forms: each call must do exactly what its plain form does.

ACCEPTED_FORMS = [
    ("list_signals", ("{vcd}", None), {}, ("{vcd}",), {}),
    ("list_signals", (), {"path": "{vcd}", "filter": "clk"}, ("{vcd}", "clk"), {}),
    ("list_signals", (Text("{vcd}"), Text("clk")), {}, ("{vcd}", "clk"), {}),
    ("metadata", (), {"path": "{vcd}"}, ("{vcd}",), {}),
    ("extract", ("{vcd}", ("top.clk", "top.bus")), {}, ("{vcd}", ["top.clk", "top.bus"]), {}),
    ("extract", ("{vcd}", Names("top.clk")), {}, ("{vcd}", ["top.clk"]), {}),
    ("extract", ("{vcd}", [Text("top.clk")]), {}, ("{vcd}", ["top.clk"]), {}),
    ("extract", ("{vcd}", ["top.clk"], True), {}, ("{vcd}", ["top.clk"], 1), {}),
    ("extract", ("{vcd}", ["top.clk"], None, False), {}, ("{vcd}", ["top.clk"], None, 0), {}),
    ("extract", ("{vcd}", ["top.clk"], Count(1), Index(2)), {}, ("{vcd}", ["top.clk"], 1, 2), {}),
    ("extract", ("{vcd}", ["top.clk"]), {"start": None, "end": None}, ("{vcd}", ["top.clk"]), {}),
    ("extract", ("{vcd}", ["top.clk"], 0, 2**64 - 1), {}, ("{vcd}", ["top.clk"]), {}),
    ("toggles", ("{vcd}", ("top.clk",)), {"start": True}, ("{vcd}", ["top.clk"], 1), {}),
    ("find", ("{vcd}", "top.clk", "1"), {}, ("{vcd}", "top.clk", "1", 1), {}),
    ("find", ("{vcd}", "top.clk", "1"), {"occurrence": True}, ("{vcd}", "top.clk", "1", 1), {}),
    ("find", ("{vcd}", "top.clk", "1", Index(2)), {}, ("{vcd}", "top.clk", "1", 2), {}),
    ("compare", (), {"file1": "{vcd}", "file2": "{vcd}"}, ("{vcd}", "{vcd}"), {}),
    (
        "compare",
        ("{vcd}", "{vcd}"),
        {"max_mismatches": None, "signals": None, "ignore_unknown": False, "start": None, "end": None},
        ("{vcd}", "{vcd}"),
        {},
    ),
    ("compare", ("{vcd}", "{vcd}"), {"signals": ("top.clk",)}, ("{vcd}", "{vcd}"), {"signals": ["top.clk"]}),
]


def fill(value, vcd):
    """Returns value with the placeholder {vcd} replaced, keeping str subclasses."""
    if isinstance(value, str) and "{vcd}" in value:
        return type(value)(value.format(vcd=vcd))
    return value


@pytest.mark.parametrize(("name", "args", "kwargs", "plain_args", "plain_kwargs"), ACCEPTED_FORMS)
def test_accepted_form_behaves_like_the_plain_form(vcd, name, args, kwargs, plain_args, plain_kwargs):
    function = getattr(wavescan, name)
    expected = outcome(function, *[fill(a, vcd) for a in plain_args], **plain_kwargs)
    assert expected[:2] != ("raised", TypeError)
    got = outcome(function, *[fill(a, vcd) for a in args], **{k: fill(v, vcd) for k, v in kwargs.items()})
    assert got == expected


@pytest.mark.parametrize("flag", [True, False])
def test_numpy_bool_is_accepted_as_a_flag(vcd, flag):
    numpy = pytest.importorskip("numpy")
    expected = outcome(wavescan.compare, vcd, vcd, ignore_unknown=flag)
    assert expected[:2] != ("raised", TypeError)
    assert outcome(wavescan.compare, vcd, vcd, ignore_unknown=numpy.bool_(flag)) == expected


def test_numpy_integers_are_taken_through_index(vcd):
    numpy = pytest.importorskip("numpy")
    expected = outcome(wavescan.extract, vcd, ["top.clk"], 1, 2)
    assert outcome(wavescan.extract, vcd, ["top.clk"], numpy.uint64(1), numpy.int8(2)) == expected


@pytest.mark.parametrize("value_type", ["int64", "uint8", "float64"])
def test_numpy_numbers_are_not_flags(value_type):
    numpy = pytest.importorskip("numpy")
    value = getattr(numpy, value_type)(1)
    cause = f"'{type(value).__qualname__}' object cannot be converted to 'bool'"
    with pytest.raises(TypeError) as info:
        wavescan.compare("a", "b", ignore_unknown=value)
    assert str(info.value) == f"argument 'ignore_unknown': {cause}"


# Operation errors and internal failures.


@pytest.mark.parametrize(
    ("name", "args"),
    [
        ("list_signals", ("{missing}",)),
        ("metadata", ("{missing}",)),
        ("extract", ("{missing}", [])),
        ("toggles", ("{missing}", [])),
        ("find", ("{missing}", "top.clk", "1")),
        ("compare", ("{missing}", "{missing}")),
    ],
)
def test_missing_file_raises_runtime_error_with_the_message(missing, name, args):
    with pytest.raises(RuntimeError) as info:
        getattr(wavescan, name)(*[a.format(missing=missing) if isinstance(a, str) else a for a in args])
    assert type(info.value) is wavescan.FileNotFoundError
    assert info.value.args == (MISSING_FILE_MESSAGE,)
    assert str(info.value) == MISSING_FILE_MESSAGE


def test_very_wide_signal_is_counted_not_failed(make_vcd):
    # A signal wider than 262140 bits still gets a toggle count; the
    # padded hexadecimal text it compares by is never built.
    path = make_vcd(
        "$scope module top $end\n$var wire 262141 ! big $end\n$upscope $end\n"
        "$enddefinitions $end\n#0\nb1 !\n#1\nb10 !\n#2\nb010 !\n#3\nb1 !\n",
    )
    assert wavescan.toggles(path, ["top.big"]) == {"top.big": 2}
    assert not hasattr(wavescan, "InternalFailure")


# Result objects.


def test_result_key_orders(make_vcd, vcd):
    assert list(wavescan.metadata(vcd)) == ["signal_count", "start_time", "end_time", "timescale"]
    rows = wavescan.extract(vcd, ["top.clk"])
    assert rows and all(list(row) == ["signal", "time", "value"] for row in rows)
    assert list(wavescan.find(vcd, "top.clk", "1")) == ["found", "signal", "time", "value"]
    assert list(wavescan.find(vcd, "top.clk", "7")) == ["found", "signal", "time", "value"]
    other = make_vcd(SMALL_VCD.replace("#1\n1!", "#1\n0!"))
    report = wavescan.compare(vcd, other)
    assert list(report) == [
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
    assert report["mismatches"]
    assert all(
        list(m) == ["signal", "time", "value1", "value2", "is_unknown"] for m in report["mismatches"]
    )


def test_result_values_have_plain_types(vcd):
    assert wavescan.list_signals(vcd) == ["top.clk", "top.bus"]
    assert wavescan.metadata(vcd) == {"signal_count": 2, "start_time": 0, "end_time": 3, "timescale": "1 ns"}
    assert wavescan.extract(vcd, ["top.bus"]) == [
        {"signal": "top.bus", "time": 0, "value": "0"},
        {"signal": "top.bus", "time": 2, "value": "10"},
    ]
    assert wavescan.find(vcd, "top.clk", "1", 2) == {"found": True, "signal": "top.clk", "time": 3, "value": "1"}
    assert wavescan.find(vcd, "top.clk", "z") == {"found": False, "signal": "top.clk", "time": None, "value": None}
    assert wavescan.toggles(vcd, ["top.clk", "top.clk"]) == {"top.clk": 3}
    for row in wavescan.extract(vcd, ["top.clk", "top.bus"]):
        assert [type(v) for v in row.values()] == [str, int, str]


def test_largest_time_becomes_a_positive_int(make_vcd):
    path = make_vcd(
        "$scope module top $end\n$var wire 1 ! clk $end\n$upscope $end\n"
        "$enddefinitions $end\n#18446744073709551615\n1!\n",
    )
    assert wavescan.extract(path, ["top.clk"]) == [
        {"signal": "top.clk", "time": 2**64 - 1, "value": "1"}
    ]
    assert wavescan.metadata(path)["end_time"] == 2**64 - 1


def test_empty_results(vcd):
    assert wavescan.extract(vcd, []) == []
    assert wavescan.toggles(vcd, []) == {}
    assert wavescan.list_signals(vcd, "nothing") == []


def test_calls_return_new_objects(vcd):
    first = wavescan.extract(vcd, ["top.clk"])
    second = wavescan.extract(vcd, ["top.clk"])
    assert first == second
    assert first is not second
    assert all(a is not b for a, b in zip(first, second))
    assert wavescan.metadata(vcd) is not wavescan.metadata(vcd)
    assert wavescan.list_signals(vcd) is not wavescan.list_signals(vcd)


# The built module.


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not available")
    listing = subprocess.run(
        [nm, "-D", "--defined-only", wavescan.__file__], capture_output=True, text=True, check=True
    ).stdout
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert names == ["PyInit_wavescan"]


def run_python(code, cwd):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, capture_output=True, text=True
    )


def test_imports_from_another_directory(tmp_path):
    result = run_python(
        """
        import wavescan
        print(wavescan.__all__)
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"{FUNCTIONS + TABLE_FUNCTIONS}\n"


def test_second_initialisation_is_refused(tmp_path):
    result = run_python(
        """
        import sys
        import wavescan
        del sys.modules["wavescan"]
        try:
            import wavescan
        except ImportError:
            print("refused")
        """,
        tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "refused\n"
