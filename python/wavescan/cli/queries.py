"""The six subcommands, one for each function of wavescan."""

from __future__ import annotations

import argparse

import wavescan
from wavescan.cli.command import (
    NEGATIVE,
    SUCCESS,
    Command,
    Console,
    add_compare_options,
    add_json,
    add_plots,
    add_signals,
    add_window,
    whole_number,
)
from wavescan.cli.output import (
    text_or_none,
    write_csv,
    write_fields,
    write_json,
    write_lines,
    write_table,
    yes_no,
)


def add_path(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("path", metavar="PATH", help="the VCD file")


def signals_arguments(parser: argparse.ArgumentParser) -> None:
    add_path(parser)
    parser.add_argument("--filter", metavar="TEXT", help="only the names that contain TEXT (case-sensitive)")
    add_json(parser)


def run_signals(args: argparse.Namespace, console: Console) -> int:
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
    meta = wavescan.metadata(args.path)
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
    formats.add_argument("--json", action="store_true", help="print the rows as JSON, for programs")
    formats.add_argument("--csv", action="store_true", help="print the rows as CSV: signal,time,value")


def run_extract(args: argparse.Namespace, console: Console) -> int:
    rows = wavescan.extract(args.path, args.signals, start=args.start, end=args.end)
    if args.json:
        write_json(console.out, rows)
    elif args.csv:
        write_csv(console.out, ["signal", "time", "value"], ((r["signal"], r["time"], r["value"]) for r in rows))
    else:
        cells = [(r["signal"], str(r["time"]), r["value"]) for r in rows]
        write_table(console.out, ["signal", "time", "value"], cells, numeric=[1])
    return SUCCESS


def toggles_arguments(parser: argparse.ArgumentParser) -> None:
    add_path(parser)
    add_signals(parser, required=True, help="full names of the signals whose changes to count")
    add_window(parser)
    add_json(parser)


def run_toggles(args: argparse.Namespace, console: Console) -> int:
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
        "--occurrence", type=whole_number, default=1, metavar="N", help="find the N-th match (default 1)"
    )
    add_window(parser)
    add_json(parser)


def run_find(args: argparse.Namespace, console: Console) -> int:
    found = wavescan.find(args.path, args.signal, args.value, args.occurrence, start=args.start, end=args.end)
    if args.json:
        write_json(console.out, found)
    else:
        write_fields(
            console.out,
            [
                ("found", yes_no(found["found"])),
                ("signal", found["signal"]),
                ("time", text_or_none(found["time"])),
                ("value", text_or_none(found["value"])),
            ],
        )
    return SUCCESS if found["found"] else NEGATIVE


def compare_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("file1", metavar="FILE1", help="the first VCD file")
    parser.add_argument("file2", metavar="FILE2", help="the second VCD file")
    add_compare_options(parser)
    add_plots(parser)
    add_json(parser)


def compare_warnings(args: argparse.Namespace, report: wavescan.Comparison) -> list[str]:
    """Returns what a comparison that passes may hide: names of --signals
    that are not compared, no signal compared at all, different timescales.
    The timescales are read from the two headers only."""
    warnings = []
    common = set(report["common_signals"])
    only1 = set(report["signals_only_in_file1"])
    only2 = set(report["signals_only_in_file2"])
    if args.signals:
        for name in dict.fromkeys(args.signals):
            if name in only1:
                warnings.append(f"{name} is not declared by {args.file2}: not compared")
            elif name in only2:
                warnings.append(f"{name} is not declared by {args.file1}: not compared")
            elif name not in common:
                warnings.append(f"{name} is declared by neither file: not compared")
        wanted = set(args.signals)
        compared = [name for name in report["common_signals"] if name in wanted]
    else:
        compared = report["common_signals"]
    if not compared:
        why = "none of --signals is declared by both files" if common else "the files declare no signal in common"
        warnings.append(f"no signal was compared: {why}")
    timescale1 = wavescan._timescale(args.file1)
    timescale2 = wavescan._timescale(args.file2)
    if timescale1 != timescale2:
        warnings.append(
            f"the timescales differ ({text_or_none(timescale1)} in {args.file1}, "
            f"{text_or_none(timescale2)} in {args.file2}): times are compared as written"
        )
    return warnings


def run_compare(args: argparse.Namespace, console: Console) -> int:
    report = wavescan.compare(
        args.file1,
        args.file2,
        max_mismatches=args.max_mismatches,
        signals=args.signals,
        ignore_unknown=args.ignore_unknown,
        start=args.start,
        end=args.end,
    )
    for warning in compare_warnings(args, report):
        console.warn(warning)
    if args.json:
        write_json(console.out, report)
    else:
        write_fields(
            console.out,
            [
                ("passed", yes_no(report["passed"])),
                ("file1", report["file1"]),
                ("file2", report["file2"]),
                ("common_signals", str(len(report["common_signals"]))),
                ("signals_only_in_file1", str(len(report["signals_only_in_file1"]))),
                ("signals_only_in_file2", str(len(report["signals_only_in_file2"]))),
                ("total_mismatches", str(report["total_mismatches"])),
                ("signals_with_mismatches", str(report["signals_with_mismatches"])),
            ],
        )
        if report["mismatches"]:
            console.out.write("\n")
            cells = [
                (m["signal"], str(m["time"]), m["value1"], m["value2"], yes_no(m["is_unknown"]))
                for m in report["mismatches"]
            ]
            write_table(console.out, ["signal", "time", "value1", "value2", "is_unknown"], cells, numeric=[1])
    if args.plots is not None and not report["passed"]:
        from wavescan.plot import plot_comparison

        drawn = plot_comparison(report, args.plots, limit=args.max_plots)
        if not args.json:
            console.out.write("\n")
            write_table(console.out, ["signal", "picture"], drawn)
    return SUCCESS if report["passed"] else NEGATIVE


SIGNALS = Command(
    name="signals",
    usage="PATH [--filter TEXT] [--json]",
    summary="list the signals a dump declares",
    description="List the full names of the signals a VCD file declares, in declaration order.",
    example="wavescan signals dump.vcd --filter uart",
    add_arguments=signals_arguments,
    run=run_signals,
)

META = Command(
    name="meta",
    usage="PATH [--json]",
    summary="show the signal count, the first and last time and the timescale",
    description="Show how many signals a VCD file declares, the time of its first and last event, and its "
    "timescale. Reads the whole file.",
    example="wavescan meta dump.vcd",
    add_arguments=meta_arguments,
    run=run_meta,
)

EXTRACT = Command(
    name="extract",
    usage="PATH --signals NAME [NAME ...] [--start TIME] [--end TIME] [--json | --csv]",
    summary="print every value change of some signals",
    description="Print every value change of the named signals inside the time window, in file order.",
    example="wavescan extract dump.vcd --signals top.clk top.count[7:0] --start 10 --end 30 --csv",
    add_arguments=extract_arguments,
    run=run_extract,
)

TOGGLES = Command(
    name="toggles",
    usage="PATH --signals NAME [NAME ...] [--start TIME] [--end TIME] [--json]",
    summary="count the value changes of some signals",
    description="Count how often each named signal changes its value inside the time window.",
    example="wavescan toggles dump.vcd --signals top.clk top.state",
    add_arguments=toggles_arguments,
    run=run_toggles,
)

FIND = Command(
    name="find",
    usage="PATH SIGNAL VALUE [--occurrence N] [--start TIME] [--end TIME] [--json]",
    summary="find when a signal takes a value",
    description="Find the time at which a signal takes a value for the N-th time. Exits with status 1 "
    "when it never does.",
    example="wavescan find dump.vcd top.state idle --occurrence 2",
    add_arguments=find_arguments,
    run=run_find,
)

COMPARE = Command(
    name="compare",
    usage="FILE1 FILE2 [--signals NAME [NAME ...]] [--max-mismatches N] [--ignore-unknown] "
    "[--start TIME] [--end TIME] [--plots DIR] [--max-plots N] [--json]",
    summary="compare two dumps signal by signal",
    description="Compare the signals two VCD files both declare and list every time at which their values "
    "differ. Exits with status 1 when they differ. Warns when a name of --signals is not compared, when no "
    "signal is compared at all, and when the timescales differ. With --plots, draws the values of the "
    "signals that fail earliest around their first mismatch.",
    example="wavescan compare golden.vcd run.vcd --max-mismatches 10",
    add_arguments=compare_arguments,
    run=run_compare,
)

COMMANDS = (SIGNALS, META, EXTRACT, TOGGLES, FIND, COMPARE)
