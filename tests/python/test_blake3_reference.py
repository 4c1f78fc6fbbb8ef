"""The native BLAKE3 hasher, through the blake3_hex test tool, against the
PyPI blake3 package over many input lengths and update splits.

The tool's path comes from WAVESCAN_BLAKE3_HEX. The input of each length is
the byte sequence i % 251.
"""

import os
import subprocess

import pytest

blake3 = pytest.importorskip("blake3", reason="the PyPI blake3 package is not installed")

BLOCK = 64
CHUNK = 1024
TOP = 300 * CHUNK


def _all_lengths():
    """Returns every length 0..2100 plus lengths on and next to the block and
    chunk edges that change the shape of the chunk tree."""
    lengths = set(range(0, 2101))
    # Every chunk edge up to TOP.
    for chunks in range(1, TOP // CHUNK + 1):
        edge = chunks * CHUNK
        lengths.update((edge - 1, edge, edge + 1))
    # Every block edge within 16 blocks of a chunk count that is a power of
    # two or next to one: where subtrees complete and merge.
    for power in range(0, 9):
        for chunks in (2**power - 1, 2**power, 2**power + 1):
            for blocks in range(-16, 17):
                edge = chunks * CHUNK + blocks * BLOCK
                lengths.update((edge - 1, edge, edge + 1))
    return sorted(n for n in lengths if 0 <= n <= TOP + 1)


ALL_LENGTHS = _all_lengths()
# Byte-at-a-time updates are slow; they cover the lengths up to a few chunks
# and the edges around the first subtree merges.
SHORT_LENGTHS = [n for n in ALL_LENGTHS if n <= 9 * CHUNK]


@pytest.fixture(scope="module")
def tool():
    path = os.environ.get("WAVESCAN_BLAKE3_HEX")
    if not path:
        pytest.skip("WAVESCAN_BLAKE3_HEX is not set to the blake3_hex test tool")
    if not os.path.isfile(path):
        pytest.skip(f"WAVESCAN_BLAKE3_HEX points to a missing file: {path}")
    return path


@pytest.fixture(scope="module")
def expected():
    """Returns the reference hex digest of every length in ALL_LENGTHS."""
    pattern = bytes(range(251))
    data = memoryview((pattern * (ALL_LENGTHS[-1] // 251 + 1))[: ALL_LENGTHS[-1]])
    return {n: blake3.blake3(data[:n]).hexdigest() for n in ALL_LENGTHS}


def _run_tool(tool, lengths, split):
    args = [tool]
    if split is not None:
        args += ["--split", str(split)]
    args += [str(n) for n in lengths]
    done = subprocess.run(args, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    got = {}
    for line in done.stdout.splitlines():
        length, digest = line.split()
        got[int(length)] = digest
    assert sorted(got) == sorted(lengths), "the tool did not answer every length"
    return got


@pytest.mark.parametrize(
    ("split", "lengths"),
    [
        pytest.param(None, ALL_LENGTHS, id="one_shot"),
        pytest.param(1, SHORT_LENGTHS, id="by_1"),
        pytest.param(63, ALL_LENGTHS, id="by_63"),
        pytest.param(64, ALL_LENGTHS, id="by_64"),
        pytest.param(65, ALL_LENGTHS, id="by_65"),
        pytest.param(1023, ALL_LENGTHS, id="by_1023"),
        pytest.param(1025, ALL_LENGTHS, id="by_1025"),
        pytest.param(4096, ALL_LENGTHS, id="by_4096"),
    ],
)
def test_matches_reference(tool, expected, split, lengths):
    got = _run_tool(tool, lengths, split)
    wrong = [n for n in lengths if got[n] != expected[n]]
    assert not wrong, (
        f"{len(wrong)} of {len(lengths)} lengths differ, first: "
        + ", ".join(f"{n}: {got[n]} != {expected[n]}" for n in wrong[:5])
    )


@pytest.mark.parametrize(
    "args",
    [["--split"], ["--split", "0"], ["--split", "x"], ["12x"], ["-1"], [""]],
    ids=["split_missing", "split_zero", "split_text", "length_text", "length_negative", "empty"],
)
def test_rejects_bad_arguments(tool, args):
    done = subprocess.run([tool, *args], capture_output=True, text=True, timeout=30)
    assert done.returncode != 0, f"accepted {args}"
    assert done.stdout == ""
