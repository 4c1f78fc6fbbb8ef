"""The farm subcommand: every dump of a new tree compared with its golden
dump on a Dask cluster, and the reports."""

from __future__ import annotations

import argparse
import os

from typing import TYPE_CHECKING

from wavescan.cli.command import (
    Command,
    Console,
    add_compare_options,
    add_json,
    add_plots,
    add_radix,
    whole_number,
)
from wavescan.cli.output import write_fields, write_json, write_table
from wavescan.farm.pairs import FarmError
from wavescan._internal.verdict import NOTHING_COMPARED, ONE_SIDED, at_end, plural

if TYPE_CHECKING:
    from wavescan.farm import PairResult

DEFAULT_JSON_REPORT = "farm-report.json"
DEFAULT_HTML_REPORT = "farm-report.html"


def farm_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("golden_dir", metavar="GOLDEN_DIR", help="the tree of golden dumps")
    parser.add_argument("new_dir", metavar="NEW_DIR", help="the tree of new dumps, laid out as the golden one")
    cluster = parser.add_mutually_exclusive_group()
    cluster.add_argument(
        "--scheduler", metavar="ADDRESS", help="run on the Dask cluster of this scheduler (tcp://host:8786)"
    )
    cluster.add_argument(
        "--workers",
        type=whole_number,
        metavar="N",
        help="run on a local cluster of N worker processes (default: one per CPU this process may run on)",
    )
    add_compare_options(parser)
    add_radix(parser)
    add_plots(parser)
    parser.add_argument(
        "--json-report",
        default=DEFAULT_JSON_REPORT,
        metavar="FILE",
        help=f"write the report as JSON to FILE (default {DEFAULT_JSON_REPORT})",
    )
    parser.add_argument(
        "--html-report",
        default=DEFAULT_HTML_REPORT,
        metavar="FILE",
        help=f"write the report as a web page to FILE (default {DEFAULT_HTML_REPORT})",
    )
    parser.add_argument(
        "--self-contained",
        action="store_true",
        help="embed the pictures in the web page, so that it is one file to attach or send",
    )
    parser.add_argument("--no-progress", action="store_true", help="show no progress on the error stream")
    add_json(parser)


def check_writable(path: str) -> None:
    """Raises FarmError unless a report can be written at path: a run of
    hours must not end without its report."""
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise FarmError(f"{path}: cannot write the report: no folder {folder}")
    if os.path.isdir(path) or not os.access(folder, os.W_OK):
        raise FarmError(f"{path}: cannot write the report here")


def run_farm_command(args: argparse.Namespace, console: Console) -> int:
    from wavescan.farm import (
        CompareOptions,
        PlotOptions,
        run_farm,
        write_html_report,
        write_json_report,
    )

    if args.workers == 0:
        raise FarmError("--workers must be at least 1")
    for path in (args.json_report, args.html_report):
        check_writable(path)
    options = CompareOptions(
        signals=tuple(args.signals) if args.signals else None,
        max_mismatches=args.max_mismatches,
        ignore_unknown=args.ignore_unknown,
        start=args.start,
        end=args.end,
        strict=args.strict,
        radix=args.radix,
    )
    plots = PlotOptions(args.plots, args.max_plots) if args.plots is not None else None
    report = run_farm(
        args.golden_dir,
        args.new_dir,
        options=options,
        plots=plots,
        scheduler=args.scheduler,
        workers=args.workers,
        progress=None if args.no_progress else console.err,
    )
    try:
        write_json_report(report, args.json_report)
        write_html_report(report, args.html_report, self_contained=args.self_contained)
    except OSError as error:
        raise FarmError(f"cannot write the report: {error}") from error
    if report.summary.pairs == 0:
        console.warn(f"no .vcd file under {args.golden_dir} nor under {args.new_dir}: nothing was compared")
    if args.json:
        write_json(console.out, report.to_dict())
        return report.exit_status
    s = report.summary
    write_fields(
        console.out,
        [
            ("pairs", str(s.pairs)),
            ("passed", str(s.passed)),
            ("passed_with_warnings", str(s.passed_with_warnings)),
            ("failed", str(s.failed)),
            ("errored", str(s.errored)),
            ("missing", str(s.missing)),
            ("seconds", f"{s.seconds:.1f}"),
            ("json_report", args.json_report),
            ("html_report", args.html_report),
        ],
    )
    rows: list[tuple[str, str, str]] = [(r.name, r.status, detail(r)) for r in report.unsuccessful()]
    rows += [(r.name, "passed with warnings", "; ".join(r.warnings)) for r in report.with_warnings()]
    if rows:
        console.out.write("\n")
        write_table(console.out, ["pair", "status", "detail"], rows)
    return report.exit_status


def detail(result: PairResult) -> str:
    """Returns what a pair that did not pass is shown with: why it failed,
    its first mismatch, and how its new dump ends; or the error."""
    if result.status != "failed":
        return result.error or ""
    parts = []
    if result.first_mismatches:
        first = result.first_mismatches[0]
        count = plural(result.total_mismatches, "mismatch", "mismatches")
        parts.append(f"{count}, first {first['signal']} at {first['time']}")
    parts += [reason for reason in result.reasons if reason.startswith(NOTHING_COMPARED) or reason == ONE_SIDED]
    if result.ending is not None:
        parts.append(f"new ends {result.ending} ({at_end(result.new_end)}, golden {at_end(result.golden_end)})")
    return "; ".join(parts)


FARM = Command(
    name="farm",
    summary="compare every dump of a tree with its golden dump on a Dask cluster",
    description="Pair the .vcd files of GOLDEN_DIR and NEW_DIR by relative path and compare each pair as one "
    "task on a Dask cluster: a local one of one worker process per usable CPU, or the one of --scheduler, whose "
    "workers must see both trees at the same paths. A pair fails when its dumps differ or when no "
    "signal was compared; with --strict also when a signal is declared on one side only or when the new "
    "dump ends before or after the golden one, which are otherwise warnings. Files found in one tree only, "
    "and pairs whose comparison fails, are reported with their message. Writes a JSON and an HTML report. Exits with "
    "status 0 when every pair passed (with warnings or without), 1 when any did not, 2 when the farm cannot run. Needs dask.distributed "
    "(pip install 'wavescan[farm]').",
    example="wavescan farm golden/ nightly/ --max-mismatches 100 --plots plots/ --html-report nightly.html",
    add_arguments=farm_arguments,
    run=run_farm_command,
)
