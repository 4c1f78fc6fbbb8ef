"""Types of wavescan, a native module answering questions about VCD waveform files.

The TypedDict classes below describe the result dicts; they exist for type
checkers only (import them under ``typing.TYPE_CHECKING``).
"""

import builtins
import os
from collections.abc import Iterator, Sequence
from typing import Final, Literal, SupportsIndex, TypeAlias, TypedDict, final

# Type checkers know typing_extensions whatever the Python version; NotRequired came to typing in 3.11.
from typing_extensions import NotRequired

__all__ = ["list_signals", "metadata", "extract", "toggles", "find", "compare", "signal_info", "extract_table", "sample"]

__version__: Final[str]

# A path as open() takes it.
_Path: TypeAlias = str | bytes | os.PathLike[str] | os.PathLike[bytes]

class SignalInfo(TypedDict):
    """What signal_info() gives for one declared signal."""

    name: str
    scope: str
    reference: str
    index: str | None
    type: str
    width: int
    aliases: list[str]

class Metadata(TypedDict):
    """What metadata() returns."""

    signal_count: int
    start_time: int
    end_time: int
    timescale: str | None

class Change(TypedDict):
    """One row of extract()."""

    signal: str
    time: int
    value: str
    initial: NotRequired[bool]  # with initial=True only: a value held at start

class FindResult(TypedDict):
    """What find() returns; time and value are None when nothing was found."""

    found: bool
    signal: str
    time: int | None
    value: str | None

class Mismatch(TypedDict):
    """One time at which compare() found the two files disagreeing on a signal."""

    signal: str
    time: int
    value1: str
    value2: str
    is_unknown: bool

class Comparison(TypedDict):
    """What compare() returns."""

    passed: bool
    file1: str
    file2: str
    common_signals: list[str]
    signals_only_in_file1: list[str]
    signals_only_in_file2: list[str]
    total_mismatches: int
    signals_with_mismatches: int
    mismatches: list[Mismatch]

@final
class Table:
    """A table of a VCD file, read through the Arrow PyCapsule interface
    (pyarrow.table(t), polars.DataFrame(t), duckdb); each stream scans the
    dump afresh, its record batches coming while the scan goes on."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """Return a PyCapsule holding an ArrowArrayStream of the table's record batches."""

class FileNotFoundError(RuntimeError, builtins.FileNotFoundError):
    """A VCD file does not exist. Both RuntimeError and FileNotFoundError."""

class PermissionError(RuntimeError, builtins.PermissionError):
    """A VCD file may not be read. Both RuntimeError and PermissionError."""

class IsADirectoryError(RuntimeError, builtins.IsADirectoryError):
    """A VCD path names a directory. Both RuntimeError and IsADirectoryError."""

class NotADirectoryError(RuntimeError, builtins.NotADirectoryError):
    """A VCD path goes through a file as if it were a directory. Both RuntimeError and NotADirectoryError."""

def list_signals(path: _Path, filter: str | None = None) -> list[str]:
    """List signal names declared in a VCD file."""

def signal_info(path: _Path, filter: str | None = None) -> list[SignalInfo]:
    """Describe each signal declared in a VCD file, from its header alone."""

def metadata(path: _Path) -> Metadata:
    """Return metadata for a VCD file."""

def extract(
    path: _Path,
    signals: Sequence[str],
    start: SupportsIndex | None = None,
    end: SupportsIndex | None = None,
    *,
    initial: bool = False,
) -> list[Change]:
    """Extract time/value pairs for a list of signals."""

def extract_table(
    path: _Path,
    signals: Sequence[str],
    start: SupportsIndex | None = None,
    end: SupportsIndex | None = None,
    *,
    initial: bool = False,
) -> Table:
    """Extract's rows as a table: signal, time, value, value_uint, value_real."""

def sample(
    path: _Path,
    signals: Sequence[str],
    clock: str,
    *,
    edge: Literal["rising", "falling", "both"] = "rising",
    start: SupportsIndex | None = None,
    end: SupportsIndex | None = None,
    at_step_end: bool = False,
) -> Table:
    """One row per edge of a clock: time, then each signal's value text."""

def toggles(
    path: _Path, signals: Sequence[str], start: SupportsIndex | None = None, end: SupportsIndex | None = None
) -> dict[str, int]:
    """Count value transitions (toggles) for a list of signals."""

def find(
    path: _Path,
    signal: str,
    value: str,
    occurrence: SupportsIndex = 1,
    start: SupportsIndex | None = None,
    end: SupportsIndex | None = None,
) -> FindResult:
    """Find the Nth occurrence of a signal reaching a target value."""

def compare(
    file1: _Path,
    file2: _Path,
    *,
    max_mismatches: SupportsIndex | None = None,
    signals: Sequence[str] | None = None,
    ignore_unknown: bool = False,
    start: SupportsIndex | None = None,
    end: SupportsIndex | None = None,
) -> Comparison:
    """Compare two VCD files and report signal mismatches."""

class _ComparisonWithEnds(Comparison):
    end_time1: int | None
    end_time2: int | None
    timescale1: str | None
    timescale2: str | None

def _compare(
    file1: _Path,
    file2: _Path,
    *,
    max_mismatches: SupportsIndex | None = None,
    signals: Sequence[str] | None = None,
    ignore_unknown: bool = False,
    start: SupportsIndex | None = None,
    end: SupportsIndex | None = None,
) -> _ComparisonWithEnds:
    """compare, with the last time of each dump (None past the window's end) and each header's timescale."""

def _timescale(path: _Path) -> str | None:
    """Return the timescale a VCD file's header declares, or None; reads the header only."""

def _compression(path: _Path) -> str | None:
    """Return the compression a dump is stored with, or None for a plain file; reads its first bytes only."""

def _extract_batches(
    path: _Path,
    signals: Sequence[str],
    start: SupportsIndex | None = None,
    end: SupportsIndex | None = None,
) -> Iterator[tuple[list[str], list[int], list[int], list[str]]]:
    """Extract's rows a batch at a time: (names, indices into them, times, values)."""
