"""The farm's report as one self-contained HTML page: the summary first, then
each failing pair with its first mismatches and pictures, then the pairs that
could not be compared."""

from __future__ import annotations

import datetime
import html
import os
import urllib.parse
from collections.abc import Iterable

import wavescan
from wavescan.farm.report import FarmReport
from wavescan.farm.task import CompareOptions, PairResult

VALUE_CHARS = 40

STYLE = """
body { font: 14px/1.4 system-ui, sans-serif; color: #24292f; margin: 2em; }
h1 { font-size: 1.5em; margin: 0 0 0.6em; }
h2 { font-size: 1.2em; margin: 1.6em 0 0.6em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #d0d7de; padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: #f6f8fa; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
table.summary td.n { font-size: 1.3em; min-width: 4em; }
table.inner { margin: 0; }
table.inner th, table.inner td { border-color: #eaeef2; padding: 1px 6px; font-size: 0.92em; }
code, td.v { font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
.passed { color: #1a7f37; } .failed, .errored { color: #d1242f; } .missing { color: #9a6700; }
.facts { color: #57606a; margin: 0.2em 0; }
img { border: 1px solid #d0d7de; width: 360px; display: block; margin-bottom: 6px; }
details { margin-top: 4px; }
"""


def text(value: object) -> str:
    """Returns value as escaped HTML text; bytes of a file name that are not UTF-8 show as U+FFFD."""
    string = str(value).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return html.escape(string)


def value_cell(value: str) -> str:
    """Returns a value's table cell, a long value cut with its whole text as a tooltip."""
    if len(value) <= VALUE_CHARS:
        return f'<td class="v">{text(value)}</td>'
    return f'<td class="v" title="{text(value)}">{text(value[: VALUE_CHARS - 1])}…</td>'


def duration(seconds: float) -> str:
    """Returns a duration for people: 12.3 s, 4 min 05 s, 2 h 03 min."""
    if seconds < 60:
        return f"{seconds:.1f} s"
    minutes, whole = divmod(int(round(seconds)), 60)
    if minutes < 60:
        return f"{minutes} min {whole:02d} s"
    return f"{minutes // 60} h {minutes % 60:02d} min"


def options_text(options: CompareOptions) -> str:
    """Returns the compare options that differ from the defaults, as flags."""
    flags = []
    if options.signals:
        flags.append("--signals " + " ".join(options.signals))
    if options.max_mismatches is not None:
        flags.append(f"--max-mismatches {options.max_mismatches}")
    if options.ignore_unknown:
        flags.append("--ignore-unknown")
    if options.start is not None:
        flags.append(f"--start {options.start}")
    if options.end is not None:
        flags.append(f"--end {options.end}")
    return " ".join(flags) or "none"


def link(path: str, folder: str) -> str:
    """Returns the address of a file relative to the page's folder."""
    return urllib.parse.quote(os.path.relpath(path, folder).replace(os.sep, "/"))


def summary_section(report: FarmReport) -> str:
    """Returns the summary table and the facts of the run."""
    s = report.summary
    cells = [
        ("pairs", s.pairs, ""),
        ("passed", s.passed, "passed"),
        ("failed", s.failed, "failed"),
        ("errored", s.errored, "errored"),
        ("missing", s.missing, "missing"),
    ]
    head = "".join(f"<th>{name}</th>" for name, _, _ in cells) + "<th>time taken</th>"
    row = "".join(f'<td class="n {css}">{count}</td>' for _, count, css in cells)
    row += f'<td class="n">{duration(s.seconds)}</td>'
    return (
        f'<table class="summary"><tr>{head}</tr><tr>{row}</tr></table>\n'
        f'<p class="facts">golden <code>{text(report.golden_dir)}</code>, new <code>{text(report.new_dir)}</code>; '
        f"compare options: <code>{text(options_text(report.options))}</code>; {report.workers} workers</p>\n"
    )


def mismatch_table(result: PairResult) -> str:
    """Returns a failing pair's first mismatches as a small table."""
    rows = "".join(
        f"<tr><td><code>{text(m['signal'])}</code></td><td class=\"n\">{m['time']}</td>"
        f"{value_cell(m['value1'])}{value_cell(m['value2'])}</tr>"
        for m in result.first_mismatches
    )
    return (
        '<table class="inner"><tr><th>signal</th><th>time</th><th>golden</th><th>new</th></tr>'
        f"{rows}</table>"
    )


def signal_list(result: PairResult) -> str:
    """Returns the failing signals, folded away: when each first differs and how often."""
    if len(result.failing_signals) <= 1:
        return ""
    items = "".join(
        f"<tr><td><code>{text(s.signal)}</code></td><td class=\"n\">{s.first_time}</td>"
        f'<td class="n">{s.mismatches}</td></tr>'
        for s in result.failing_signals
    )
    more = result.signals_with_mismatches - len(result.failing_signals)
    tail = f"<p class=\"facts\">and {more} more</p>" if more > 0 else ""
    return (
        f"<details><summary>{len(result.failing_signals)} failing signals, earliest first</summary>"
        '<table class="inner"><tr><th>signal</th><th>first at</th><th>mismatches</th></tr>'
        f"{items}</table>{tail}</details>"
    )


def pictures(result: PairResult, folder: str) -> str:
    """Returns the pair's pictures, each linking to itself at full size."""
    parts = [
        f'<a href="{link(p.path, folder)}"><img src="{link(p.path, folder)}" alt="{text(p.signal)}"></a>'
        for p in result.pictures
    ]
    if result.picture_error is not None:
        parts.append(f'<p class="facts">no pictures: {text(result.picture_error)}</p>')
    return "".join(parts)


def failed_section(results: Iterable[PairResult], folder: str) -> str:
    """Returns one row per failing pair: its figures, first mismatches and pictures."""
    rows = []
    for r in results:
        rows.append(
            f'<tr id="{text(r.name)}"><td><code>{text(r.name)}</code></td>'
            f'<td class="n">{r.total_mismatches}</td><td class="n">{r.signals_with_mismatches}</td>'
            f"<td>{mismatch_table(r)}{signal_list(r)}</td><td>{pictures(r, folder)}</td></tr>"
        )
    if not rows:
        return ""
    return (
        f"<h2>Failed pairs ({len(rows)})</h2>\n<table><tr><th>pair</th><th>mismatches</th><th>signals</th>"
        "<th>first mismatches</th><th>pictures</th></tr>\n" + "\n".join(rows) + "\n</table>\n"
    )


def message_section(title: str, results: list[PairResult]) -> str:
    """Returns a table of pairs with their messages."""
    if not results:
        return ""
    rows = "\n".join(
        f'<tr><td><code>{text(r.name)}</code></td><td>{text(r.error or "")}</td></tr>' for r in results
    )
    return f"<h2>{title} ({len(results)})</h2>\n<table><tr><th>pair</th><th>message</th></tr>\n{rows}\n</table>\n"


def render_html(report: FarmReport, folder: str) -> str:
    """Returns the report as an HTML page whose links are relative to folder."""
    s = report.summary
    verdict = "every pair passed" if report.exit_status == 0 else f"{s.pairs - s.passed} of {s.pairs} pairs did not pass"
    by_status = {status: [r for r in report.results if r.status == status] for status in ("failed", "errored", "missing")}
    stamp = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    return (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        f"<title>wavescan farm: {text(verdict)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
        f"<h1>wavescan farm: {text(verdict)}</h1>\n"
        + summary_section(report)
        + failed_section(by_status["failed"], folder)
        + message_section("Errored pairs", by_status["errored"])
        + message_section("Missing dumps", by_status["missing"])
        + f'<p class="facts">wavescan {text(wavescan.__version__)}, {text(stamp)}</p>\n</body>\n</html>\n'
    )


def write_html_report(report: FarmReport, path: str | os.PathLike[str]) -> None:
    """Writes the report as one HTML page; pictures are linked relative to its folder."""
    folder = os.path.dirname(os.path.abspath(path))
    with open(path, "w", encoding="utf-8") as file:
        file.write(render_html(report, folder))
