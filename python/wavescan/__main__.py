"""Runs the wavescan command line: ``python -m wavescan``."""

import sys

from wavescan.cli import main

if __name__ == "__main__":
    sys.exit(main())
