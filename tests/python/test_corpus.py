"""Real dumps written by many simulators and tools: each one opens and scans
with the outcome recorded beside it in MANIFEST.tsv, and the value-reading
functions agree with one another on every dump that reads cleanly."""

import csv
import functools
import re
from pathlib import Path

import pytest

import wavescan

CORPUS = Path(__file__).parents[2] / ".." / "shared" / "vcd-corpus"
MANIFEST = CORPUS / "MANIFEST.tsv"

# Most signals of one dump whose find results are checked, and rows per signal.
FIND_SIGNALS = 12
FIND_ROWS = 3


def load_manifest():
    if not MANIFEST.is_file():
        return []
    with MANIFEST.open(newline="", encoding="utf-8") as handle:
        return list(csv.DictReader(handle, delimiter="\t"))


ENTRIES = load_manifest()


# Outcomes recorded before the reader learnt the variable and scope types,
# attribute commands and nine-state values of SystemVerilog and VHDL dumps.
# These dumps read now, or (EVCD, another format) fail one step later.
DIALECT_OUTCOMES = {
    "generated/ghdl_types.vcd": "OK",
    "generated/verilator_sv_types.vcd": "OK",
    "ghdl/idea.vcd": "OK",
    "ghdl/pcpu.vcd": "OK",
    "ghdl/vhdltype_fst.vcd": "OK",
    "gtkwave/analyzer_vcd_extensions.vcd": "OK",
    "gtkwave/test_basic_fstwriter.vcd": "OK",
    "gtkwave/test_evcd.vcd": "header: invalid digit found in string at line 5",
    "nvc/fulladder_delay_tb.vcd": "OK",
    "nvc/manytypes2.vcd": "OK",
    "nvc/shortstring.vcd": "OK",
    "nvc/xwb_fofb_shaper_arrays.vcd": "OK",
    "questa/uart_intel_starter.vcd": "OK",
    "verilator/t_trace_basic_fst.vcd": "OK",
    "verilator/t_trace_complex_structs_fst.vcd": "OK",
    "xcelium/ahb_lite_top_dump.vcd": "OK",
}


# Outcomes recorded before the reader took a scope without a name, a blank
# between a scalar value and its identifier code, and $timezero.
WRITER_HABIT_OUTCOMES = {
    "gtkwave/test_timezero.vcd": "OK",
    "handwritten/space_before_id.vcd": "OK",
    "pyvcd/jtag_atxmega256a3u.vcd": "OK",
    "verilator/empty_scope_name.vcd": "OK",
}


def outcome_of(entry):
    """Returns the outcome expected for a dump: the model outcome recorded in
    the features column, unless the dump is one of DIALECT_OUTCOMES or
    WRITER_HABIT_OUTCOMES."""
    if entry["file"] in DIALECT_OUTCOMES:
        return DIALECT_OUTCOMES[entry["file"]]
    if entry["file"] in WRITER_HABIT_OUTCOMES:
        return WRITER_HABIT_OUTCOMES[entry["file"]]
    models = [item.strip()[len("model:"):] for item in entry["features"].split(";") if item.strip().startswith("model:")]
    assert len(models) == 1, entry["features"]
    return models[0]


def expected_messages(model):
    """Returns the expected (list_signals, metadata) messages for a model
    outcome, None where the function answers."""
    if model == "OK":
        return None, None
    if model == "MissingEnddefinitions":
        message = "missing $enddefinitions marker in VCD file"
        return message, message
    if model.startswith("DuplicateSignal: "):
        message = "duplicate signal name detected: " + model[len("DuplicateSignal: "):]
        return message, message
    if model.startswith("header: "):
        message = "unexpected parse error: " + model[len("header: "):]
        return message, message
    if model.startswith("body: "):
        # A parenthesised note before " at line" explains the entry; it is not
        # part of the parser's message.
        text = re.sub(r" \([^()]*\)(?= at line \d+$)", "", model[len("body: "):])
        return None, "I/O error: " + text
    raise AssertionError(f"unknown model outcome {model!r}")


def params(entries):
    if not entries:
        return [pytest.param(None, id="corpus-absent")]
    return [pytest.param(entry, id=entry["file"]) for entry in entries]


CLEAN = [entry for entry in ENTRIES if outcome_of(entry) == "OK"]


def path_of(entry):
    if entry is None:
        pytest.skip(f"VCD corpus not found at {CORPUS}")
    return str(CORPUS / entry["file"])


def answer(function, *args):
    try:
        return function(*args), None
    except RuntimeError as error:
        return None, str(error)


def test_manifest_lists_existing_files():
    if not ENTRIES:
        pytest.skip(f"VCD corpus not found at {CORPUS}")
    missing = [entry["file"] for entry in ENTRIES if not (CORPUS / entry["file"]).is_file()]
    assert missing == []
    for entry in ENTRIES:
        expected_messages(outcome_of(entry))


@pytest.mark.parametrize("entry", params(ENTRIES))
def test_open_and_scan_outcome(entry):
    path = path_of(entry)
    list_expected, meta_expected = expected_messages(outcome_of(entry))
    names, list_error = answer(wavescan.list_signals, path)
    meta, meta_error = answer(wavescan.metadata, path)
    assert (list_error, meta_error) == (list_expected, meta_expected)
    if names is not None and meta is not None:
        assert meta["signal_count"] == len(names)
        assert list(meta) == ["signal_count", "start_time", "end_time", "timescale"]
    if names is not None:
        assert len(set(names)) == len(names)


@functools.lru_cache(maxsize=None)
def scanned(path):
    """Returns the names and, per name, the (time, value) rows of one clean dump."""
    names = wavescan.list_signals(path)
    per_signal = {name: [] for name in names}
    for row in wavescan.extract(path, names):
        per_signal[row["signal"]].append((row["time"], row["value"]))
    return names, per_signal


def is_decimal(text):
    return text.isascii() and text.isdigit()


def toggle_bounds(values):
    """Returns the least and the greatest toggle count the rows allow.

    A toggle is a change of the rendered value between consecutive rows. It
    renders like the display text except for an integer of a signal two or
    more bits wide (written in hexadecimal), so two equal decimal display
    texts may still count as a toggle when one is an integer and the other a
    real or a text; every other pair counts exactly when the display texts
    differ."""
    differing = sum(1 for a, b in zip(values, values[1:]) if a != b)
    uncertain = sum(1 for a, b in zip(values, values[1:]) if a == b and is_decimal(a))
    return differing, differing + uncertain


@pytest.mark.parametrize("entry", params(CLEAN))
def test_toggles_agree_with_extract(entry):
    path = path_of(entry)
    names, per_signal = scanned(path)
    counts = wavescan.toggles(path, names)
    assert sorted(counts) == sorted(names)
    wrong = []
    for name in names:
        values = [value for _, value in per_signal[name]]
        low, high = toggle_bounds(values)
        if not low <= counts[name] <= high:
            wrong.append((name, counts[name], low, high))
    assert wrong == []


def searchable(value):
    """Tells whether find with this display text as its target must match a
    change showing that display text: a canonical decimal number, or a text
    that is not read as a number and that lower-casing leaves unchanged."""
    if value != value.strip() or value == "":
        return False
    if is_decimal(value):
        return value == "0" or (not value.startswith("0") and int(value) < 2**128)
    if re.fullmatch(r"\+?[0-9]+", value) or re.fullmatch(r"0x\+?[0-9a-f]+", value.lower()):
        return False
    return value.lower() == value


def sample(items, count):
    if len(items) <= count:
        return list(items)
    step = len(items) / count
    return [items[int(i * step)] for i in range(count)]


@pytest.mark.parametrize("entry", params(CLEAN))
def test_find_returns_a_change_no_later_than_the_sampled_one(entry):
    path = path_of(entry)
    names, per_signal = scanned(path)
    with_rows = [name for name in names if per_signal[name]]
    wrong = []
    for name in sample(with_rows, FIND_SIGNALS):
        rows = per_signal[name]
        in_order = all(a[0] <= b[0] for a, b in zip(rows, rows[1:]))
        for index in sample(range(len(rows)), FIND_ROWS):
            time, value = rows[index]
            if not searchable(value):
                continue
            first = next(i for i, (_, v) in enumerate(rows) if v == value)
            result = wavescan.find(path, name, value)
            hits = [i for i, row in enumerate(rows[: first + 1]) if row == (result["time"], result["value"])]
            if not (result["found"] and result["signal"] == name and hits and (result["time"] <= time or not in_order)):
                wrong.append((name, value, time, result))
    assert wrong == []


@pytest.mark.parametrize("entry", params(CLEAN))
def test_compare_with_itself_passes(entry):
    path = path_of(entry)
    names, _ = scanned(path)
    result = wavescan.compare(path, path)
    assert result == {
        "passed": True,
        "file1": path,
        "file2": path,
        "common_signals": sorted(names, key=lambda name: name.encode("utf-8")),
        "signals_only_in_file1": [],
        "signals_only_in_file2": [],
        "total_mismatches": 0,
        "signals_with_mismatches": 0,
        "mismatches": [],
    }
