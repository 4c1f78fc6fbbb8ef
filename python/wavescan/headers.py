"""What the command line, the farm and the pictures read of a dump's header
themselves: how many lines the header takes, and each signal's kind and
width, which the module's answers do not carry."""

from __future__ import annotations

import bz2
import gzip
import importlib
import io
import lzma
import os
import re
import zlib
from dataclasses import dataclass
from typing import Literal, TypeAlias

import wavescan

MARKER = b"$enddefinitions"
# What reading a damaged or unreadable dump here may raise.
READ_ERRORS = (OSError, EOFError, RuntimeError, lzma.LZMAError, zlib.error)
READ_BYTES = 65536

# A union of one-value literals: mypy.stubtest finds no union at run time in a several-value Literal.
Kind: TypeAlias = Literal["logic"] | Literal["real"] | Literal["string"]

# Variable types whose changes are reals or strings rather than logic values.
VALUE_KINDS: dict[str, Kind] = {
    "real": "real",
    "realtime": "real",
    "shortreal": "real",
    "real_parameter": "real",
    "string": "string",
}

# Commands whose free text may hold anything, "$var" included.
FREE_TEXT = re.compile(rb"\$(?:comment|date|version)\b.*?\$end", re.DOTALL)
VAR = re.compile(rb"\$var\s+(\S+)\s+(\S+)")


@dataclass(frozen=True)
class Declaration:
    """How a signal is declared: what its values are, and its width in bits."""

    kind: Kind
    width: int


def line_end(data: bytes | bytearray, start: int) -> int | None:
    """Returns the end of the line going on at start: past its LF, or past a
    CR that no LF follows; None when the data ends first."""
    lf, cr = data.find(b"\n", start), data.find(b"\r", start)
    if cr != -1 and (lf == -1 or cr < lf):
        if cr + 1 == len(data):
            return None
        return cr + 2 if data[cr + 1 : cr + 2] == b"\n" else cr + 1
    return None if lf == -1 else lf + 1


def open_dump(path: str | os.PathLike[str]) -> io.BufferedIOBase:
    """Opens a dump for reading its decoded bytes: a compressed one (known,
    as the module knows it, by its first bytes) through Python's own
    decompressor. Raises OSError where this Python has none for its format
    (zstd before Python 3.14)."""
    compression = wavescan._compression(path)
    if compression is None:
        return open(path, "rb")
    if compression == "gzip":
        return gzip.open(path, "rb")
    if compression == "bzip2":
        return bz2.open(path, "rb")
    if compression == "xz":
        return lzma.open(path, "rb")
    try:
        zstd = importlib.import_module("compression.zstd")
    except ImportError:
        raise OSError(f"this Python cannot decode {compression}") from None
    opened: io.BufferedIOBase = zstd.open(path, "rb")
    return opened


def read_header(path: str | os.PathLike[str]) -> bytes | None:
    """Returns the decoded bytes of a dump up to and including the line that
    holds $enddefinitions, or None when no line does."""
    data = bytearray()
    searched = 0
    with open_dump(path) as file:
        while True:
            chunk = file.read(READ_BYTES)
            data += chunk
            # A marker split between two reads is found from a marker's length back.
            at = data.find(MARKER, max(searched - len(MARKER), 0))
            if at == -1:
                if not chunk:
                    return None
                searched = len(data)
                continue
            end = line_end(data, at + len(MARKER))
            if end is not None:
                return bytes(data[:end])
            if not chunk:
                return bytes(data)
            searched = at


def count_lines(data: bytes) -> int:
    """Returns how many line ends data holds: each LF, and each CR that no LF follows."""
    return data.count(b"\n") + data.count(b"\r") - data.count(b"\r\n")


def header_lines(path: str | os.PathLike[str]) -> int | None:
    """Returns how many lines a dump's header takes: line 1 of its body is
    the next line of the file. None when the header cannot be read."""
    try:
        header = read_header(path)
    except READ_ERRORS:
        return None
    return None if header is None else count_lines(header)


def declarations(path: str | os.PathLike[str]) -> dict[str, Declaration]:
    """Returns the declaration of each signal of a dump by full name; empty
    when the header cannot be read here as the module reads it."""
    try:
        header = read_header(path)
        names = wavescan.list_signals(path)
    except READ_ERRORS:
        return {}
    if header is None:
        return {}
    # list_signals gives one name per $var, in the order of the header.
    found = VAR.findall(FREE_TEXT.sub(b"", header))
    if len(found) != len(names):
        return {}
    result: dict[str, Declaration] = {}
    for name, (var_type, width) in zip(names, found):
        kind = VALUE_KINDS.get(var_type.decode("ascii", "replace"), "logic")
        result[name] = Declaration(kind, int(width) if width.isdigit() else 0)
    return result
