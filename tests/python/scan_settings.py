"""How the tests make the module scan: with how many threads, in chunks of
how many bytes, through the environment the module reads at each call."""

# The settings the scan-equivalence tests run each case under: one thread,
# and three threads over 64-byte chunks, so that seams fall everywhere.
ONE_AND_MANY = [(1, None), (3, 64)]


def set_scan(monkeypatch, threads, chunk_bytes=None):
    """Makes the calls of the test scan with threads threads, in chunks of
    chunk_bytes bytes (the module's default without)."""
    monkeypatch.setenv("WAVESCAN_THREADS", str(threads))
    if chunk_bytes is None:
        monkeypatch.delenv("WAVESCAN_CHUNK_BYTES", raising=False)
    else:
        monkeypatch.setenv("WAVESCAN_CHUNK_BYTES", str(chunk_bytes))
