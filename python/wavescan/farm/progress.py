"""The farm's progress on the error stream: pairs done of all, and the failures so far."""

from __future__ import annotations

import time
from typing import TextIO

BAR_WIDTH = 30
# A terminal's line is redrawn at most this often; a log gets a line at each
# tenth of the pairs, and at least this often.
REDRAW_SECONDS = 0.2
LOG_SECONDS = 60.0


def clock(seconds: float) -> str:
    """Returns a duration as H:MM:SS."""
    whole = int(seconds)
    return f"{whole // 3600}:{whole % 3600 // 60:02d}:{whole % 60:02d}"


class Progress:
    """Shows how far the farm is: one line redrawn in place on a terminal, a
    line now and then on anything else (a log file, a pipe)."""

    def __init__(self, total: int, stream: TextIO | None) -> None:
        self.total = total
        self.stream = stream
        self.done = 0
        self.failed = 0
        self.errored = 0
        self.missing = 0
        self.started = time.monotonic()
        self.terminal = stream is not None and stream.isatty()
        self.last_shown = float("-inf")
        self.last_tenth = -1

    def add(self, status: str) -> None:
        """Counts one more pair done, ended with status."""
        self.done += 1
        if status == "failed":
            self.failed += 1
        elif status == "errored":
            self.errored += 1
        elif status == "missing":
            self.missing += 1
        self.show()

    def line(self) -> str:
        """Returns the progress as one line of text."""
        return (
            f"{self.done}/{self.total} pairs, {self.failed} failed, {self.errored} errored, "
            f"{self.missing} missing, {clock(time.monotonic() - self.started)}"
        )

    def show(self, final: bool = False) -> None:
        """Writes the progress when it is time to."""
        if self.stream is None:
            return
        now = time.monotonic()
        if self.terminal:
            if final or now - self.last_shown >= REDRAW_SECONDS:
                filled = BAR_WIDTH * self.done // max(self.total, 1)
                bar = "#" * filled + "." * (BAR_WIDTH - filled)
                self.stream.write(f"\r[{bar}] {self.line()}\x1b[K")
                self.stream.flush()
                self.last_shown = now
            return
        tenth = 10 * self.done // max(self.total, 1)
        if final or tenth > self.last_tenth or now - self.last_shown >= LOG_SECONDS:
            self.stream.write(f"farm: {self.line()}\n")
            self.stream.flush()
            self.last_shown = now
            self.last_tenth = tenth

    def close(self) -> None:
        """Writes the last state, and ends the terminal's line."""
        if self.stream is None:
            return
        if self.terminal:
            self.show(final=True)
            self.stream.write("\n")
            self.stream.flush()
        elif self.done != self.total or self.last_tenth < 10:
            self.show(final=True)
