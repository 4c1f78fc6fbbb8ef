"""How much of a long sweep a test run reads: all of it in the full run
(WAVESCAN_TEST_FULL=1, which scripts/run_tests.sh --full sets), a fixed
sample in the quick one."""

import os

FULL = os.environ.get("WAVESCAN_TEST_FULL") == "1"


def sampled(items, every):
    """Returns all of items in the full run and every `every`-th of them,
    from the first, in the quick one."""
    items = list(items)
    return items if FULL else items[::every]
