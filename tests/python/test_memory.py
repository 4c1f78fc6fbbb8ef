"""Memory exhaustion: an allocation that fails anywhere in a call, in the
native work or while the result is built, raises MemoryError with nothing
returned, and the process goes on working. Each case runs in a child process
whose address space is capped a little above what it already uses."""

import subprocess
import sys

import pytest

ROWS = 400_000

CHILD = """
import resource
import sys

import wavescan

operation, path, other, extra = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])


def call():
    if operation == "list_signals":
        return wavescan.list_signals(path)
    if operation == "extract":
        return wavescan.extract(path, ["top.a"])
    return wavescan.compare(path, other)


_, hard = resource.getrlimit(resource.RLIMIT_AS)
with open("/proc/self/statm") as statm:
    in_use = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (in_use + extra, hard))
try:
    result = call()
except MemoryError:
    print("MemoryError")
else:
    print("answered", type(result).__name__)
resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
print(len(wavescan.list_signals(other)))
"""


@pytest.fixture(scope="module")
def many_rows(tmp_path_factory):
    """Two dumps of one signal changing at each of ROWS times, with opposite values."""
    header = "$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n$enddefinitions $end\n"
    paths = []
    for first in (0, 1):
        path = tmp_path_factory.mktemp("rows") / f"rows{first}.vcd"
        path.write_text(header + "".join(f"#{t}\n{(t + first) % 2}!\n" for t in range(ROWS)))
        paths.append(str(path))
    return paths


# The caps put the failure at different places of a call.
@pytest.mark.parametrize(
    "operation, extra_mib",
    [
        # Reads the header for ever, never meeting $enddefinitions.
        ("list_signals", 64),
        ("list_signals", 256),
        # Some 80 MiB of row dicts.
        ("extract", 8),
        ("extract", 16),
        ("extract", 32),
        # Too little for the stacks of the threads that read the two files.
        ("compare", 2),
        # Some 90 MiB of changes and mismatch records.
        ("compare", 16),
        ("compare", 48),
    ],
)
def test_allocation_failure_raises_memory_error(many_rows, operation, extra_mib):
    path = "/dev/zero" if operation == "list_signals" else many_rows[0]
    child = subprocess.run(
        [sys.executable, "-c", CHILD, operation, path, many_rows[1], str(extra_mib << 20)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert (child.returncode, child.stdout, child.stderr) == (0, "MemoryError\n1\n", "")


# The sweep: each function under every cap from 1 to 96 MiB above what the
# child already uses, in 1 MiB steps, called several times at each cap. At
# every cap each call answers or raises MemoryError, and the child then goes
# on working. Runs with WAVESCAN_TEST_MEMORY_SWEEP=1 (the full test run).
SWEEP_CHILD = """
import resource
import sys

import wavescan

operation, path, other = sys.argv[1], sys.argv[2], sys.argv[3]
caps, repeats = range(int(sys.argv[4]), int(sys.argv[5]) + 1), int(sys.argv[6])
calls = {
    "list_signals": lambda: wavescan.list_signals(path),
    "metadata": lambda: wavescan.metadata(path),
    "extract": lambda: wavescan.extract(path, ["top.a"]),
    "toggles": lambda: wavescan.toggles(path, ["top.a"]),
    "find": lambda: wavescan.find(path, "top.a", "1", 150_000),
    "compare": lambda: wavescan.compare(path, other),
}
call = calls[operation]
_, hard = resource.getrlimit(resource.RLIMIT_AS)
outcomes = set()
for mib in caps:
    with open("/proc/self/statm") as statm:
        in_use = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (in_use + (mib << 20), hard))
    for _ in range(repeats):
        try:
            call()
        except MemoryError:
            outcomes.add("MemoryError")
        else:
            outcomes.add("answered")
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    # Still working: a call without a cap answers.
    assert len(wavescan.list_signals(other)) == 1
print(" ".join(sorted(outcomes)))
"""

SWEEP_REPEATS = 3


@pytest.mark.skipif(
    not __import__("os").environ.get("WAVESCAN_TEST_MEMORY_SWEEP"), reason="the full test run sweeps memory caps"
)
@pytest.mark.parametrize("operation", ["list_signals", "metadata", "extract", "toggles", "find", "compare"])
def test_every_cap_answers_or_raises_memory_error(many_rows, operation):
    # One child per 16 caps, so that one that dies names where.
    for low in range(1, 97, 16):
        child = subprocess.run(
            [sys.executable, "-c", SWEEP_CHILD, operation, many_rows[0], many_rows[1], str(low), str(low + 15),
             str(SWEEP_REPEATS)],
            capture_output=True,
            text=True,
            timeout=600,
        )
        assert (child.returncode, child.stderr) == (0, ""), f"caps {low}-{low + 15} MiB"
        assert child.stdout.strip() in {"MemoryError", "answered", "MemoryError answered"}
