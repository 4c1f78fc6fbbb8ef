"""Pairs the dumps of a golden tree with those of a new tree by relative path."""

from __future__ import annotations

import os
from dataclasses import dataclass

SUFFIX = ".vcd"


class FarmError(Exception):
    """The farm cannot run: a tree cannot be read, no cluster can be had, a report cannot be written."""


@dataclass(frozen=True)
class Pair:
    """The dumps found at one relative path; a side is None when its tree lacks the file."""

    name: str  # the relative path, "/" between its parts
    golden: str | None
    new: str | None

    @property
    def missing_message(self) -> str | None:
        """Returns why the pair cannot be compared, or None when both dumps exist."""
        if self.new is None:
            return f"no new dump for the golden {self.golden}"
        if self.golden is None:
            return f"no golden dump for the new {self.new}"
        return None


def find_dumps(root: str) -> dict[str, str]:
    """Returns the path of every .vcd file under root, keyed by its path
    relative to root with "/" between the parts. Symbolic links to files
    count; links to directories are not followed."""
    if not os.path.isdir(root):
        raise FarmError(f"{root}: not a directory")

    def fail(error: OSError) -> None:
        # A directory that cannot be listed would make its dumps look missing.
        raise FarmError(f"{error.filename}: cannot list the directory: {error.strerror}")

    dumps: dict[str, str] = {}
    for folder, _, files in os.walk(root, onerror=fail):
        for file in files:
            if file.endswith(SUFFIX):
                path = os.path.join(folder, file)
                name = os.path.relpath(path, root).replace(os.sep, "/")
                dumps[name] = path
    return dumps


def pair_trees(golden_root: str, new_root: str) -> list[Pair]:
    """Returns one Pair per relative path found in either tree, sorted by it."""
    golden = find_dumps(golden_root)
    new = find_dumps(new_root)
    return [Pair(name, golden.get(name), new.get(name)) for name in sorted(golden.keys() | new.keys())]
