"""The farm's report: its summary figures, every pair's result, and the JSON form of both."""

from __future__ import annotations

import dataclasses
import json
import os
from collections import Counter
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from wavescan.farm.task import CompareOptions, PairResult


@dataclass(frozen=True)
class Summary:
    """How many pairs ended each way, and how long the farm took. passed
    counts clean passes only; the pairs are the sum of the five counts."""

    pairs: int
    passed: int
    passed_with_warnings: int
    failed: int
    errored: int
    missing: int
    seconds: float


@dataclass(frozen=True)
class FarmReport:
    """Everything a farm found: where it looked, with which options, and each pair's result in path order."""

    golden_dir: str
    new_dir: str
    options: CompareOptions
    workers: int
    summary: Summary
    results: list[PairResult]

    @property
    def exit_status(self) -> int:
        """Returns 0 when every pair passed, with warnings or without, 1 otherwise."""
        s = self.summary
        return 0 if s.passed + s.passed_with_warnings == s.pairs else 1

    def unsuccessful(self) -> list[PairResult]:
        """Returns the pairs that did not pass, in path order."""
        return [result for result in self.results if result.status != "passed"]

    def with_warnings(self) -> list[PairResult]:
        """Returns the pairs that passed with warnings, in path order."""
        return [result for result in self.results if result.with_warnings]

    def to_dict(self) -> dict[str, Any]:
        """Returns the report as plain values, as the JSON report holds it."""
        return {
            "golden_dir": self.golden_dir,
            "new_dir": self.new_dir,
            "options": dataclasses.asdict(self.options),
            "workers": self.workers,
            "summary": dataclasses.asdict(self.summary),
            "pairs": [dataclasses.asdict(result) for result in self.results],
        }


def make_report(
    golden_dir: str,
    new_dir: str,
    options: CompareOptions,
    workers: int,
    results: Sequence[PairResult],
    seconds: float,
) -> FarmReport:
    """Returns the report of the results, sorted by path, with their summary."""
    ordered = sorted(results, key=lambda result: result.name)
    counts = Counter(result.status for result in ordered)
    warned = sum(result.with_warnings for result in ordered)
    summary = Summary(
        pairs=len(ordered),
        passed=counts["passed"] - warned,
        passed_with_warnings=warned,
        failed=counts["failed"],
        errored=counts["errored"],
        missing=counts["missing"],
        seconds=round(seconds, 3),
    )
    return FarmReport(golden_dir, new_dir, options, workers, summary, ordered)


def write_json_report(report: FarmReport, path: str | os.PathLike[str]) -> None:
    """Writes the report as an indented JSON document."""
    with open(path, "w", encoding="utf-8") as file:
        json.dump(report.to_dict(), file, indent=1)
        file.write("\n")
