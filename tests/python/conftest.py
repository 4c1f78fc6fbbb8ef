"""Fixtures shared by the Python tests of wavescan."""

import itertools

import pytest


def _as_bytes(part):
    return part if isinstance(part, bytes) else part.encode("utf-8")


@pytest.fixture
def make_vcd(tmp_path):
    """Returns a writer make_vcd(header, body="", name=None) that stores the
    header followed by the body, byte for byte (str parts are encoded as UTF-8,
    line ends are not translated), in a new file under tmp_path and returns the
    file's path as a str."""
    numbers = itertools.count()

    def write(header, body="", name=None):
        if name is None:
            name = f"dump{next(numbers)}.vcd"
        path = tmp_path / name
        path.write_bytes(_as_bytes(header) + _as_bytes(body))
        return str(path)

    return write
