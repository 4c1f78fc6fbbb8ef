"""Every corpus dump and its damaged copies answer exactly as pinned in
tests/data/pinned_answers.json (see pinned_answers.py): results, errors and
their messages, at one thread and at three threads reading 64-byte chunks.
A quick run reads every eighth damaged copy; WAVESCAN_TEST_FULL=1 reads all."""

from __future__ import annotations

import json
import os
from pathlib import Path

import pytest

import wavescan

import pinned_answers as pa

PINNED = json.loads(pa.PINNED.read_text()) if pa.PINNED.is_file() else {"calls": {}, "answers": {}}
EVERY = 1 if os.environ.get("WAVESCAN_TEST_FULL") == "1" else 8
BASES = sorted(PINNED["calls"])

if not pa.corpus_dumps():
    pytest.skip("the corpus beside the checkout (../shared/vcd-corpus) is absent", allow_module_level=True)


@pytest.mark.parametrize("base", BASES)
def test_answers_as_pinned(base, tmp_path, monkeypatch):
    dump = pa.CORPUS / base
    if not dump.is_file():
        pytest.skip(f"{base} is not in this corpus")
    data = dump.read_bytes()
    calls = PINNED["calls"][base]
    names = pa.signal_names(wavescan, dump)
    cases = [(base, dump, tmp_path / "copy.0")]
    (tmp_path / "copy.0").write_bytes(pa.mutant(data, base, 0))
    for key in sorted(k for k in PINNED["answers"] if k.startswith(base + "#")):
        index = int(key.rsplit("#", 1)[1])
        if index % EVERY:
            continue
        path = tmp_path / f"copy.{index}"
        path.write_bytes(pa.mutant(data, base, index))
        cases.append((key, path, dump))
    differences = []
    for threads, chunk in pa.SETTINGS:
        monkeypatch.setenv("WAVESCAN_THREADS", threads)
        if chunk is None:
            monkeypatch.delenv("WAVESCAN_CHUNK_BYTES", raising=False)
        else:
            monkeypatch.setenv("WAVESCAN_CHUNK_BYTES", chunk)
        for key, path, other in cases:
            expected = PINNED["answers"][key].split(",")
            for call, want in zip(calls, expected):
                if pa.run_call(wavescan, call, path, other, names) != want:
                    differences.append(f"{key} {call[0]} {json.dumps(call[2])} threads={threads}")
    assert not differences, "\n".join(differences[:20])

