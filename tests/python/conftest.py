"""Fixtures shared by the Python tests of wavescan."""

import itertools
import struct
from pathlib import Path

import pytest


def _as_bytes(part):
    return part if isinstance(part, bytes) else part.encode("utf-8")


@pytest.fixture
def make_vcd(tmp_path):
    """Returns a writer make_vcd(header, body="", name=None) that stores the
    header followed by the body, byte for byte (str parts are encoded as UTF-8,
    line ends are not translated), in a new file under tmp_path and returns the
    file's path as a str."""
    numbers = itertools.count()

    def write(header, body="", name=None):
        if name is None:
            name = f"dump{next(numbers)}.vcd"
        path = tmp_path / name
        path.write_bytes(_as_bytes(header) + _as_bytes(body))
        return str(path)

    return write


SAMPLE = Path(__file__).parents[2] / "examples" / "sample.vcd"

# The trees of farm_trees: the relative paths of pairs whose dumps are equal
# copies of the sample, and what the farm makes of the others.
FARM_EQUAL = [f"a/run{i:02d}.vcd" for i in range(10)] + [f"b/c/run{i:02d}.vcd" for i in range(10, 17)]
FARM_DIFFERING = "diff.vcd"  # top.count[7:0] is 6 instead of 2 at time 25
FARM_GOLDEN_ONLY = "gone.vcd"
FARM_NEW_ONLY = "extra.vcd"
FARM_BROKEN = "broken.vcd"  # the new dump does not parse at line 34 of its body
FARM_TRUNCATED = "cut.vcd"  # the new dump ends at 45, before the change of top.clk at 50
FARM_RENAMED = "renamed.vcd"  # the new dump's signals are all under another name: nothing compared
FARM_FEWER = "b/fewer.vcd"  # the new dump lacks top.uart.busy: a pass with a warning
FARM_SUMMARY = {"pairs": 24, "passed": 17, "passed_with_warnings": 1, "failed": 3, "errored": 1, "missing": 2}


@pytest.fixture
def farm_trees(tmp_path):
    """Returns (golden_dir, new_dir) as str: two trees of copies of the sample
    dump, laid out as FARM_* says, with a file that is no dump in each."""
    text = SAMPLE.read_text()
    golden, new = tmp_path / "golden", tmp_path / "new"
    both = [*FARM_EQUAL, FARM_DIFFERING, FARM_BROKEN, FARM_TRUNCATED, FARM_RENAMED, FARM_FEWER]
    files = {golden / name: text for name in [*both, FARM_GOLDEN_ONLY]}
    files |= {new / name: text for name in FARM_EQUAL}
    files[new / FARM_DIFFERING] = text.replace("b00000010 #", "b00000110 #")
    files[new / FARM_NEW_ONLY] = text
    files[new / FARM_BROKEN] = text.replace("b00000011 #", "b0000001q #")
    files[new / FARM_TRUNCATED] = text[: text.index("#50")]
    files[new / FARM_RENAMED] = text.replace("module top", "module chip")
    files[new / FARM_FEWER] = text.replace("$var wire 1 ' busy $end\n", "")
    files[golden / "notes.txt"] = files[new / "a" / "notes.txt"] = "not a dump"
    for path, content in files.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(content)
    return str(golden), str(new)


def png_size(path):
    """Returns the width and height, in pixels, that a PNG file's header gives."""
    with open(path, "rb") as file:
        head = file.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])
