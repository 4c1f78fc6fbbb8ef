"""Path arguments as open() takes them: str, bytes and os.PathLike, names
that are not valid UTF-8, and a NUL byte refused before anything is opened."""

import os
import shutil
from pathlib import Path

import pytest

import wavescan

SAMPLE = str(Path(__file__).parents[2] / "examples" / "sample.vcd")


class FsPath:
    """An os.PathLike whose __fspath__ returns what it was given."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        if isinstance(self.path, BaseException):
            raise self.path
        return self.path


class Text(str):
    """A str subclass."""


# Every path parameter: a call of its function with path in that place.
CALLS = {
    "list_signals": lambda path: wavescan.list_signals(path, "top"),
    "metadata": lambda path: wavescan.metadata(path),
    "extract": lambda path: wavescan.extract(path, ["top.count[7:0]"], 10, 30),
    "toggles": lambda path: wavescan.toggles(path, ["top.clk", "top.state"]),
    "find": lambda path: wavescan.find(path, "top.state", "idle", 2),
    "compare.file1": lambda path: wavescan.compare(path, SAMPLE, signals=["top.clk"]),
    "compare.file2": lambda path: wavescan.compare(SAMPLE, path),
    "_timescale": lambda path: wavescan._timescale(path),
}

FORMS = {
    "str": lambda s: s,
    "str subclass": Text,
    "bytes": os.fsencode,
    "Path": Path,
    "PathLike of str": FsPath,
    "PathLike of bytes": lambda s: FsPath(os.fsencode(s)),
}


def expected(call, plain, given):
    """Returns the result of call with the str path plain, its path fields
    shown as compare shows the path given: os.fsdecode(os.fspath(given))."""
    result = CALLS[call](plain)
    if call.startswith("compare"):
        key = call.split(".")[1]
        result[key] = os.fsdecode(os.fspath(given))
    return result


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("call", CALLS)
def test_every_path_form_gives_the_str_result(call, form):
    given = FORMS[form](SAMPLE)
    got = CALLS[call](given)
    assert got == expected(call, SAMPLE, given)
    if call.startswith("compare"):
        assert type(got[call.split(".")[1]]) is str


@pytest.fixture
def undecodable(tmp_path):
    """Returns the bytes path of a copy of the sample whose name is not valid UTF-8."""
    path = os.path.join(os.fsencode(tmp_path), b"dump\xff\xfe.vcd")
    try:
        shutil.copyfile(SAMPLE, path)
    except OSError as error:
        pytest.skip(f"the file system refuses a name that is not UTF-8: {error}")
    return path


@pytest.mark.parametrize("form", ["bytes", "str of os.fsdecode", "Path"])
@pytest.mark.parametrize("call", CALLS)
def test_a_name_that_is_not_utf8(undecodable, call, form):
    given = {"bytes": undecodable, "str of os.fsdecode": os.fsdecode(undecodable), "Path": Path(os.fsdecode(undecodable))}[form]
    assert CALLS[call](given) == expected(call, SAMPLE, given)


def test_compare_gives_each_path_in_its_str_form(undecodable):
    report = wavescan.compare(undecodable, Path(SAMPLE))
    assert report["file1"] == os.fsdecode(undecodable)
    assert report["file2"] == SAMPLE
    assert report["passed"]


@pytest.mark.parametrize("form", ["str", "bytes", "Path", "PathLike of str", "PathLike of bytes"])
@pytest.mark.parametrize("call", CALLS)
def test_a_nul_byte_is_refused_as_open_refuses_it(call, form):
    # The part before the NUL names a real file: a path cut at the NUL
    # would open it.
    given = FORMS[form](SAMPLE + "\0/anything")
    with pytest.raises(ValueError) as info:
        open(given)  # noqa: SIM115 - the interpreter's own refusal
    with pytest.raises(ValueError) as refused:
        CALLS[call](given)
    assert type(refused.value) is ValueError
    assert str(refused.value) == str(info.value) == "embedded null byte"


def test_a_nul_byte_is_refused_before_any_file_is_opened(tmp_path):
    missing = str(tmp_path / "missing.vcd")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        wavescan.compare(missing, SAMPLE + "\0")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        wavescan.compare(missing.encode(), b"x\0", signals="not a list")


@pytest.mark.parametrize(
    ("given", "error", "message"),
    [
        (FsPath(7), TypeError, "argument 'path': expected FsPath.__fspath__() to return str or bytes, not int"),
        (FsPath(bytearray(b"x")), TypeError,
         "argument 'path': expected FsPath.__fspath__() to return str or bytes, not bytearray"),
        (FsPath(LookupError("no path today")), LookupError, "no path today"),
        (memoryview(b"x"), TypeError, "argument 'path': 'memoryview' object cannot be converted to 'str'"),
    ],
)
def test_objects_open_refuses_are_refused(given, error, message):
    with pytest.raises(error) as info:
        wavescan.metadata(given)
    assert type(info.value) is error
    assert str(info.value) == message
