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
