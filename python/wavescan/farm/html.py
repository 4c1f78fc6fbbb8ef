"""The farm's report as one HTML page without outside resources: the
summary first, then each failing pair, earliest failure first, with its
verdict, its dumps' ends, its first mismatches and its pictures; then the
pairs that could not be compared, the pairs that passed with warnings, and
the clean passes folded away. Pictures are linked, or embedded in the page
when it must be one file."""

from __future__ import annotations

import base64
import datetime
import html
import math
import os
import re
import urllib.parse
from collections.abc import Iterable
from fractions import Fraction

import wavescan
from wavescan.farm.report import FarmReport
from wavescan.farm.task import CompareOptions, PairResult
from wavescan.plot.times import TimeUnit, parse_timescale, time_unit
from wavescan._internal.verdict import NOTHING_COMPARED, ONE_SIDED, end_text, plural

VALUE_CHARS = 40
# A vector's value in any radix: its low digits are the ones to keep.
NUMBER = re.compile(r"[0-9a-fxz]+")

STYLE = """
body { font: 14px/1.4 system-ui, sans-serif; color: #24292f; margin: 2em; max-width: 1300px; }
h1 { font-size: 1.5em; margin: 0 0 0.6em; }
h2 { font-size: 1.2em; margin: 1.8em 0 0.6em; border-bottom: 1px solid #d0d7de; padding-bottom: 0.2em; }
h3 { font-size: 1.05em; margin: 0 0 0.4em; }
table { border-collapse: collapse; margin: 0.3em 0; }
th, td { border: 1px solid #d0d7de; padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: #f6f8fa; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; }
table.summary td.n { font-size: 1.3em; min-width: 4em; }
table.inner th, table.inner td { border-color: #eaeef2; padding: 1px 6px; font-size: 0.92em; }
code, td.v { font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
.passed { color: #1a7f37; } .warned { color: #9a6700; }
.failed, .errored { color: #d1242f; } .missing { color: #9a6700; }
.facts { color: #57606a; margin: 0.2em 0; }
.flag { display: inline-block; background: #fff8c5; color: #7d4e00; border: 1px solid #d4a72c;
        border-radius: 3px; padding: 0 5px; font-size: 0.9em; margin-left: 0.4em; }
.flag.bad { background: #ffebe9; color: #a40e26; border-color: #ff8182; }
section.pair { border: 1px solid #d0d7de; border-radius: 6px; padding: 10px 14px; margin: 0 0 14px; }
img { border: 1px solid #d0d7de; display: block; width: 1200px; max-width: 100%; height: auto; margin: 6px 0; }
details { margin-top: 6px; }
summary { cursor: pointer; }
"""


def text(value: object) -> str:
    """Returns value as escaped HTML text; bytes of a file name that are not UTF-8 show as U+FFFD."""
    string = str(value).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    return html.escape(string)


def value_cell(value: str) -> str:
    """Returns a value's table cell, a long value cut (a number keeping its
    low digits) with its whole text as a tooltip."""
    if len(value) <= VALUE_CHARS:
        return f'<td class="v">{text(value)}</td>'
    if NUMBER.fullmatch(value):
        shown = "…" + value[-(VALUE_CHARS - 1) :]
    else:
        shown = value[: VALUE_CHARS - 1] + "…"
    return f'<td class="v" title="{text(value)}">{text(shown)}</td>'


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
    if options.strict:
        flags.append("--strict")
    if options.radix != "dec":
        flags.append(f"--radix {options.radix}")
    return " ".join(flags) or "none"


def link(path: str, folder: str) -> str:
    """Returns the address of a file relative to the page's folder."""
    return urllib.parse.quote(os.path.relpath(path, folder).replace(os.sep, "/"))


def embedded(path: str) -> str | None:
    """Returns a PNG file as a data address, or None when it cannot be read."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError:
        return None
    return "data:image/png;base64," + base64.b64encode(data).decode("ascii")


def unit_of(result: PairResult) -> TimeUnit:
    """Returns the unit a pair's times are written in: one for all of them, from the golden dump's timescale."""
    times = [t for t in (result.golden_end, result.new_end, result.earliest) if t is not None]
    return time_unit(result.timescale, max(times, default=0))


def seconds_of(result: PairResult) -> Fraction | float:
    """Returns when a failing pair first fails, in seconds where its timescale
    tells them (in its own units otherwise), infinite when no time tells it."""
    time = result.earliest
    if time is None and result.ending == "early" and result.new_end is not None:
        time = result.new_end
    if time is None:
        return math.inf
    parsed = parse_timescale(result.timescale)
    if parsed is None:
        return time
    magnitude, exponent = parsed
    return time * magnitude * Fraction(10) ** exponent


def summary_section(report: FarmReport) -> str:
    """Returns the summary table and the facts of the run."""
    s = report.summary
    cells = [
        ("pairs", s.pairs, ""),
        ("passed", s.passed, "passed"),
        ("passed with warnings", s.passed_with_warnings, "warned"),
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


def ends_text(result: PairResult, unit: TimeUnit) -> str:
    """Returns where a pair's two dumps end, with a flag when the new one ends earlier or later."""

    def when(end: int | None) -> str:
        return end_text(end) if end is None else unit.text(end)

    flag = f'<span class="flag bad">new ends {result.ending}</span>' if result.ending else ""
    return f"golden ends at {text(when(result.golden_end))}, new at {text(when(result.new_end))}{flag}"


def mismatch_table(result: PairResult, unit: TimeUnit) -> str:
    """Returns a failing pair's first mismatches as a small table."""
    if not result.first_mismatches:
        return ""
    rows = "".join(
        f"<tr><td><code>{text(m['signal'])}</code></td><td class=\"n\">{text(unit.text(m['time']))}</td>"
        f"{value_cell(m['value1'])}{value_cell(m['value2'])}</tr>"
        for m in result.first_mismatches
    )
    return (
        f'<table class="inner"><tr><th>signal</th><th class="n">time</th><th>golden</th><th>new</th></tr>'
        f"{rows}</table>"
    )


def signal_list(result: PairResult, unit: TimeUnit) -> str:
    """Returns the failing signals, folded away: when each first differs and how often."""
    listed = len(result.failing_signals)
    if listed <= 1:
        return ""
    items = "".join(
        f"<tr><td><code>{text(s.signal)}</code></td><td class=\"n\">{text(unit.text(s.first_time))}</td>"
        f'<td class="n">{s.mismatches}</td></tr>'
        for s in result.failing_signals
    )
    total = result.signals_with_mismatches
    title = plural(total, "failing signal")
    title += ", earliest first" if listed == total else f", the {listed} earliest first"
    return (
        f"<details><summary>{title}</summary>"
        '<table class="inner"><tr><th>signal</th><th class="n">first at</th><th class="n">mismatches</th></tr>'
        f"{items}</table></details>"
    )


def pictures(result: PairResult, folder: str, self_contained: bool) -> str:
    """Returns the pair's pictures at their own size, each linking to itself
    (or, embedded, standing alone)."""
    parts = []
    for picture in result.pictures:
        alt = text(picture.signal)
        source = embedded(picture.path) if self_contained else None
        if source is not None:
            parts.append(f'<img src="{source}" alt="{alt}">')
        else:
            address = link(picture.path, folder)
            parts.append(f'<a href="{address}"><img src="{address}" alt="{alt}"></a>')
    if result.picture_error is not None:
        parts.append(f'<p class="facts">no pictures: {text(result.picture_error)}</p>')
    return "".join(parts)


def failure_line(result: PairResult, unit: TimeUnit) -> str:
    """Returns why a pair failed, in one line: its mismatches first."""
    parts = []
    if result.first_mismatches:
        first = result.first_mismatches[0]
        parts.append(
            f"{plural(result.total_mismatches, 'mismatch', 'mismatches')} in "
            f"{plural(result.signals_with_mismatches, 'signal')}, first at {unit.text(first['time'])}"
        )
    parts += [reason for reason in result.reasons if reason.startswith(NOTHING_COMPARED) or reason == ONE_SIDED]
    if result.ending is not None and f"new ends {result.ending}" in result.reasons:
        parts.append(f"new ends {result.ending}")
    return text("; ".join(parts))


def failed_section(results: Iterable[PairResult], folder: str, self_contained: bool) -> str:
    """Returns one block per failing pair, earliest failure first: its
    verdict, its ends, its first mismatches, its failing signals and pictures."""
    blocks = []
    for r in sorted(results, key=lambda r: (seconds_of(r), r.name)):
        unit = unit_of(r)
        warnings = "".join(f'<p class="facts">warning: {text(w)}</p>' for w in r.warnings if not w.startswith("new ends "))
        blocks.append(
            f'<section class="pair" id="{text(r.name)}"><h3><code>{text(r.name)}</code> '
            f'<span class="failed">failed: {failure_line(r, unit)}</span></h3>'
            f'<p class="facts">{ends_text(r, unit)}</p>{warnings}'
            f"{mismatch_table(r, unit)}{signal_list(r, unit)}{pictures(r, folder, self_contained)}</section>"
        )
    if not blocks:
        return ""
    return f"<h2>Failed pairs ({len(blocks)}), earliest failure first</h2>\n" + "\n".join(blocks) + "\n"


def message_section(title: str, results: list[PairResult]) -> str:
    """Returns a table of pairs with their messages."""
    if not results:
        return ""
    rows = "\n".join(
        f'<tr><td><code>{text(r.name)}</code></td><td>{text(r.error or "")}</td></tr>' for r in results
    )
    return f"<h2>{title} ({len(results)})</h2>\n<table><tr><th>pair</th><th>message</th></tr>\n{rows}\n</table>\n"


def warned_section(results: list[PairResult]) -> str:
    """Returns a table of the pairs that passed with warnings, and their warnings."""
    if not results:
        return ""
    rows = []
    for r in results:
        unit = unit_of(r)
        warnings = "<br>".join(text(w) for w in r.warnings)
        rows.append(
            f"<tr><td><code>{text(r.name)}</code></td><td>{ends_text(r, unit)}</td><td>{warnings}</td></tr>"
        )
    return (
        f"<h2>Passed with warnings ({len(results)})</h2>\n"
        "<table><tr><th>pair</th><th>ends</th><th>warnings</th></tr>\n" + "\n".join(rows) + "\n</table>\n"
    )


def passed_section(results: list[PairResult]) -> str:
    """Returns the pairs that passed cleanly, folded away."""
    if not results:
        return ""
    rows = "\n".join(
        f'<tr><td><code>{text(r.name)}</code></td><td class="n">{r.common_signals}</td>'
        f'<td class="n">{text(end_text(r.golden_end) if r.golden_end is None else unit_of(r).text(r.golden_end))}</td>'
        f'<td class="n">{duration(r.seconds)}</td></tr>'
        for r in results
    )
    return (
        f"<h2>Passed pairs ({len(results)})</h2>\n<details><summary>{plural(len(results), 'pair')} passed cleanly"
        "</summary>\n<table><tr><th>pair</th><th class=\"n\">common signals</th><th class=\"n\">both end at</th>"
        f'<th class="n">time taken</th></tr>\n{rows}\n</table></details>\n'
    )


def render_html(report: FarmReport, folder: str, self_contained: bool = False) -> str:
    """Returns the report as an HTML page whose links are relative to folder,
    or whose pictures are embedded when self_contained."""
    s = report.summary
    passing = s.passed + s.passed_with_warnings
    verdict = "every pair passed" if report.exit_status == 0 else f"{s.pairs - passing} of {s.pairs} pairs did not pass"
    by_status = {status: [r for r in report.results if r.status == status] for status in ("failed", "errored", "missing")}
    clean = [r for r in report.results if r.status == "passed" and not r.with_warnings]
    stamp = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    return (
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
        f"<title>wavescan farm: {text(verdict)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
        f"<h1>wavescan farm: {text(verdict)}</h1>\n"
        + summary_section(report)
        + failed_section(by_status["failed"], folder, self_contained)
        + message_section("Errored pairs", by_status["errored"])
        + message_section("Missing dumps", by_status["missing"])
        + warned_section(report.with_warnings())
        + passed_section(clean)
        + f'<p class="facts">wavescan {text(wavescan.__version__)}, {text(stamp)}</p>\n</body>\n</html>\n'
    )


def write_html_report(report: FarmReport, path: str | os.PathLike[str], *, self_contained: bool = False) -> None:
    """Writes the report as one HTML page; pictures are linked relative to
    its folder, or embedded in it when self_contained."""
    folder = os.path.dirname(os.path.abspath(path))
    with open(path, "w", encoding="utf-8") as file:
        file.write(render_html(report, folder, self_contained))
