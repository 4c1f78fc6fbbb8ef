"""Damaged dumps: seeded mutations of the sample dump and of small real dumps.
Whatever the damage, every function answers or raises RuntimeError, and the
functions that read the whole body agree on it: all of them answer, or all of
them raise the same message. Nothing partial, nothing else raised."""

import csv
import random
from pathlib import Path

import pytest

import wavescan

ROOT = Path(__file__).parents[2]
SAMPLE = ROOT / "examples" / "sample.vcd"
CORPUS = ROOT / ".." / "shared" / "vcd-corpus"

# Real dumps of at most this size take part, at most this many of them.
SMALL_DUMP_BYTES = 48 * 1024
REAL_DUMPS = 12
MUTANTS_PER_DUMP = 25

# A value no dump here holds: find must read the whole body for it.
NEVER = "0x123456789abcdef0123"

# Bytes that change how a VCD line reads.
ALPHABET = b"01bxzXZuw-#$ \n\t\r!\"%r.s2\x80\xff"


def small_real_dumps():
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.is_file():
        return []
    with manifest.open(newline="", encoding="utf-8") as handle:
        entries = list(csv.DictReader(handle, delimiter="\t"))
    paths = [CORPUS / entry["file"] for entry in entries]
    small = sorted(p for p in paths if p.is_file() and p.stat().st_size <= SMALL_DUMP_BYTES)
    # Spread the choice over the whole sorted list, so many simulators appear.
    step = max(1, len(small) // REAL_DUMPS)
    return small[::step][:REAL_DUMPS]


def mutate(data, generator):
    """Returns data with one to three random edits: a byte replaced, a short
    span deleted, a byte inserted, a line repeated, or the end cut off."""
    data = bytearray(data)
    for _ in range(generator.randint(1, 3)):
        if not data:
            break
        at = generator.randrange(len(data))
        edit = generator.randrange(5)
        if edit == 0:
            data[at] = generator.choice(ALPHABET)
        elif edit == 1:
            del data[at:at + generator.randint(1, 4)]
        elif edit == 2:
            data.insert(at, generator.choice(ALPHABET))
        elif edit == 3:
            start = data.rfind(b"\n", 0, at) + 1
            end = data.find(b"\n", at)
            end = len(data) if end < 0 else end + 1
            data[start:start] = data[start:end]
        else:
            del data[at:]
    return bytes(data)


def answer(function, *args, **kwargs):
    """Returns (result, None) or (None, message of the RuntimeError)."""
    try:
        return function(*args, **kwargs), None
    except RuntimeError as error:
        return None, str(error)


def base_dumps():
    return [SAMPLE] + small_real_dumps()


@pytest.mark.parametrize("base", base_dumps(), ids=lambda p: str(p.relative_to(p.parents[1])))
def test_whole_body_readers_agree_on_damaged_dumps(base, tmp_path):
    original = base.read_bytes()
    generator = random.Random(f"{base.parent.name}/{base.name}")
    for number in range(MUTANTS_PER_DUMP):
        data = mutate(original, generator)
        path = tmp_path / f"mutant{number}.vcd"
        path.write_bytes(data)
        path = str(path)
        context = f"mutant {number} of {base.name}"

        names, list_error = answer(wavescan.list_signals, path)
        meta, meta_error = answer(wavescan.metadata, path)
        if list_error is not None:
            # The header does not read: every function says so.
            assert meta_error == list_error, context
            assert answer(wavescan.toggles, path, ["x"])[1] == list_error, context
            continue
        if not names:
            continue
        toggles, toggles_error = answer(wavescan.toggles, path, names)
        rows, extract_error = answer(wavescan.extract, path, names)
        found, find_error = answer(wavescan.find, path, names[0], NEVER)
        compared, compare_error = answer(wavescan.compare, path, path)
        assert toggles_error == meta_error, context
        assert extract_error == meta_error, context
        assert find_error == meta_error, context
        assert compare_error == meta_error, context
        if meta_error is not None:
            assert meta_error.startswith("I/O error: "), context
            continue
        assert meta["signal_count"] == len(names), context
        assert found["found"] is False, context
        assert compared["passed"] is True, context
        assert set(toggles) == set(names), context
        per_name = {name: 0 for name in names}
        for row in rows:
            per_name[row["signal"]] += 1
        # A toggle is a pair of consecutive changes.
        assert all(toggles[n] <= max(0, per_name[n] - 1) for n in names), context
