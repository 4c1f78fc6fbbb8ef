"""Files that cannot be opened raise an exception that is both RuntimeError
and the matching OSError subclass: str unchanged, errno and filename set."""

import errno
import json
import os
import pickle
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import wavescan

SAMPLE = str(Path(__file__).parents[2] / "examples" / "sample.vcd")

KINDS = {
    "FileNotFoundError": (FileNotFoundError, errno.ENOENT),
    "PermissionError": (PermissionError, errno.EACCES),
    "IsADirectoryError": (IsADirectoryError, errno.EISDIR),
    "NotADirectoryError": (NotADirectoryError, errno.ENOTDIR),
}

# Every function, with the bad path in each of its path parameters; the
# other path of compare is the sample.
CALLS = {
    "list_signals": lambda path: wavescan.list_signals(path),
    "metadata": lambda path: wavescan.metadata(path),
    "extract": lambda path: wavescan.extract(path, ["top.clk"]),
    "toggles": lambda path: wavescan.toggles(path, ["top.clk"]),
    "find": lambda path: wavescan.find(path, "top.clk", "1"),
    "compare.file1": lambda path: wavescan.compare(path, SAMPLE),
    "compare.file2": lambda path: wavescan.compare(SAMPLE, path),
    "_timescale": lambda path: wavescan._timescale(path),
}


def message(code):
    """Returns the message a file error with the code has always had."""
    return f"I/O error: {os.strerror(code)} (os error {code})"


@pytest.mark.parametrize("name", KINDS)
def test_each_class_is_runtime_error_and_its_os_error(name):
    cls = getattr(wavescan, name)
    builtin, _ = KINDS[name]
    assert cls.__mro__[1:3] == (RuntimeError, builtin)
    assert cls.__module__ == "wavescan"
    assert cls.__qualname__ == name
    assert name not in wavescan.__all__


BAD_PATHS = {
    "FileNotFoundError": lambda tmp_path: tmp_path / "missing.vcd",
    "IsADirectoryError": lambda tmp_path: tmp_path,
    "NotADirectoryError": lambda tmp_path: Path(SAMPLE) / "inside.vcd",
}


@pytest.mark.parametrize("form", [str, os.fsencode, Path])
@pytest.mark.parametrize("kind", BAD_PATHS)
@pytest.mark.parametrize("call", CALLS)
def test_a_file_that_cannot_be_opened(tmp_path, call, kind, form):
    builtin, code = KINDS[kind]
    given = form(str(BAD_PATHS[kind](tmp_path)))
    with pytest.raises(builtin) as caught:
        CALLS[call](given)
    error = caught.value
    assert type(error) is getattr(wavescan, kind)
    assert isinstance(error, RuntimeError)
    assert str(error) == message(code)
    assert error.args == (message(code),)
    assert error.errno == code
    assert error.strerror == os.strerror(code)
    assert error.filename is given


def test_existing_except_runtime_error_still_catches(tmp_path):
    try:
        wavescan.metadata(str(tmp_path / "missing.vcd"))
    except RuntimeError as error:
        assert str(error) == message(errno.ENOENT)
    else:
        pytest.fail("no error")


def test_compare_names_the_file_that_is_missing(tmp_path):
    missing1 = tmp_path / "one.vcd"
    missing2 = str(tmp_path / "two.vcd")
    with pytest.raises(FileNotFoundError) as caught:
        wavescan.compare(missing1, missing2)
    assert caught.value.filename is missing1  # the first one is told
    with pytest.raises(FileNotFoundError) as caught:
        wavescan.compare(SAMPLE, missing2)
    assert caught.value.filename is missing2


def test_pickling_keeps_class_message_errno_and_filename(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        wavescan.metadata(tmp_path / "missing.vcd")
    error = caught.value
    error.note = "kept too"
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (copy.args, str(copy), copy.errno, copy.strerror, copy.filename, copy.note) == (
        error.args, str(error), error.errno, error.strerror, error.filename, "kept too",
    )


def test_permission_denied(tmp_path):
    locked = tmp_path / "locked.vcd"
    locked.write_text(Path(SAMPLE).read_text())
    locked.chmod(0)
    # Root reads whatever the mode says: the calls run in a child that
    # gives up root first when it has it.
    child = textwrap.dedent(
        """
        import json, os, sys
        import wavescan
        if os.geteuid() == 0:
            os.setgid(65534)
            os.setuid(65534)
        path = sys.argv[1]
        seen = []
        for call in (lambda: wavescan.metadata(path), lambda: wavescan.compare(path, path),
                     lambda: wavescan.extract(os.fsencode(path), [])):
            try:
                call()
                seen.append(None)
            except PermissionError as error:
                seen.append([type(error).__name__, isinstance(error, RuntimeError), str(error),
                             error.errno, os.fsdecode(error.filename)])
        print(json.dumps(seen))
        """
    )
    result = subprocess.run([sys.executable, "-c", child, str(locked)], capture_output=True, text=True)
    if result.returncode != 0 and "Operation not permitted" in result.stderr:
        pytest.skip("cannot give up root here")
    assert result.returncode == 0, result.stderr
    expected = ["PermissionError", True, message(errno.EACCES), errno.EACCES, str(locked)]
    assert json.loads(result.stdout) == [expected, expected, expected]


@pytest.mark.parametrize(
    ("contents", "text"),
    [
        ("$scope module top $end\n$bogus $end\n$enddefinitions $end\n", "unexpected parse error: unknown command at line 2"),
        ("$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n", "missing $enddefinitions marker in VCD file"),
        ("$enddefinitions $end\n#0\n?\n", "I/O error: unexpected character at start of command at line 2"),
    ],
)
def test_other_failures_stay_plain_runtime_errors(make_vcd, contents, text):
    with pytest.raises(RuntimeError) as caught:
        wavescan.metadata(make_vcd(contents))
    assert type(caught.value) is RuntimeError
    assert str(caught.value) == text
