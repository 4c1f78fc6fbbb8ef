#!/usr/bin/env python3
"""Checks that every include under src/ points down the order of layers.

Each folder under src/ is a layer. A file may include headers of its own
layer and of layers before it in LAYERS; an include of a later layer (up the
order), of a layer on the same level (a sibling), or of a folder that is no
layer fails, and so does <Python.h> outside the binding. Every offending line
is printed as path:line: text, with the reason.
"""

from __future__ import annotations

import argparse
import re
import sys
from pathlib import Path

# The order of layers, lowest first; layers in one tuple are siblings.
LAYERS: list[tuple[str, ...]] = [
    ("support",),
    ("source",),
    ("vcd",),
    ("values",),
    ("identity",),
    ("catalog",),
    ("header",),
    ("opened",),
    ("scan",),
    ("ops",),
    ("lib",),
]

# The only layer that may include the interpreter's header.
BINDING = "lib"

SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def level_of() -> dict[str, int]:
    """Returns the level of every layer, 0 for the lowest."""
    return {name: level for level, names in enumerate(LAYERS) for name in names}


def offences(src: Path) -> list[str]:
    """Returns one message per include that breaks the order, in file order."""
    levels = level_of()
    found: list[str] = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        relative = path.relative_to(src)
        shown = (Path(src.name) / relative).as_posix()
        layer = relative.parts[0] if len(relative.parts) > 1 else ""
        if layer not in levels:
            found.append(f"{shown}: {layer or '(top)'}/ is no layer; the layers are {order_text()}")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            bracket, target = match.groups()
            where = f"{shown}:{number}: {line.strip()}"
            if bracket == "<":
                if target == "Python.h" and layer != BINDING:
                    found.append(f"{where}  <- only {BINDING}/ includes <Python.h>")
                continue
            parts = Path(target).parts
            if len(parts) < 2:
                found.append(f"{where}  <- includes name their layer's folder")
                continue
            used = parts[0]
            if used not in levels:
                found.append(f"{where}  <- {used}/ is no layer")
            elif used != layer and levels[used] > levels[layer]:
                found.append(f"{where}  <- {layer} may not use {used}, which is above it")
            elif used != layer and levels[used] == levels[layer]:
                found.append(f"{where}  <- {layer} may not use {used}, a sibling layer")
    return found


def order_text() -> str:
    """Returns the order as one line, lowest first."""
    return " -> ".join("/".join(names) for names in LAYERS)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("src", nargs="?", type=Path, default=Path(__file__).resolve().parent.parent / "src",
                        help="the source folder to check (default: the project's src/)")
    args = parser.parse_args(argv)
    if not args.src.is_dir():
        parser.error(f"{args.src} is not a folder")
    found = offences(args.src)
    for message in found:
        print(message, file=sys.stderr)
    if found:
        print(f"layer check failed: {len(found)} include(s) against the order {order_text()}", file=sys.stderr)
        return 1
    print(f"layer check passed: {order_text()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
