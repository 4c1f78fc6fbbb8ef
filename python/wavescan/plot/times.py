"""Times as a diagram writes them: in the engineering unit (fs to s) that
suits the window, from the dump's timescale, with ticks on round values.
No matplotlib here."""

from __future__ import annotations

import math
import re
from dataclasses import dataclass
from fractions import Fraction

# The units of a timescale, as powers of ten of a second.
UNITS = {"fs": -15, "ps": -12, "ns": -9, "us": -6, "ms": -3, "s": 0}
TIMESCALE = re.compile(r"^\s*(1|10|100)\s*(fs|ps|ns|us|ms|s)\s*$")

# A time is written in the smallest unit in which it stays below this: in
# engineering notation, 2800 ns is written 2.8 µs.
LARGEST_NUMBER = 1000

# How a unit is written where it differs from its timescale name.
WRITTEN = {"us": "µs"}

# A tick step is one of these times a power of ten, in the dump's units:
# as the timescale's magnitude is 1, 10 or 100, the ticks are as round in
# the unit they are written in.
STEPS = (1.0, 2.0, 2.5, 5.0, 10.0)


@dataclass(frozen=True)
class TimeUnit:
    """The unit a diagram writes its times in: its name, and how many of it
    one time unit of the dump is (None when the dump gives no timescale)."""

    name: str | None
    per_time: Fraction

    def value(self, time: float) -> Fraction:
        """Returns a dump time in this unit, exactly."""
        return Fraction(round(time)) * self.per_time

    def number(self, time: float) -> str:
        """Returns a dump time as a number in this unit, without trailing zeros."""
        return decimal_text(self.value(time))

    def text(self, time: int) -> str:
        """Returns a dump time with this unit's name: "12.5 ns"."""
        number = self.number(time)
        return f"{number} {self.name}" if self.name else number

    @property
    def label(self) -> str:
        """Returns the axis label."""
        return f"time ({self.name})" if self.name else "time"


def decimal_text(value: Fraction) -> str:
    """Returns a fraction whose denominator divides a power of ten as a decimal text."""
    sign = "-" if value < 0 else ""
    value = abs(value)
    whole, rest = divmod(value.numerator, value.denominator)
    if rest == 0:
        return f"{sign}{whole}"
    digits = ""
    while rest and len(digits) < 18:
        rest *= 10
        digit, rest = divmod(rest, value.denominator)
        digits += str(digit)
    return f"{sign}{whole}.{digits.rstrip('0')}"


def parse_timescale(timescale: str | None) -> tuple[int, int] | None:
    """Returns a timescale's magnitude and its unit as a power of ten of a second, or None."""
    if timescale is None:
        return None
    match = TIMESCALE.match(timescale)
    if match is None:
        return None
    return int(match.group(1)), UNITS[match.group(2)]


def time_unit(timescale: str | None, largest: int) -> TimeUnit:
    """Returns the unit to write the times of a window in: the smallest,
    from the timescale's own up, in which its largest time has at most three
    digits before the point."""
    parsed = parse_timescale(timescale)
    if parsed is None:
        return TimeUnit(None, Fraction(1))
    magnitude, exponent = parsed
    for name, power in UNITS.items():
        per_time = magnitude * Fraction(10) ** (exponent - power)
        if power >= exponent and (largest * per_time < LARGEST_NUMBER or power == UNITS["s"]):
            return TimeUnit(WRITTEN.get(name, name), per_time)
    raise AssertionError("the second is the largest unit")


def tick_times(start: int, end: int, most: int = 8) -> list[int]:
    """Returns at most most + 1 round times in [start, end]: multiples of a
    step of 1, 2, 2.5 or 5 times a power of ten, and whole."""
    span = max(end - start, 1)
    for power in range(max(int(math.log10(span)) - 2, 0), 40):
        for step in STEPS:
            size = step * 10**power
            if size != int(size):
                continue
            size = int(size)
            first = -(-start // size) * size
            count = (end - first) // size + 1
            if count <= most + 1:
                return list(range(first, end + 1, size))
    return [start, end]
