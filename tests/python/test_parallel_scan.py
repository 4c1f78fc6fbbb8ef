"""Bodies read by worker threads, in chunks: every function answers exactly as
with WAVESCAN_THREADS=1, on real dumps and damaged ones, whatever the thread
count and chunk size; the interpreter lock is free while a call runs; Ctrl-C
ends a long call with KeyboardInterrupt; and a file changed during a parallel
scan fails the call."""

import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import wavescan
from children import default_sigint
from sampling import sampled
from scan_settings import set_scan
from test_corpus import ENTRIES, params, path_of
from test_mutated_dumps import base_dumps, mutate

# A value no dump here holds: find must read the whole body for it.
NEVER = "0x123456789abcdef0123"

# (threads, chunk bytes) of the parallel readings compared with one thread.
SETTINGS = [(2, 64), (5, 64), (2, 777), (5, 4096), (5, 65536)]


def answer(function, *args, **kwargs):
    """Returns the result, or the message of the RuntimeError raised."""
    try:
        return function(*args, **kwargs)
    except RuntimeError as error:
        return f"RuntimeError: {error}"


def answers(path):
    """Returns what every function answers for one dump, in a fixed order."""
    names = answer(wavescan.list_signals, path)
    out = {"list_signals": names, "metadata": answer(wavescan.metadata, path)}
    if not isinstance(names, list) or not names:
        out["toggles"] = answer(wavescan.toggles, path, ["x"])
        return out
    out["extract"] = answer(wavescan.extract, path, names)
    out["toggles"] = answer(wavescan.toggles, path, names)
    out["find_never"] = answer(wavescan.find, path, names[0], NEVER)
    out["compare"] = answer(wavescan.compare, path, path)
    meta = out["metadata"]
    if isinstance(meta, dict):
        # A window in the middle: the scan stops at its end.
        low = meta["start_time"] + (meta["end_time"] - meta["start_time"]) // 3
        high = meta["start_time"] + 2 * (meta["end_time"] - meta["start_time"]) // 3
        out["extract_window"] = answer(wavescan.extract, path, names, low, high)
        out["toggles_window"] = answer(wavescan.toggles, path, names, low, high)
    rows = out["extract"]
    if isinstance(rows, list) and rows:
        # A value found half way: find stops early and proves the file.
        row = rows[len(rows) // 2]
        out["find_half_way"] = answer(wavescan.find, path, row["signal"], row["value"])
    return out


# Every fourth corpus dump in the quick run, all of them in the full one.
@pytest.mark.parametrize("entry", params(sampled(ENTRIES, 4)))
def test_corpus_dump_reads_the_same_in_chunks(entry, monkeypatch):
    path = path_of(entry)
    set_scan(monkeypatch, 1)
    reference = answers(path)
    for threads, chunk_bytes in SETTINGS:
        set_scan(monkeypatch, threads, chunk_bytes)
        assert answers(path) == reference, (threads, chunk_bytes)


@pytest.mark.parametrize("base", base_dumps(), ids=lambda p: str(p.relative_to(p.parents[1])))
def test_damaged_dump_reads_the_same_in_chunks(base, tmp_path, monkeypatch):
    import random

    original = base.read_bytes()
    generator = random.Random(f"chunks/{base.parent.name}/{base.name}")
    for number in range(10):
        path = tmp_path / f"mutant{number}.vcd"
        path.write_bytes(mutate(original, generator))
        set_scan(monkeypatch, 1)
        reference = answers(str(path))
        for threads, chunk_bytes in SETTINGS[:3]:
            set_scan(monkeypatch, threads, chunk_bytes)
            assert answers(str(path)) == reference, (number, threads, chunk_bytes)


HEADER = (
    "$timescale 1ps $end\n$scope module top $end\n"
    "$var wire 1 ! clk $end\n$var wire 8 \" bus [7:0] $end\n$var wire 1 # rare $end\n"
    "$upscope $end\n$enddefinitions $end\n"
)


def write_large_dump(path, megabytes):
    """Writes a dump of about the given size: a block of 10,000 times with
    clock and bus changes, repeated (times restart with each block)."""
    block = "".join(f"#{t}\n{t & 1}!\nb{t & 255:b} \"\n" for t in range(10000)).encode()
    with open(path, "wb") as out:
        out.write(HEADER.encode())
        for _ in range(max(1, megabytes * 1024 * 1024 // len(block))):
            out.write(block)
        out.write(b"#10000\n1#\n")
    return str(path)


@pytest.fixture(scope="module")
def large_dump(tmp_path_factory):
    return write_large_dump(tmp_path_factory.mktemp("large") / "large.vcd", 128)


def test_large_dump_reads_the_same_in_chunks(large_dump, monkeypatch):
    calls = [
        lambda: wavescan.metadata(large_dump),
        lambda: wavescan.toggles(large_dump, ["top.clk", "top.bus[7:0]", "top.rare"]),
        lambda: wavescan.find(large_dump, "top.rare", "1"),
        lambda: wavescan.extract(large_dump, ["top.rare", "top.bus[7:0]"], 9990, 9999),
    ]
    set_scan(monkeypatch, 1)
    reference = [call() for call in calls]
    for threads, chunk_bytes in [(2, None), (5, 100000)]:
        set_scan(monkeypatch, threads, chunk_bytes)
        assert [call() for call in calls] == reference, (threads, chunk_bytes)


LONG_CALLS = {
    "metadata": lambda path: wavescan.metadata(path),
    "toggles": lambda path: wavescan.toggles(path, ["top.clk", "top.bus[7:0]"]),
    "find": lambda path: wavescan.find(path, "top.clk", NEVER),
    "extract": lambda path: wavescan.extract(path, ["top.rare"]),
    "compare": lambda path: wavescan.compare(path, path, signals=["top.rare"]),
}


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("operation", sorted(LONG_CALLS))
def test_other_python_thread_runs_during_a_call(large_dump, monkeypatch, threads, operation):
    set_scan(monkeypatch, threads)
    counts = {"value": 0}
    done = threading.Event()

    def count():
        while not done.is_set():
            counts["value"] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.05)
        before = counts["value"]
        LONG_CALLS[operation](large_dump)
        during = counts["value"] - before
    finally:
        done.set()
        counter.join()
    # Holding the interpreter lock for the whole call would leave the
    # counting thread still, or nearly so.
    assert during > 10000


CHILD = textwrap.dedent(
    """
    import json, os, signal, sys, time
    import wavescan

    path, operation, threads, handler = sys.argv[1:5]
    os.environ["WAVESCAN_THREADS"] = threads
    if handler == "raises":
        def raise_value_error(signum, frame):
            raise ValueError("raised by the handler")
        signal.signal(signal.SIGINT, raise_value_error)
    names = ["top.clk", "top.bus[7:0]", "top.rare"]
    calls = {
        "list_signals": lambda: wavescan.list_signals(path),
        "_timescale": lambda: wavescan._timescale(path),
        "metadata": lambda: wavescan.metadata(path),
        "toggles": lambda: wavescan.toggles(path, names),
        "find": lambda: wavescan.find(path, "top.clk", "0x123456789abcdef0123"),
        "extract": lambda: wavescan.extract(path, ["top.rare"]),
        "compare": lambda: wavescan.compare(path, path, signals=["top.rare"]),
    }
    in_call = False
    print("ready", flush=True)
    try:
        while True:
            in_call = True
            result = calls[operation]()
            in_call = False
    except BaseException as error:
        print(json.dumps({"in_call": in_call, "at": time.monotonic(), "error": type(error).__name__}), flush=True)
    """
)


def interrupt_child(path, operation, threads, handler="default"):
    """Runs the operation over and over in a child, sends it SIGINT, and
    returns what the child reported and how long it took to react."""
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, path, operation, str(threads), handler],
        stdout=subprocess.PIPE,
        text=True,
        preexec_fn=default_sigint,
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        report = json.loads(child.stdout.readline())
        child.wait(timeout=30)
    finally:
        child.kill()
        child.wait()
    return report, report["at"] - sent


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("operation", ["metadata", "toggles", "find", "extract", "compare"])
def test_ctrl_c_ends_a_long_call(large_dump, operation, threads):
    for attempt in range(3):
        report, delay = interrupt_child(large_dump, operation, threads)
        # A signal landing between two calls (rare) proves nothing: again.
        if report["in_call"]:
            break
    assert report["error"] == "KeyboardInterrupt"
    assert report["in_call"], "the interrupt came only after the call returned"
    assert delay < 2.0


@pytest.mark.parametrize("operation", ["list_signals", "_timescale"])
def test_ctrl_c_ends_an_endless_header(operation):
    report, delay = interrupt_child("/dev/zero", operation, 2)
    assert report == {"in_call": True, "at": report["at"], "error": "KeyboardInterrupt"}
    assert delay < 2.0


def test_signal_handler_exception_ends_the_call(large_dump):
    for attempt in range(3):
        report, _ = interrupt_child(large_dump, "toggles", 2, handler="raises")
        if report["in_call"]:
            break
    assert report["error"] == "ValueError"
    assert report["in_call"]


def append_lines(path):
    with open(path, "ab") as out:
        out.write(b"#20000\n0!\n")


def truncate_at_a_line(path):
    size = os.path.getsize(path)
    with open(path, "r+b") as handle:
        handle.seek(size // 2)
        handle.readline()
        handle.truncate(handle.tell())


def rewrite_in_place(path):
    with open(path, "r+b") as handle:
        handle.seek(os.path.getsize(path) // 2)
        handle.readline()
        handle.write(b"#")


# What a call reports when its file changed while it ran, depending on when
# the change met it: while the header was read, or by a later check.
CHANGED_MESSAGES = {
    "I/O error: VCD source does not match the opened generation",
    "I/O error: VCD changed while reading its header",
    "I/O error: VCD changed while calculating file identity",
}


@pytest.mark.parametrize("change", [append_lines, truncate_at_a_line, rewrite_in_place], ids=lambda f: f.__name__)
@pytest.mark.parametrize("operation", ["metadata", "toggles", "extract", "compare"])
def test_file_changed_during_a_parallel_scan_fails(large_dump, tmp_path, monkeypatch, change, operation):
    path = str(tmp_path / "changing.vcd")
    shutil.copyfile(large_dump, path)
    # Four threads: compare's two scans get two each. Chunks of 4 KiB make
    # the scan last long enough that the change lands while it runs, however
    # loaded the machine.
    set_scan(monkeypatch, 4, 4096)
    calls = {
        "metadata": lambda: wavescan.metadata(path),
        "toggles": lambda: wavescan.toggles(path, ["top.clk"]),
        "extract": lambda: wavescan.extract(path, ["top.rare"]),
        "compare": lambda: wavescan.compare(large_dump, path, signals=["top.clk"]),
    }

    def change_soon():
        time.sleep(0.02)
        change(path)

    changer = threading.Thread(target=change_soon)
    changer.start()
    try:
        with pytest.raises(RuntimeError) as raised:
            calls[operation]()
    finally:
        changer.join()
    assert str(raised.value) in CHANGED_MESSAGES
