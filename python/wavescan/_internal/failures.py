"""Failures as the command line and the farm tell them: the file they
concern first, a line of the body also given as a line of the file, the
closest declared names for a name that is not declared, and a file that
holds no VCD at all said in words."""

from __future__ import annotations

import difflib
import os
import re
from collections.abc import Iterator, Sequence
from contextlib import contextmanager

import wavescan

# How far into a file without $enddefinitions a VCD command is looked for.
COMMAND_SEARCH_BYTES = 4096
# A header command, as a VCD file begins with one.
HEADER_COMMAND = re.compile(rb"\$(?:comment|date|version|timescale|timezero|scope|upscope|var|enddefinitions)\b")

NOT_FOUND = re.compile(r"^(signals? not found in VCD: )(.*)$", re.DOTALL)
MISSING_MARKER = "missing $enddefinitions marker in VCD file"

SUGGESTIONS = 3
# How alike (difflib's ratio) a name must read to another to be suggested for it.
ALIKE = 0.8


def file_of(error: BaseException) -> str | None:
    """Returns the path of the file an error concerns, when it names one."""
    filename = getattr(error, "filename", None)
    if filename is None:
        return None
    return os.fsdecode(filename) if isinstance(filename, (str, bytes, os.PathLike)) else str(filename)


def attach(error: BaseException, paths: Sequence[str]) -> None:
    """Makes a module error name the file it concerns when it names none
    and only one file was read. The module's errors name their file
    themselves (compare's, which of its two), so nothing is read again."""
    if not isinstance(error, RuntimeError) or file_of(error) is not None or len(paths) != 1:
        return
    # The module's errors are plain RuntimeErrors: their attributes are free.
    setattr(error, "filename", paths[0])


@contextmanager
def about(*paths: str) -> Iterator[None]:
    """Makes a module error raised inside name the file it concerns, as attach does."""
    try:
        yield
    except RuntimeError as error:
        attach(error, paths)
        raise


def leaf(name: str) -> str:
    """Returns the last part of a full name, without its index, in lower case."""
    return name.rsplit(".", 1)[-1].split("[", 1)[0].lower()


def closest_names(name: str, declared: Sequence[str]) -> list[str]:
    """Returns at most three declared names close to name, closest first:
    those that only add an index to it or differ from it in case, those of
    the same last part in another scope, then those that read almost alike."""
    lower = name.lower()
    same = [d for d in declared if d.lower() == lower or d.lower().startswith(lower + "[")]
    moved = [d for d in declared if leaf(d) == leaf(name)]
    alike = difflib.get_close_matches(name, declared, n=SUGGESTIONS, cutoff=ALIKE)
    return list(dict.fromkeys([*same, *moved, *alike]))[:SUGGESTIONS]


def did_you_mean(name: str, declared: Sequence[str]) -> str:
    """Returns name with the closest declared names as a hint, or name alone when none is close."""
    close = closest_names(name, declared)
    return f"{name} (did you mean {' or '.join(close)}?)" if close else name


def not_vcd(path: str) -> str | None:
    """Returns why a file without $enddefinitions is no VCD at all, or None
    when it begins as a VCD file does."""
    try:
        with open(path, "rb") as file:
            head = file.read(COMMAND_SEARCH_BYTES)
    except OSError:
        return None
    if not head:
        return "not a VCD file: the file is empty"
    if HEADER_COMMAND.search(head):
        return None
    return f"not a VCD file: no $ command in the first {len(head)} bytes"


def lines_of(error: BaseException) -> tuple[int | None, int | None]:
    """Returns the line of the body and of the file a module error's
    message names (the module sets file_line, and body_line on an error of
    the body), each None when it names none."""
    body_line, file_line = getattr(error, "body_line", None), getattr(error, "file_line", None)
    return (
        body_line if isinstance(body_line, int) else None,
        file_line if isinstance(file_line, int) else None,
    )


def explain(error: BaseException, path: str) -> str:
    """Returns a module error's message about path, told where it happened:
    a body's line also as the file's line, a header's line as the file's,
    the closest declared names to each name not found, a file with no VCD
    in it said so."""
    message = str(error) or type(error).__name__
    if message == MISSING_MARKER:
        return not_vcd(path) or message
    body_line, file_line = lines_of(error)
    if file_line is not None:
        # The message ends with the line it names ("... at line <n>").
        if body_line is not None:
            return f"{message} of the body, line {file_line} of the file"
        return f"{message} of the file"
    missing = NOT_FOUND.match(message)
    if missing is not None:
        try:
            declared = wavescan.list_signals(path)
        except (OSError, RuntimeError):
            return message
        names = missing.group(2).split(", ")
        return missing.group(1) + ", ".join(did_you_mean(name, declared) for name in names)
    return message


def describe(error: BaseException) -> str:
    """Returns the message of a failure for people, naming the file it concerns."""
    if isinstance(error, MemoryError):
        return "out of memory"
    text = str(error) or type(error).__name__
    path = file_of(error)
    if path is None:
        return text
    if isinstance(error, RuntimeError) and not isinstance(error, OSError):
        text = explain(error, path)
    return f"{path}: {text}"
