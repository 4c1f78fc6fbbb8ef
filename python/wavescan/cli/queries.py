"""The six subcommands, one for each function of wavescan."""

from __future__ import annotations

import argparse
from typing import TextIO

import wavescan
from wavescan.cli.command import (
    NEGATIVE,
    SUCCESS,
    Command,
    Console,
    UsageError,
    add_compare_options,
    add_json,
    add_plots,
    add_radix,
    add_signals,
    add_window,
    check_radix_not_json,
    positive_number,
)
from wavescan.cli.output import (
    write_csv_rows,
    write_json_rows,
    write_jsonl_rows,
    write_text_rows,
    text_or_none,
    write_fields,
    write_json,
    write_lines,
    write_table,
    yes_no,
)
from wavescan._internal.ends import compare_with_ends
from wavescan._internal.failures import about
from wavescan._internal.mismatches import failing_signals, first_mismatches
from wavescan._internal.radix import ValueWriter
from wavescan._internal.verdict import Verdict, end_text, judge, name_list


def add_path(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("path", metavar="PATH", help="the VCD file")


def signals_arguments(parser: argparse.ArgumentParser) -> None:
    add_path(parser)
    parser.add_argument("--filter", metavar="TEXT", help="only the names that contain TEXT (case-sensitive)")
    add_json(parser)


def run_signals(args: argparse.Namespace, console: Console) -> int:
    with about(args.path):
        names = wavescan.list_signals(args.path, filter=args.filter)
    if args.json:
        write_json(console.out, names)
    else:
        write_lines(console.out, names)
    return SUCCESS


def meta_arguments(parser: argparse.ArgumentParser) -> None:
    add_path(parser)
    add_json(parser)


def run_meta(args: argparse.Namespace, console: Console) -> int:
    with about(args.path):
        meta: dict[str, object] = dict(wavescan.metadata(args.path))
        compression = wavescan._compression(args.path)
    if compression is not None:
        meta["compression"] = compression
    if args.json:
        write_json(console.out, meta)
    else:
        write_fields(console.out, [(key, text_or_none(value)) for key, value in meta.items()])
    return SUCCESS


def extract_arguments(parser: argparse.ArgumentParser) -> None:
    add_path(parser)
    add_signals(parser, required=True, help="full names of the signals whose changes to print")
    add_window(parser)
    formats = parser.add_mutually_exclusive_group()
    formats.add_argument("--json", action="store_true", help="print the rows as one JSON array, for programs")
    formats.add_argument(
        "--jsonl", action="store_true", help="print each row as a JSON object on a line of its own, for programs"
    )
    formats.add_argument("--csv", action="store_true", help="print the rows as CSV: signal,time,value")
    add_radix(parser)


def run_extract(args: argparse.Namespace, console: Console) -> int:
    """Writes the rows batch by batch as the scan gives them."""
    if args.jsonl and args.radix != "dec":
        raise UsageError("argument --radix: not allowed with argument --jsonl, which prints the function's rows")
    check_radix_not_json(args)
    with about(args.path):
        batches = wavescan._extract_batches(args.path, args.signals, start=args.start, end=args.end)
        value = ValueWriter(args.path, args.radix) if args.radix != "dec" else None
        if args.json:
            write_json_rows(console.out, batches)
        elif args.jsonl:
            write_jsonl_rows(console.out, batches)
        elif args.csv:
            write_csv_rows(console.out, batches, value)
        else:
            write_text_rows(console.out, batches, value, end=args.end)
    return SUCCESS


def toggles_arguments(parser: argparse.ArgumentParser) -> None:
    add_path(parser)
    add_signals(parser, required=True, help="full names of the signals whose changes to count")
    add_window(parser)
    add_json(parser)


def run_toggles(args: argparse.Namespace, console: Console) -> int:
    with about(args.path):
        counts = wavescan.toggles(args.path, args.signals, start=args.start, end=args.end)
    if args.json:
        write_json(console.out, counts)
    else:
        write_table(console.out, ["signal", "toggles"], [(name, str(n)) for name, n in counts.items()], numeric=[1])
    return SUCCESS


def find_arguments(parser: argparse.ArgumentParser) -> None:
    add_path(parser)
    parser.add_argument("signal", metavar="SIGNAL", help="the full name of the signal")
    parser.add_argument("value", metavar="VALUE", help='the value: decimal, 0x hexadecimal, or text such as "x" or "idle"')
    parser.add_argument(
        "--occurrence", type=positive_number, default=1, metavar="N", help="find the N-th match (default 1)"
    )
    add_window(parser)
    add_radix(parser)
    add_json(parser)


def run_find(args: argparse.Namespace, console: Console) -> int:
    check_radix_not_json(args)
    with about(args.path):
        found = wavescan.find(args.path, args.signal, args.value, args.occurrence, start=args.start, end=args.end)
    if args.json:
        write_json(console.out, found)
    else:
        value = found["value"]
        if value is not None:
            value = ValueWriter(args.path, args.radix)(found["signal"], value)
        write_fields(
            console.out,
            [
                ("found", yes_no(found["found"])),
                ("signal", found["signal"]),
                ("time", text_or_none(found["time"])),
                ("value", text_or_none(value)),
            ],
        )
    return SUCCESS if found["found"] else NEGATIVE


def compare_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("file1", metavar="FILE1", help="the first VCD file")
    parser.add_argument("file2", metavar="FILE2", help="the second VCD file")
    add_compare_options(parser)
    add_radix(parser)
    add_plots(parser)
    add_json(parser)


def capped_signals(report: wavescan.Comparison, max_mismatches: int | None) -> list[str]:
    """Returns the signals whose mismatches reached --max-mismatches, earliest first."""
    if max_mismatches is None:
        return []
    # compare records one mismatch a signal at least.
    cap = max(max_mismatches, 1)
    return [s.signal for s in failing_signals(report["mismatches"]) if s.mismatches >= cap]


def run_compare(args: argparse.Namespace, console: Console) -> int:
    check_radix_not_json(args)
    with about(args.file1, args.file2):
        report, ends, timescales = compare_with_ends(
            args.file1,
            args.file2,
            max_mismatches=args.max_mismatches,
            signals=args.signals,
            ignore_unknown=args.ignore_unknown,
            start=args.start,
            end=args.end,
        )
    verdict = judge(
        report,
        signals=args.signals,
        ends=ends,
        labels=(args.file1, args.file2),
        strict=args.strict,
        timescales=timescales,
    )
    for warning in verdict.warnings:
        console.warn(warning)
    if args.json:
        write_json(console.out, report)
    else:
        write_comparison(console.out, report, verdict, args)
    if args.plots is not None and report["mismatches"]:
        from wavescan.plot import plot_comparison

        drawn = plot_comparison(report, args.plots, limit=args.max_plots, radix=args.radix, ends=ends)
        if not args.json:
            console.out.write("\n")
            write_table(console.out, ["signal", "picture"], drawn)
    return SUCCESS if verdict.passed else NEGATIVE


def write_comparison(out: TextIO, report: wavescan.Comparison, verdict: Verdict, args: argparse.Namespace) -> None:
    """Writes a comparison for people: the verdict and the figures, then the
    mismatches in time order, then each failing signal with its count."""
    fields = [("passed", verdict.word)]
    if verdict.reasons:
        fields.append(("reason", "; ".join(verdict.reasons)))
    fields += [
        ("file1", report["file1"]),
        ("file2", report["file2"]),
        ("end_time1", end_text(verdict.ends[0])),
        ("end_time2", end_text(verdict.ends[1])),
        ("common_signals", str(len(report["common_signals"]))),
        ("signals_only_in_file1", str(len(report["signals_only_in_file1"]))),
        ("signals_only_in_file2", str(len(report["signals_only_in_file2"]))),
        ("total_mismatches", str(report["total_mismatches"])),
        ("signals_with_mismatches", str(report["signals_with_mismatches"])),
    ]
    capped = capped_signals(report, args.max_mismatches)
    if capped:
        fields.append(
            (
                "capped",
                f"--max-mismatches {args.max_mismatches} reached by {name_list(capped)}: "
                "their further mismatches are neither listed nor counted",
            )
        )
    write_fields(out, fields)
    if not report["mismatches"]:
        return
    value1 = ValueWriter(args.file1, args.radix)
    value2 = ValueWriter(args.file2, args.radix)
    cells = [
        (m["signal"], str(m["time"]), value1(m["signal"], m["value1"]), value2(m["signal"], m["value2"]),
         yes_no(m["is_unknown"]))
        for m in first_mismatches(report["mismatches"], len(report["mismatches"]))
    ]
    out.write("\n")
    write_table(out, ["signal", "time", "value1", "value2", "is_unknown"], cells, numeric=[1])
    counts = [(s.signal, str(s.first_time), str(s.mismatches)) for s in failing_signals(report["mismatches"])]
    out.write("\n")
    write_table(out, ["signal", "first_time", "mismatches"], counts, numeric=[1, 2])


SIGNALS = Command(
    name="signals",
    summary="list the signals a dump declares",
    description="List the full names of the signals a VCD file declares, in declaration order.",
    example="wavescan signals dump.vcd --filter uart",
    add_arguments=signals_arguments,
    run=run_signals,
)

META = Command(
    name="meta",
    summary="show the signal count, the first and last time and the timescale",
    description="Show how many signals a VCD file declares, the time of its first and last event, and its "
    "timescale, and the compression of a compressed dump (gzip, zstd, xz or bzip2). Reads the whole file.",
    example="wavescan meta dump.vcd",
    add_arguments=meta_arguments,
    run=run_meta,
)

EXTRACT = Command(
    name="extract",
    summary="print every value change of some signals",
    description="Print every value change of the named signals inside the time window, in file order.",
    example="wavescan extract dump.vcd --signals top.clk top.count[7:0] --start 10 --end 30 --csv",
    add_arguments=extract_arguments,
    run=run_extract,
)

TOGGLES = Command(
    name="toggles",
    summary="count the value changes of some signals",
    description="Count how often each named signal changes its value inside the time window.",
    example="wavescan toggles dump.vcd --signals top.clk top.state",
    add_arguments=toggles_arguments,
    run=run_toggles,
)

FIND = Command(
    name="find",
    summary="find when a signal takes a value",
    description="Find the time at which a signal takes a value for the N-th time. Exits with status 1 "
    "when it never does.",
    example="wavescan find dump.vcd top.state idle --occurrence 2",
    add_arguments=find_arguments,
    run=run_find,
)

COMPARE = Command(
    name="compare",
    summary="compare two dumps signal by signal",
    description="Compare the signals two VCD files both declare and list every time at which their values "
    "differ, earliest first. Exits with status 1 when they differ or when no signal was compared at all. "
    "Shows where each file ends, and warns when a signal is declared by one file only, when the files end "
    "at different times (--strict fails the comparison for these two), when a name of --signals is not "
    "compared, and when the timescales differ. With --plots, draws the values of the signals that fail "
    "earliest around their first mismatch.",
    example="wavescan compare golden.vcd run.vcd --max-mismatches 10",
    add_arguments=compare_arguments,
    run=run_compare,
)

COMMANDS = (SIGNALS, META, EXTRACT, TOGGLES, FIND, COMPARE)
