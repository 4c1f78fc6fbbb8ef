"""The verdict of the command line and the farm on a comparison: compare()
tells where two dumps differ; a pair passes only when something was
compared, and what a pass may hide is said as warnings. With strict, a
signal declared on one side only and dumps that end at different times
fail the pair too."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

from wavescan._internal.failures import closest_names

if TYPE_CHECKING:
    from wavescan import Comparison

NAMES_LISTED = 5
NOTHING_COMPARED = "nothing compared"
ONE_SIDED = "signals declared on one side only"


def plural(count: int, word: str, plural_word: str | None = None) -> str:
    """Returns a count with its word, in the plural unless the count is 1."""
    return f"{count} {word if count == 1 else plural_word or word + 's'}"


def name_list(names: Sequence[str]) -> str:
    """Returns the first few names, and how many more there are."""
    shown = ", ".join(names[:NAMES_LISTED])
    return shown if len(names) <= NAMES_LISTED else f"{shown} and {len(names) - NAMES_LISTED} more"


def end_text(end: int | None) -> str:
    """Returns a dump's last time for people; None is a dump that goes on past the window."""
    return "past the window's end" if end is None else str(end)


def at_end(end: int | None) -> str:
    """Returns when a dump ends, after its name: "at 50", or "past the window's end"."""
    return end_text(end) if end is None else f"at {end}"


def ending(ends: tuple[int | None, int | None]) -> str | None:
    """Returns "early" or "late" as the second dump ends before or after the
    first, or None when both end at the same time."""
    first, second = ends
    if first == second:
        return None
    if first is None or (second is not None and second < first):
        return "early"
    return "late"


@dataclass(frozen=True)
class Verdict:
    """Whether a pair passed, why not, and what its pass may hide."""

    passed: bool
    reasons: tuple[str, ...]  # why it failed, most telling first
    warnings: tuple[str, ...]
    compared: tuple[str, ...]  # the names compared, in compare's order
    ends: tuple[int | None, int | None]  # each dump's last time; None past the window's end
    ending: str | None  # "early" or "late": how the second dump ends against the first

    @property
    def word(self) -> str:
        """Returns the verdict as the summary says it: yes, no, or yes, with warnings."""
        if not self.passed:
            return "no"
        return "yes, with warnings" if self.warnings else "yes"


def undeclared(name: str, declared: Sequence[str]) -> str:
    """Returns the warning for a name declared by neither dump, with the closest declared names."""
    close = closest_names(name, declared)
    hint = f" (did you mean {' or '.join(close)}?)" if close else ""
    return f"{name} is declared by neither file: not compared{hint}"


def judge(
    comparison: Comparison,
    *,
    signals: Sequence[str] | None,
    ends: tuple[int | None, int | None],
    labels: tuple[str, str],
    strict: bool = False,
    timescales: tuple[str | None, str | None] | None = None,
) -> Verdict:
    """Returns the verdict on a compare() result made with the names of
    signals (every common signal when None), the two dumps' ends as
    dump_ends gives them, and their timescales; labels name the two dumps
    in the texts."""
    first, second = labels
    common = comparison["common_signals"]
    only1 = comparison["signals_only_in_file1"]
    only2 = comparison["signals_only_in_file2"]
    reasons: list[str] = []
    warnings: list[str] = []
    if signals:
        wanted = dict.fromkeys(signals)
        in1, in2 = set(only1), set(only2)
        declared = [*common, *only1, *only2]
        one_sided = [name for name in wanted if name in in1 or name in in2]
        for name in wanted:
            if name in in1:
                warnings.append(f"{name} is not declared by {second}: not compared")
            elif name in in2:
                warnings.append(f"{name} is not declared by {first}: not compared")
            elif name not in set(common):
                warnings.append(undeclared(name, declared))
        compared = [name for name in common if name in wanted]
    else:
        one_sided = [*only1, *only2]
        if only1:
            warnings.append(f"{plural(len(only1), 'signal')} declared by {first} only: {name_list(only1)}")
        if only2:
            warnings.append(f"{plural(len(only2), 'signal')} declared by {second} only: {name_list(only2)}")
        compared = list(common)
    if not compared:
        why = "none of --signals is declared by both files" if signals and common else "the files declare no signal in common"
        reasons.append(f"{NOTHING_COMPARED}: {why}")
    if not comparison["passed"]:
        reasons.append(plural(comparison["total_mismatches"], "mismatch", "mismatches"))
    how = ending(ends)
    if how is not None:
        warnings.append(f"{second} ends {how}: {at_end(ends[1])}, {first} {at_end(ends[0])}")
        if strict:
            reasons.append(f"{second} ends {how}")
    if one_sided and strict:
        reasons.append(ONE_SIDED)
    if timescales is not None and timescales[0] != timescales[1]:
        one, two = ("none" if t is None else t for t in timescales)
        warnings.append(f"the timescales differ ({one} in {first}, {two} in {second}): times are compared as written")
    return Verdict(not reasons, tuple(reasons), tuple(warnings), tuple(compared), ends, how)
