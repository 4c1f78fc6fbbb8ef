"""Answers pinned from an earlier build, for every corpus dump and for
thousands of seeded damaged copies of them.

Each dump gets a fixed list of calls (all six functions, with windows,
duplicate names, find targets taken from its own rows, compare against
itself and against a damaged copy). The answer of each call (its result,
or the type and message of its error) is reduced to a short hash. The
pinned file holds the calls and the hashes, so that a later build runs
exactly the same calls and must give exactly the same answers, at one
thread and at several threads reading 64-byte chunks.

    python tests/python/pinned_answers.py tests/data/pinned_answers.json

writes the file with whatever wavescan is importable (PYTHONPATH selects
the build whose answers are pinned).
"""

from __future__ import annotations

import csv
import hashlib
import json
import os
import random
import sys
from pathlib import Path
from typing import Any

ROOT = Path(__file__).parents[2]
CORPUS = ROOT / ".." / "shared" / "vcd-corpus"
PINNED = ROOT / "tests" / "data" / "pinned_answers.json"

# Damaged copies per real dump, and the dumps that get them.
MUTANTS_PER_DUMP = 32
MUTATED_DUMP_BYTES = 300 * 1024

# Bytes that change how a VCD line reads.
ALPHABET = b"01bxzXZuw-#$ \n\t\r!\"%r.s2\x80\xff"

# A value no dump holds: find must read the whole body for it.
NEVER = "0x123456789abcdef0123"

# The two ways every call is run: one thread, and three threads reading
# chunks of 64 bytes, so that seams fall everywhere.
SETTINGS = [("1", None), ("3", "64")]


def corpus_dumps() -> list[Path]:
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.is_file():
        return []
    with manifest.open(newline="", encoding="utf-8") as handle:
        entries = list(csv.DictReader(handle, delimiter="\t"))
    return sorted(CORPUS / e["file"] for e in entries if (CORPUS / e["file"]).is_file())


def mutate(data: bytes, generator: random.Random) -> bytes:
    """Returns data with one to three random edits: a byte replaced, a short
    span deleted, a byte inserted, a line repeated, or the end cut off."""
    out = bytearray(data)
    for _ in range(generator.randint(1, 3)):
        if not out:
            break
        at = generator.randrange(len(out))
        edit = generator.randrange(5)
        if edit == 0:
            out[at] = generator.choice(ALPHABET)
        elif edit == 1:
            del out[at:at + generator.randint(1, 4)]
        elif edit == 2:
            out.insert(at, generator.choice(ALPHABET))
        elif edit == 3:
            start = out.rfind(b"\n", 0, at) + 1
            end = out.find(b"\n", at)
            end = len(out) if end < 0 else end + 1
            out[start:start] = out[start:end]
        else:
            del out[at:]
    return bytes(out)


def mutant(base: bytes, key: str, index: int) -> bytes:
    """Returns damaged copy number index of the dump named key."""
    return mutate(base, random.Random(f"{key}#{index}"))


def answer_hash(paths: dict[str, str], function: Any, *args: Any, **kwargs: Any) -> str:
    """Returns a short hash of the call's result, or of its error's type and
    message, with each path in paths written as its token."""
    try:
        value: Any = ["ok", function(*args, **kwargs)]
    except (RuntimeError, OSError, ValueError, TypeError) as error:
        value = ["error", type(error).__name__, str(error)]
    text = json.dumps(value, sort_keys=True, ensure_ascii=False)
    for path, token in sorted(paths.items(), key=lambda item: -len(item[0])):
        text = text.replace(json.dumps(path)[1:-1], token)
    return hashlib.sha256(text.encode()).hexdigest()[:12]


def plan_calls(ws: Any, dump: Path) -> list[list[Any]]:
    """Returns the calls made on dump and on its damaged copies, chosen from
    what the pinning build reads of dump: [function name, positional args,
    keyword args]. In the arguments "@" stands for the dump read, "@other"
    for the dump it is compared with, and "@names", "@some" and "@first5"
    for the real dump's signal names (all, every third and the first, the
    first five), which its pinned list_signals answer proves."""
    calls: list[list[Any]] = [["list_signals", ["@"], {}], ["metadata", ["@"], {}]]
    names = signal_names(ws, dump)
    try:
        end_time = ws.metadata(str(dump))["end_time"]
    except Exception:
        end_time = 100
    low, high = end_time // 3, 2 * end_time // 3
    calls += [
        ["extract", ["@", "@names"], {}],
        ["extract", ["@", "@some"], {"start": low, "end": high}],
        ["toggles", ["@", "@names"], {}],
        ["toggles", ["@", "@some"], {"start": low, "end": high}],
        ["toggles", ["@", "@first5"], {"start": high, "end": low}],
    ]
    try:
        rows = ws.extract(str(dump), names)
    except Exception:
        rows = []
    generator = random.Random(str(dump.name))
    picks = generator.sample(rows, min(4, len(rows)))
    for row in picks:
        calls.append(["find", ["@", row["signal"], row["value"]], {}])
        calls.append(["find", ["@", row["signal"], row["value"].upper()], {"occurrence": 2}])
    if names:
        calls.append(["find", ["@", names[0], NEVER], {}])
        calls.append(["find", ["@", names[-1], "x"], {"start": low}])
    calls += [
        ["compare", ["@", "@"], {}],
        ["compare", ["@", "@other"], {}],
        ["compare", ["@other", "@"], {"max_mismatches": 1}],
        ["compare", ["@", "@other"], {"ignore_unknown": True, "signals": "@some"}],
        ["compare", ["@", "@other"], {"start": low, "end": high, "max_mismatches": 0}],
    ]
    return calls


def signal_names(ws: Any, dump: Path) -> list[str]:
    try:
        return list(ws.list_signals(str(dump)))
    except Exception:
        return []


def bind(value: Any, dump: Path, other: Path, names: list[str]) -> Any:
    """Returns an argument with its tokens replaced."""
    tokens = {"@": str(dump), "@other": str(other), "@names": names, "@some": names[::3] + names[:1],
              "@first5": names[:5]}
    return tokens[value] if isinstance(value, str) and value in tokens else value


def run_call(ws: Any, call: list[Any], dump: Path, other: Path, names: list[str]) -> str:
    name, args, kwargs = call
    paths = {str(dump): "@", str(other): "@other"}
    return answer_hash(paths, getattr(ws, name), *[bind(a, dump, other, names) for a in args],
                       **{k: bind(v, dump, other, names) for k, v in kwargs.items()})


def with_settings(threads: str, chunk: str | None):
    """Sets the scan settings for the calls that follow."""
    os.environ["WAVESCAN_THREADS"] = threads
    if chunk is None:
        os.environ.pop("WAVESCAN_CHUNK_BYTES", None)
    else:
        os.environ["WAVESCAN_CHUNK_BYTES"] = chunk


def cases(work: Path, every: int = 1) -> list[tuple[str, str, Path, Path]]:
    """Returns (key, base key, dump, other) for every corpus dump and for
    every every-th damaged copy, writing the copies into work. A real dump
    is compared with its first damaged copy; a damaged copy with its real
    dump."""
    out: list[tuple[str, str, Path, Path]] = []
    for dump in corpus_dumps():
        key = str(dump.relative_to(CORPUS))
        data = dump.read_bytes()
        copies = MUTANTS_PER_DUMP if len(data) <= MUTATED_DUMP_BYTES else 0
        first = work / (key.replace("/", "__") + ".0")
        first.write_bytes(mutant(data, key, 0))
        out.append((key, key, dump, first))
        for i in range(0, copies, every):
            path = work / (key.replace("/", "__") + f".{i}")
            if i:
                path.write_bytes(mutant(data, key, i))
            out.append((f"{key}#{i}", key, path, dump))
    return out


def pin(target: Path) -> None:
    import tempfile

    import wavescan as ws

    calls: dict[str, list[list[Any]]] = {}
    answers: dict[str, str] = {}
    with tempfile.TemporaryDirectory() as scratch:
        for key, base, dump, other in cases(Path(scratch)):
            with_settings(*SETTINGS[0])
            if base not in calls:
                calls[base] = plan_calls(ws, CORPUS / base)
            names = signal_names(ws, CORPUS / base)
            hashes = [run_call(ws, call, dump, other, names) for call in calls[base]]
            # The pinning build must itself agree with its chunked reading.
            with_settings(*SETTINGS[1])
            for call, expected in zip(calls[base], hashes):
                if run_call(ws, call, dump, other, names) != expected:
                    raise SystemExit(f"pinning build disagrees with itself: {key} {call[0]}")
            answers[key] = ",".join(hashes)
    pinned = {"calls": calls, "answers": answers}
    target.write_text(json.dumps(pinned, separators=(",", ":"), sort_keys=True) + "\n")
    print(f"pinned {sum(len(a.split(',')) for a in answers.values())} answers of {len(answers)} dumps into {target}")


def repin(target: Path, keys: list[str]) -> None:
    """Pins the answers of the named dumps again with the build at hand, for
    a change of behaviour that was meant; the calls stay as they were."""
    import tempfile

    import wavescan as ws

    pinned = json.loads(target.read_text())
    with tempfile.TemporaryDirectory() as scratch:
        wanted = {key: (base, dump, other) for key, base, dump, other in cases(Path(scratch)) if key in keys}
        for key in keys:
            base, dump, other = wanted[key]
            with_settings(*SETTINGS[0])
            names = signal_names(ws, CORPUS / base)
            pinned["answers"][key] = ",".join(run_call(ws, call, dump, other, names) for call in pinned["calls"][base])
    target.write_text(json.dumps(pinned, separators=(",", ":"), sort_keys=True) + "\n")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--repin":
        repin(PINNED, sys.argv[2:])
    else:
        pin(Path(sys.argv[1]) if len(sys.argv) > 1 else PINNED)
