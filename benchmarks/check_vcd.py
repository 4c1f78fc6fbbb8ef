#!/usr/bin/env python3
"""Independent sanity pass over a VCD dump (pure Python, no wavescan).

    python benchmarks/check_vcd.py FILE.vcd [--limit-lines N]

Checks that every line is a header or declaration command, a $dumpvars/$end
line, a timestamp '#t' (strictly increasing), a scalar change '0!' (0 1 x z),
a vector change 'b1x0z #', a real change 'r1.25 %' or a string change
'shello &', that every change names a declared identifier code, and that a
vector value is no wider than its declaration.  Prints statistics as JSON:
line counts by type, average line length, first/last timestamp, and exits
non-zero on the first malformed line.
"""

from __future__ import annotations

import argparse
import json
import re
import sys
import time

REAL_RE = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$|^[-+]?(inf|nan)$", re.IGNORECASE)
VAR_RE = re.compile(r"^\$var\s+(\S+)\s+(\d+)\s+(\S+)\s+(\S+)(\s+\[\d+(:\d+)?\])?\s+\$end$")
HEADER_CMDS = ("$date", "$version", "$comment", "$timescale", "$scope", "$upscope",
               "$var", "$enddefinitions")


def check(path: str, limit: int | None = None) -> dict:
    t0 = time.perf_counter()
    widths: dict[str, int] = {}
    types: dict[str, str] = {}
    names: set[str] = set()
    scope: list[str] = []
    counts = {"header": 0, "timestamp": 0, "scalar": 0, "vector": 0, "real": 0,
              "string": 0, "dumpvars": 0}
    nbytes = 0
    nlines = 0
    last_t = None
    first_t = None
    in_defs = True
    in_block = None  # multi-line $date/$version/$comment
    in_dumpvars = False
    dumpvars_codes: set[str] = set()
    max_code_len = 0

    def fail(msg):
        raise SystemExit(f"{path}:{nlines}: {msg}: {line!r}")

    with open(path, "rb") as f:
        for raw in f:
            nlines += 1
            nbytes += len(raw)
            if not raw.endswith(b"\n"):
                line = raw.decode("ascii", "replace")
                fail("last line has no newline")
            line = raw[:-1].decode("ascii")
            if in_defs:
                counts["header"] += 1
                s = line.strip()
                if in_block:
                    if s == "$end":
                        in_block = None
                    continue
                if s in ("$date", "$version", "$comment"):
                    in_block = s
                    continue
                if s.startswith(("$date ", "$version ", "$comment ", "$timescale ")):
                    if not s.endswith("$end"):
                        fail("one-line command without $end")
                    if s.startswith("$timescale"):
                        ts = s[len("$timescale"):-len("$end")].strip()
                        if not re.match(r"^(1|10|100)\s*(s|ms|us|ns|ps|fs)$", ts):
                            fail("bad timescale")
                    continue
                if s.startswith("$scope "):
                    parts = s.split()
                    if len(parts) != 4 or parts[3] != "$end":
                        fail("bad $scope")
                    scope.append(parts[2])
                    continue
                if s == "$upscope $end":
                    if not scope:
                        fail("$upscope without $scope")
                    scope.pop()
                    continue
                if s.startswith("$var "):
                    m = VAR_RE.match(s)
                    if not m:
                        fail("bad $var")
                    vtype, width, code, ref = m.group(1), int(m.group(2)), m.group(3), m.group(4)
                    if not all(33 <= ord(ch) <= 126 for ch in code):
                        fail("identifier code outside '!'..'~'")
                    full = ".".join(scope + [ref])
                    if full in names:
                        fail("duplicate variable name")
                    names.add(full)
                    if code in widths and (widths[code] != width or types[code] != vtype):
                        fail("alias code with another width/type")
                    widths[code] = width
                    types[code] = vtype
                    max_code_len = max(max_code_len, len(code))
                    continue
                if s == "$enddefinitions $end":
                    if scope:
                        fail("unclosed $scope")
                    in_defs = False
                    continue
                fail("unexpected header line")
            c0 = line[:1]
            if c0 == "#":
                if not line[1:].isdigit():
                    fail("bad timestamp")
                t = int(line[1:])
                if last_t is not None and t <= last_t:
                    fail("timestamp not increasing")
                if first_t is None:
                    first_t = t
                last_t = t
                counts["timestamp"] += 1
                continue
            if line == "$dumpvars":
                if last_t is None or in_dumpvars:
                    fail("$dumpvars misplaced")
                in_dumpvars = True
                counts["dumpvars"] += 1
                continue
            if line == "$end":
                if not in_dumpvars:
                    fail("$end outside $dumpvars")
                in_dumpvars = False
                counts["dumpvars"] += 1
                continue
            if c0 in "01xzXZ" and c0:
                code = line[1:]
                if code not in widths:
                    fail("undeclared code")
                if widths[code] != 1 or types[code] in ("real", "string"):
                    fail("scalar change of a non-scalar")
                kind = "scalar"
            elif c0 in "bB":
                val, sep, code = line[1:].partition(" ")
                if not sep or not val or code not in widths:
                    fail("bad vector change")
                if val.strip("01xzXZ"):
                    fail("bad vector digits")
                if len(val) > widths[code] or types[code] in ("real", "string"):
                    fail("vector wider than declared")
                kind = "vector"
            elif c0 in "rR":
                val, sep, code = line[1:].partition(" ")
                if not sep or code not in widths or not REAL_RE.match(val):
                    fail("bad real change")
                if types[code] != "real":
                    fail("real change of a non-real")
                kind = "real"
            elif c0 in "sS":
                val, sep, code = line[1:].partition(" ")
                if not sep or not val or code not in widths or " " in code:
                    fail("bad string change")
                if types[code] != "string":
                    fail("string change of a non-string")
                kind = "string"
            else:
                fail("unrecognised line")
            counts[kind] += 1
            if in_dumpvars:
                dumpvars_codes.add(code)
            if limit and nlines >= limit:
                break
    if in_dumpvars:
        raise SystemExit(f"{path}: $dumpvars not closed")
    if dumpvars_codes != set(widths):
        raise SystemExit(f"{path}: $dumpvars gives {len(dumpvars_codes)} of {len(widths)} codes")
    return {
        "path": path,
        "bytes": nbytes,
        "lines": nlines,
        "avg_line_len": round(nbytes / nlines, 3),
        "first_time": first_t,
        "last_time": last_t,
        "variables": len(names),
        "codes": len(widths),
        "max_code_len": max_code_len,
        "counts": counts,
        "check_seconds": round(time.perf_counter() - t0, 1),
    }


def main() -> int:
    ap = argparse.ArgumentParser(description="Sanity pass over a VCD dump.")
    ap.add_argument("path")
    ap.add_argument("--limit-lines", type=int, default=None, help="stop after N lines")
    args = ap.parse_args()
    print(json.dumps(check(args.path, args.limit_lines), indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
