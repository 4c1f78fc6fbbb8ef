"""Reads the batches of a table through the Arrow C stream interface, with
ctypes only: the command line streams extract_table's rows without pyarrow.

A batch is read in bulk into lists (names, times, values), then released."""

from __future__ import annotations

import ctypes
import errno
from collections.abc import Generator
from typing import Any, Literal


class ArrowSchema(ctypes.Structure):
    format: bytes | None
    name: bytes | None
    metadata: bytes | None
    flags: int
    n_children: int
    children: Any
    dictionary: Any
    release: Any
    private_data: int | None


ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))),
    ("private_data", ctypes.c_void_p),
]


class ArrowArray(ctypes.Structure):
    length: int
    null_count: int
    offset: int
    n_buffers: int
    n_children: int
    buffers: Any
    children: Any
    dictionary: Any
    release: Any
    private_data: int | None


ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))),
    ("private_data", ctypes.c_void_p),
]


class ArrowArrayStream(ctypes.Structure):
    get_schema: Any
    get_next: Any
    get_last_error: Any
    release: Any
    private_data: int | None


ArrowArrayStream._fields_ = [
    ("get_schema", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema))),
    ("get_next", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray))),
    ("get_last_error", ctypes.CFUNCTYPE(ctypes.c_char_p, ctypes.POINTER(ArrowArrayStream))),
    ("release", ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))),
    ("private_data", ctypes.c_void_p),
]

CAPSULE_NAME = b"arrow_array_stream"

_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

# The columns read, by name, and the Arrow formats they must have.
COLUMNS = {"signal": b"i", "time": b"L", "value": b"u"}


class StreamError(RuntimeError):
    """A stream's get_next or get_schema failed; the message is the stream's own."""


def _failure(stream: ArrowArrayStream, status: int) -> BaseException:
    message = stream.get_last_error(ctypes.byref(stream))
    text = message.decode("utf-8", "replace") if message else f"reading the table failed ({errno.errorcode.get(status, status)})"
    if status == errno.EINTR and text.endswith("KeyboardInterrupt"):
        return KeyboardInterrupt()
    return StreamError(text)


def _valid(array: ArrowArray) -> list[bool] | None:
    """Returns each element's validity, or None when the array holds no null."""
    if array.null_count == 0 or not array.buffers[0]:
        return None
    start, length = array.offset, array.length
    first = start // 8
    bitmap = ctypes.string_at(array.buffers[0] + first, (start + length + 7) // 8 - first)
    shift = start - first * 8
    return [bool(bitmap[(i + shift) >> 3] >> ((i + shift) & 7) & 1) for i in range(length)]


def _numbers(array: ArrowArray, code: Literal["i", "Q"], size: int) -> list[int]:
    """Returns a fixed-width column's numbers (the data buffer is the second)."""
    if array.length == 0:
        return []
    data = ctypes.string_at(array.buffers[1] + array.offset * size, array.length * size)
    return memoryview(data).cast(code).tolist()


def _texts(array: ArrowArray) -> list[str]:
    """Returns a utf8 column's texts, sliced from one decoded block."""
    length = array.length
    if length == 0:
        return []
    ends = memoryview(ctypes.string_at(array.buffers[1] + array.offset * 4, (length + 1) * 4)).cast("i").tolist()
    first = ends[0]
    data = ctypes.string_at(array.buffers[2] + first, ends[-1] - first) if ends[-1] > first else b""
    if first:
        ends = [e - first for e in ends]
    if data.isascii():
        block = data.decode("ascii")
        if len(block) == length:  # each text one character long, as a scalar's
            texts = list(block)
        else:
            texts = [block[a:b] for a, b in zip(ends, ends[1:])]
    else:
        texts = [data[a:b].decode("utf-8") for a, b in zip(ends, ends[1:])]
    valid = _valid(array)
    if valid is not None:
        texts = [t if v else None for t, v in zip(texts, valid)]  # type: ignore[misc]
    return texts


class _Seen:
    """The bytes and texts of the last dictionary read."""

    def __init__(self) -> None:
        self.raw = b""
        self.texts: list[str] = []


def _dictionary_texts(array: ArrowArray, seen: _Seen) -> list[str]:
    """Returns a dictionary's texts: the list read for the batch before when
    its bytes are the same (every batch carries the names asked for), so that
    writers may keep what they made of it."""
    if array.null_count == 0 and array.offset == 0 and array.length > 0:
        ends = ctypes.string_at(array.buffers[1], (array.length + 1) * 4)
        last = memoryview(ends).cast("i")[-1]
        raw = ends + ctypes.string_at(array.buffers[2], last)
        if seen.texts and seen.raw == raw:
            return seen.texts
        seen.raw, seen.texts = raw, _texts(array)
        return seen.texts
    return _texts(array)


def _column_positions(schema: ArrowSchema) -> dict[str, int]:
    positions = {}
    for i in range(schema.n_children):
        child = schema.children[i].contents
        name = child.name.decode()
        if name in COLUMNS:
            if child.format != COLUMNS[name]:
                raise StreamError(f"column {name} has Arrow format {child.format!r}, not {COLUMNS[name]!r}")
            if name == "signal" and (not child.dictionary or child.dictionary.contents.format != b"u"):
                raise StreamError("column signal is not a dictionary of utf8 texts")
            positions[name] = i
    missing = set(COLUMNS) - set(positions)
    if missing:
        raise StreamError(f"the table lacks the columns {', '.join(sorted(missing))}")
    return positions


Batch = tuple[list[str], list[int], list[int], list[str]]


def change_batches(table: Any) -> Generator[Batch, None, None]:
    """Yields each batch of an extract_table table as (names, indices, times,
    values): the dictionary of signal names, and for each row the index of
    its name, its time and its value text. The stream is released when the
    iteration ends, fails or is closed; each batch once it is read."""
    capsule = table.__arrow_c_stream__()
    address = _get_pointer(capsule, CAPSULE_NAME)
    if not address:
        raise StreamError("the table gave no Arrow stream")
    stream = ArrowArrayStream.from_address(address)
    try:
        schema = ArrowSchema()
        status = stream.get_schema(ctypes.byref(stream), ctypes.byref(schema))
        if status != 0:
            raise _failure(stream, status)
        try:
            positions = _column_positions(schema)
        finally:
            if schema.release:
                schema.release(ctypes.byref(schema))
        names_seen = _Seen()
        while True:
            array = ArrowArray()
            status = stream.get_next(ctypes.byref(stream), ctypes.byref(array))
            if status != 0:
                raise _failure(stream, status)
            if not array.release:
                return  # the end of the stream
            try:
                batch = _read_batch(array, positions, names_seen)
            finally:
                array.release(ctypes.byref(array))
            yield batch
    finally:
        if stream.release:
            stream.release(ctypes.byref(stream))
        del stream, capsule


def _read_batch(array: ArrowArray, positions: dict[str, int], names_seen: _Seen) -> Batch:
    signal = array.children[positions["signal"]].contents
    time = array.children[positions["time"]].contents
    value = array.children[positions["value"]].contents
    if array.offset:
        raise StreamError("a batch with an offset of its own is not read")
    names = _dictionary_texts(signal.dictionary.contents, names_seen)
    indices = _numbers(signal, "i", 4)
    times = _numbers(time, "Q", 8)
    values = _texts(value)
    return names, indices, times, values
