"""The optional parts of wavescan, each installed with an extra: ``farm``
(dask.distributed) and ``plot`` (matplotlib)."""

from __future__ import annotations

import importlib.util


class MissingExtra(ImportError):
    """A part of wavescan needs a package that is not installed."""


def require(package: str, extra: str) -> None:
    """Raises MissingExtra, saying which extra to install, when package is missing."""
    if importlib.util.find_spec(package) is None:
        raise MissingExtra(f"this needs {package}, which is not installed: pip install 'wavescan[{extra}]'")
