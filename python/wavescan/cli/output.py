"""How results are written: aligned text for people, JSON and CSV for programs."""

from __future__ import annotations

import csv
import json
from collections.abc import Iterable, Sequence
from typing import TextIO


def write_json(out: TextIO, result: object) -> None:
    """Writes result as one JSON document on one line."""
    json.dump(result, out)
    out.write("\n")


def write_csv(out: TextIO, header: Sequence[str], rows: Iterable[Sequence[object]]) -> None:
    """Writes a header line and the rows as CSV with Unix line ends."""
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)


def write_lines(out: TextIO, lines: Iterable[str]) -> None:
    """Writes each text on a line of its own."""
    out.writelines(f"{line}\n" for line in lines)


def write_fields(out: TextIO, fields: Sequence[tuple[str, str]]) -> None:
    """Writes one name and value a line, the values aligned."""
    width = max((len(name) for name, _ in fields), default=0)
    write_lines(out, (f"{name:<{width}}  {value}" for name, value in fields))


def write_table(out: TextIO, header: Sequence[str], rows: Sequence[Sequence[str]], numeric: Iterable[int] = ()) -> None:
    """Writes a header line and the rows in aligned columns; the columns
    whose positions are in numeric are aligned to the right."""
    right = set(numeric)
    widths = [len(name) for name in header]
    for row in rows:
        for i, cell in enumerate(row):
            widths[i] = max(widths[i], len(cell))
    last = len(header) - 1

    def line(cells: Sequence[str]) -> str:
        parts = []
        for i, cell in enumerate(cells):
            if i in right:
                parts.append(cell.rjust(widths[i]))
            elif i < last:
                parts.append(cell.ljust(widths[i]))
            else:
                parts.append(cell)  # no blanks at the end of the line
        return "  ".join(parts)

    write_lines(out, (line(cells) for cells in [header, *rows]))


def yes_no(flag: bool) -> str:
    """Returns the word people read for a flag."""
    return "yes" if flag else "no"


def text_or_none(value: object) -> str:
    """Returns the text of value, or "none" for None."""
    return "none" if value is None else str(value)
