"""Pairs the dumps of a golden tree with those of a new tree by relative
path, a compressed dump (a/b.vcd.gz, a/b.vcd.zst, ...) under the path of its
plain form (a/b.vcd)."""

from __future__ import annotations

import os
from dataclasses import dataclass

SUFFIX = ".vcd"
# The suffixes of compressed dumps, one of which may follow SUFFIX.
COMPRESSED_SUFFIXES = (".gz", ".zst", ".xz", ".bz2")


class FarmError(Exception):
    """The farm cannot run: a tree cannot be read, no cluster can be had, a report cannot be written."""


@dataclass(frozen=True)
class Pair:
    """The dumps found at one relative path; a side is None when its tree lacks the file."""

    name: str  # the relative path, "/" between its parts, less a compression suffix
    golden: str | None
    new: str | None
    # Why a tree holds more than one dump of this name, or None.
    conflict: str | None = None

    @property
    def missing_message(self) -> str | None:
        """Returns why the pair cannot be compared, or None when both dumps exist."""
        if self.conflict is not None:
            return self.conflict
        if self.new is None:
            return f"no new dump for the golden {self.golden}"
        if self.golden is None:
            return f"no golden dump for the new {self.new}"
        return None


def dump_name(relative: str) -> str | None:
    """Returns the name a file pairs under: its relative path less one
    compression suffix, when that ends in .vcd; None for any other file."""
    for suffix in COMPRESSED_SUFFIXES:
        if relative.endswith(SUFFIX + suffix):
            return relative[: -len(suffix)]
    return relative if relative.endswith(SUFFIX) else None


def find_dumps(root: str) -> dict[str, list[str]]:
    """Returns the paths of every dump under root (.vcd, or .vcd with a
    compression suffix), keyed by its name (see dump_name) with "/" between
    the parts, several sorted paths where a name has more than one. Symbolic
    links to files count; links to directories are not followed."""
    if not os.path.isdir(root):
        raise FarmError(f"{root}: not a directory")

    def fail(error: OSError) -> None:
        # A directory that cannot be listed would make its dumps look missing.
        raise FarmError(f"{error.filename}: cannot list the directory: {error.strerror}")

    dumps: dict[str, list[str]] = {}
    for folder, _, files in os.walk(root, onerror=fail):
        for file in files:
            path = os.path.join(folder, file)
            name = dump_name(os.path.relpath(path, root).replace(os.sep, "/"))
            if name is not None:
                dumps.setdefault(name, []).append(path)
    return {name: sorted(paths) for name, paths in dumps.items()}


def conflict_message(side: str, paths: list[str] | None) -> str | None:
    """Returns why one tree's dumps of a name cannot be paired, or None when it has at most one."""
    if paths is None or len(paths) < 2:
        return None
    return f"the {side} tree holds {len(paths)} dumps of one name: {', '.join(paths)}"


def make_pair(name: str, golden: list[str] | None, new: list[str] | None) -> Pair:
    """Returns the pair of a name from each tree's dumps of it."""
    conflicts = [m for m in (conflict_message("golden", golden), conflict_message("new", new)) if m]
    return Pair(
        name,
        golden[0] if golden else None,
        new[0] if new else None,
        "; ".join(conflicts) if conflicts else None,
    )


def pair_trees(golden_root: str, new_root: str) -> list[Pair]:
    """Returns one Pair per dump name found in either tree, sorted by it."""
    golden = find_dumps(golden_root)
    new = find_dumps(new_root)
    return [make_pair(name, golden.get(name), new.get(name)) for name in sorted(golden.keys() | new.keys())]
