"""Compressed dumps cut while a call reads them: multi-frame zstd, BGZF,
several gzip members, xz blocks and bzip2, each truncated at many offsets
and moments while toggles reads it, at one thread and at two. Every call
returns within its deadline, with the answer of the whole old file or with
a clean error; never with another answer. The calls run in a child process,
so that a call that never returns fails the test instead of holding it. A
quick run makes a few trials of each case; WAVESCAN_TEST_FULL=1 makes
hundreds in all."""

from __future__ import annotations

import json
import os
import random
import select
import shutil
import subprocess
import sys
import time

import pytest

FULL = os.environ.get("WAVESCAN_TEST_FULL") == "1"
TRIALS = 30 if FULL else 3
DEADLINE = 20.0

HEADER = (
    "$timescale 1 ns $end\n$scope module top $end\n$var wire 1 ! clk $end\n"
    "$var wire 8 \" bus [7:0] $end\n$var wire 1 # rare $end\n$var real 64 % level $end\n"
    "$upscope $end\n$enddefinitions $end\n"
)
NAMES = ["top.clk", "top.bus[7:0]", "top.rare"]
PIECES = 24


def body() -> str:
    """Returns a body whose real signal's digits compress badly: the
    compressed file holds several units (a zstd frame group is 1 MiB), and
    a unit is planned at an offset a cut may fall below."""
    rng = random.Random(7)
    return "".join(f"#{t}\n{t & 1}!\nb{(t * 37) & 255:b} \"\nr0.{rng.getrandbits(50):015d} %\n"
                   + ("1#\n" if t % 997 == 0 else "") for t in range(150_000))


def joined(command: list[str]) -> callable:
    """Returns a writer that compresses the dump's pieces one by one and
    joins them; it returns the file and the offsets where a piece begins."""

    def write(data: bytes) -> tuple[bytes, set[int]]:
        step = -(-len(data) // PIECES)
        pieces = [run_tool(command, data[at:at + step]) for at in range(0, len(data), step)]
        starts = {sum(len(p) for p in pieces[:i]) for i in range(len(pieces))}
        return b"".join(pieces), starts

    return write


def whole(command: list[str]) -> callable:
    return lambda data: (run_tool(command, data), set())


def run_tool(command: list[str], data: bytes) -> bytes:
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


# Each form: its tool, how it is written, and the name its errors carry.
FORMS = {
    "zstd_frames": ("zstd", joined(["zstd", "-q", "-1", "-c"]), "zstd"),
    "pzstd": ("pzstd", whole(["pzstd", "-q", "-p", "2", "-c"]), "zstd"),
    "bgzf": ("bgzip", whole(["bgzip", "-c"]), "gzip"),
    "gzip_members": ("gzip", joined(["gzip", "-1", "-c"]), "gzip"),
    "xz_blocks": ("xz", whole(["xz", "-T2", "-1", "--block-size=65536", "-c"]), "xz"),
    "bzip2": ("bzip2", whole(["bzip2", "-1", "-c"]), "bzip2"),
}

# What a call reports when its file changed while it ran.
CHANGED_MESSAGES = {
    "I/O error: VCD source does not match the opened generation",
    "I/O error: VCD changed while reading its header",
    "I/O error: VCD changed while calculating file identity",
    "I/O error: VCD changed while calculating content fingerprint",
    "I/O error: VCD changed while calculating header fingerprint",
}

# The child: reads paths from stdin, answers each with toggles as one JSON line.
CHILD = r"""
import json, sys, wavescan
names = json.loads(sys.argv[1])
print("ready", flush=True)
for line in sys.stdin:
    try:
        out = {"answer": wavescan.toggles(line.strip(), names)}
    except RuntimeError as error:
        out = {"error": type(error).__name__, "message": str(error)}
    except BaseException as error:
        out = {"error": type(error).__name__, "message": repr(error), "unclean": True}
    print(json.dumps(out, sort_keys=True), flush=True)
"""


class Child:
    """A child process that runs toggles on the paths it is given, at the given thread count."""

    def __init__(self, threads: int):
        env = {**os.environ, "WAVESCAN_THREADS": str(threads)}
        env.pop("WAVESCAN_CHUNK_BYTES", None)
        self.process = subprocess.Popen(
            [sys.executable, "-c", CHILD, json.dumps(NAMES)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
        )
        assert self.reply(DEADLINE) == "ready"

    def send(self, path: str) -> None:
        self.process.stdin.write(path + "\n")
        self.process.stdin.flush()

    def reply(self, deadline: float) -> str | None:
        """Returns the child's next line, or None when none came within deadline seconds."""
        ready, _, _ = select.select([self.process.stdout], [], [], deadline)
        return self.process.stdout.readline().strip() if ready else None

    def close(self) -> None:
        self.process.kill()
        self.process.wait()


def cut(path: str, size: int) -> None:
    with open(path, "r+b") as handle:
        handle.truncate(size)


@pytest.fixture(scope="module")
def plain_dump(tmp_path_factory):
    path = tmp_path_factory.mktemp("cut") / "plain.vcd"
    path.write_text(HEADER + body())
    return path


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("form", list(FORMS))
def test_a_dump_cut_while_read_answers_as_before_or_fails_cleanly(form, threads, plain_dump, tmp_path):
    tool, write, name = FORMS[form]
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")
    packed, starts = write(plain_dump.read_bytes())
    intact = tmp_path / "intact.vcd"
    intact.write_bytes(packed)
    child = Child(threads)
    try:
        started = time.monotonic()
        child.send(str(intact))
        want = child.reply(DEADLINE)
        took = time.monotonic() - started
        assert want is not None and "answer" in json.loads(want), want
        rng = random.Random(f"{form}/{threads}")
        path = tmp_path / "cut.vcd"
        wrong = []
        for trial in range(TRIALS):
            # Cuts all over the file, at moments all over the call. A file
            # cut between two pieces before the call opens it is a shorter
            # dump, with answers of its own: no cut falls there.
            size = rng.randrange(len(packed) // 20, len(packed))
            size -= size in starts
            delay = rng.uniform(0, took * 1.2)
            path.write_bytes(packed)
            child.send(str(path))
            time.sleep(delay)
            cut(str(path), size)
            got = child.reply(DEADLINE)
            label = f"trial {trial}: cut to {size} of {len(packed)} after {delay * 1000:.0f} ms"
            assert got is not None, f"{label}: no answer within {DEADLINE} s"
            outcome = json.loads(got)
            if "answer" in outcome:
                if got != want:
                    wrong.append(f"{label}: another answer {got[:200]}")
            elif outcome.get("unclean") or not (
                outcome["message"] in CHANGED_MESSAGES or outcome["message"].startswith(f"I/O error: {name} data")
            ):
                wrong.append(f"{label}: {outcome['error']}: {outcome['message'][:200]}")
        assert not wrong, "\n".join(wrong[:20])
    finally:
        child.close()
