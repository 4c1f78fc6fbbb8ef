"""How results are written: aligned text for people, JSON and CSV for programs."""

from __future__ import annotations

import csv
import io
import json
import re
from collections.abc import Callable, Iterable, Sequence
from json.encoder import encode_basestring_ascii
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


# Rows streamed in batches, as wavescan._extract_batches gives them: the
# dictionary of signal names, and each row's name index, time and value.
Batch = tuple[Sequence[str], Sequence[int], Sequence[int], Sequence[str]]
# How many rows the text output reads ahead to learn its column widths.
TEXT_LOOKAHEAD_ROWS = 65536
ROW_HEADER = ("signal", "time", "value")
# A character the csv module quotes a field for (delimiter, quote, line ends).
CSV_SPECIAL = re.compile('[,"\r\n]')
# A character json.dumps escapes in a text (ensure_ascii): all but printable ASCII, and " and \\.
JSON_SPECIAL = re.compile(r'[^\x20\x21\x23-\x5b\x5d-\x7e]')


def batch_in_radix(batch: Batch, value: Callable[[str, str], str] | None) -> list[str] | Sequence[str]:
    """Returns a batch's values through value (a ValueWriter), or as they are without one."""
    names, indices, _, values = batch
    if value is None:
        return values
    return [value(names[i], v) for i, v in zip(indices, values)]


def write_csv_rows(out: TextIO, batches: Iterable[Batch], value: Callable[[str, str], str] | None = None) -> None:
    """Writes the header and each batch's rows as CSV, as write_csv does, batch by batch."""
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(ROW_HEADER)
    # Each name with its comma, or none when a name must be quoted.
    plain = PerNames(lambda names: [] if CSV_SPECIAL.search("".join(names)) else [n + "," for n in names])
    for batch in batches:
        names, indices, times, _ = batch
        values = batch_in_radix(batch, value)
        prefixes = plain(names)
        if prefixes and CSV_SPECIAL.search("".join(values)) is None:
            # Nothing to quote: the lines the csv module writes, joined at once.
            out.write("".join([f"{prefixes[i]}{t},{v}\n" for i, t, v in zip(indices, times, values)]))
        else:
            buffer = io.StringIO()
            csv.writer(buffer, lineterminator="\n").writerows(zip([names[i] for i in indices], times, values))
            out.write(buffer.getvalue())


class PerNames:
    """What a writer makes of a batch's names (a list of padded or quoted
    names), made again only when a batch brings another list of names."""

    def __init__(self, make: Callable[[Sequence[str]], list[str]]) -> None:
        self.make = make
        self.names: Sequence[str] | None = None
        self.made: list[str] = []

    def __call__(self, names: Sequence[str]) -> list[str]:
        if names is not self.names:
            self.names, self.made = names, self.make(names)
        return self.made


def quote_names(names: Sequence[str]) -> list[str]:
    return [encode_basestring_ascii(n) for n in names]


def json_objects(batch: Batch, quoted_names: Callable[[Sequence[str]], list[str]] = quote_names) -> list[str]:
    """Returns each row of a batch as json.dumps writes its dict."""
    names, indices, times, values = batch
    quoted = quoted_names(names)
    if JSON_SPECIAL.search("".join(values)) is None:
        # No text that json escapes: each value is written between quotes as it is.
        return [f'{{"signal": {quoted[i]}, "time": {t}, "value": "{v}"}}' for i, t, v in zip(indices, times, values)]
    return [
        f'{{"signal": {quoted[i]}, "time": {t}, "value": {encode_basestring_ascii(v)}}}'
        for i, t, v in zip(indices, times, values)
    ]


def write_json_rows(out: TextIO, batches: Iterable[Batch]) -> None:
    """Writes the rows as one JSON array on one line, as write_json writes a list of dicts."""
    out.write("[")
    separator = ""
    quoted = PerNames(quote_names)
    for batch in batches:
        if batch[1]:
            out.write(separator + ", ".join(json_objects(batch, quoted)))
            separator = ", "
    out.write("]\n")


def write_jsonl_rows(out: TextIO, batches: Iterable[Batch]) -> None:
    """Writes each row as one JSON object on a line of its own."""
    quoted = PerNames(quote_names)
    for batch in batches:
        if batch[1]:
            out.write("\n".join(json_objects(batch, quoted)) + "\n")


def write_text_rows(
    out: TextIO,
    batches: Iterable[Batch],
    value: Callable[[str, str], str] | None = None,
    end: int | None = None,
) -> None:
    """Writes the rows in aligned columns as write_table does. The widths are
    learnt from the first TEXT_LOOKAHEAD_ROWS rows: when there are no more,
    the bytes are write_table's. Otherwise the name column is as wide as the
    longest name asked for and the time column as the window's end (end) or
    else the latest time read ahead; a later, longer time widens its row."""
    iterator = iter(batches)
    ahead: list[Batch] = []
    count = 0
    more = True
    while count < TEXT_LOOKAHEAD_ROWS:
        batch = next(iterator, None)
        if batch is None:
            more = False
            break
        ahead.append(batch)
        count += len(batch[1])
    name_width, time_width = len(ROW_HEADER[0]), len(ROW_HEADER[1])
    for names, indices, times, _ in ahead:
        if indices:
            name_width = max(name_width, *(len(names[i]) for i in set(indices)))
            time_width = max(time_width, len(str(max(times))))
    if more:
        name_width = max([name_width, *(len(n) for n in ahead[-1][0])])
        if end is not None:
            time_width = max(time_width, len(str(end)))
    out.write(f"{ROW_HEADER[0]:<{name_width}}  {ROW_HEADER[1]:>{time_width}}  {ROW_HEADER[2]}\n")

    padded_names = PerNames(lambda names: [n.ljust(name_width) + "  " for n in names])

    def write(batch: Batch) -> None:
        names, indices, times, _ = batch
        if not indices:
            return
        padded = padded_names(names)
        values = batch_in_radix(batch, value)
        if len(str(times[0])) >= time_width:
            # Times do not fall within a batch: none of its times is padded.
            out.write("".join([f"{padded[i]}{t}  {v}\n" for i, t, v in zip(indices, times, values)]))
        else:
            out.write("".join([f"{padded[i]}{t:>{time_width}}  {v}\n" for i, t, v in zip(indices, times, values)]))

    for batch in ahead:
        write(batch)
    del ahead
    for batch in iterator:
        write(batch)
