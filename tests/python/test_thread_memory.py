"""A scan's threads under memory pressure. Each call runs in a child
process where every allocation made by a thread other than the main one
fails (a malloc shim, preloaded). The threads' thread-local storage must
come with the thread, never from a first use that the loader could only
answer by ending the process ("cannot allocate memory for thread-local
data"): each call raises MemoryError, and the process goes on working."""

import shutil
import subprocess
import sys

import pytest

SHIM = r"""
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <unistd.h>
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
static int other_thread(void) { return syscall(SYS_gettid) != getpid(); }
void *malloc(size_t n) { if (other_thread()) { errno = ENOMEM; return NULL; } return __libc_malloc(n); }
void *calloc(size_t a, size_t b) { if (other_thread()) { errno = ENOMEM; return NULL; } return __libc_calloc(a, b); }
void *realloc(void *p, size_t n) { if (other_thread()) { errno = ENOMEM; return NULL; } return __libc_realloc(p, n); }
void *memalign(size_t a, size_t n) { if (other_thread()) { errno = ENOMEM; return NULL; } return __libc_memalign(a, n); }
void *aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void **r, size_t a, size_t n) {
    void *p = memalign(a, n);
    if (!p) return ENOMEM;
    *r = p;
    return 0;
}
"""

CHILD = """
import sys
import wavescan

operation, path, other = sys.argv[1], sys.argv[2], sys.argv[3]
calls = {
    "metadata": lambda: wavescan.metadata(path),
    "extract": lambda: wavescan.extract(path, ["top.a"]),
    "toggles": lambda: wavescan.toggles(path, ["top.a"]),
    "find": lambda: wavescan.find(path, "top.a", "x"),
    "compare": lambda: wavescan.compare(path, other),
}
try:
    calls[operation]()
except MemoryError:
    print("MemoryError")
else:
    print("answered")
# The process goes on working: on the main thread, which can allocate.
import os
os.environ["WAVESCAN_THREADS"] = "1"
print(wavescan.toggles(path, ["top.a"], end=10))
"""


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler for the malloc shim")
    folder = tmp_path_factory.mktemp("shim")
    (folder / "shim.c").write_text(SHIM)
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(folder / "shim.so"), str(folder / "shim.c")],
                   check=True)
    return str(folder / "shim.so")


@pytest.fixture(scope="module")
def dumps(tmp_path_factory):
    """Two dumps of one signal, long enough to be read in several chunks."""
    header = "$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n$enddefinitions $end\n"
    paths = []
    for first in (0, 1):
        path = tmp_path_factory.mktemp("dumps") / f"d{first}.vcd"
        path.write_text(header + "".join(f"#{t}\n{(t + first) % 2}!\n" for t in range(20000)))
        paths.append(str(path))
    return paths


@pytest.mark.parametrize("operation", ["metadata", "extract", "toggles", "find", "compare"])
def test_threads_that_cannot_allocate_raise_memory_error(shim, dumps, operation):
    env = {"LD_PRELOAD": shim, "WAVESCAN_THREADS": "2", "WAVESCAN_CHUNK_BYTES": "4096", "PATH": "/usr/bin:/bin"}
    child = subprocess.run([sys.executable, "-c", CHILD, operation, *dumps], capture_output=True, text=True,
                           timeout=120, env={**env, **pythonpath()})
    assert (child.returncode, child.stdout, child.stderr) == (0, "MemoryError\n{'top.a': 10}\n", "")


def pythonpath():
    """The child imports the same wavescan as this process."""
    import os

    import wavescan

    package = os.path.dirname(os.path.dirname(os.path.abspath(wavescan.__file__)))
    return {"PYTHONPATH": package}
