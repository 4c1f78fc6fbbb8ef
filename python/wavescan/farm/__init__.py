"""Regression farms: every dump of a new run compared with its golden dump,
one Dask task a pair (the ``farm`` extra, dask.distributed).

``run_farm(golden_dir, new_dir)`` pairs the .vcd files of the two trees by
relative path (a compressed a/b.vcd.gz or a/b.vcd.zst under a/b.vcd), compares each pair on a cluster and returns a ``FarmReport``;
``write_json_report`` and ``write_html_report`` write it out. The pairing and
the reports need no Dask.
"""

from wavescan._internal.extras import MissingExtra
from wavescan.farm.cluster import run_farm
from wavescan.farm.html import write_html_report
from wavescan.farm.pairs import FarmError, Pair, pair_trees
from wavescan.farm.report import FarmReport, Summary, make_report, write_json_report
from wavescan.farm.task import CompareOptions, FailingSignal, PairResult, Picture, PlotOptions, compare_pair

__all__ = [
    "run_farm",
    "write_json_report",
    "write_html_report",
    "pair_trees",
    "compare_pair",
    "make_report",
    "CompareOptions",
    "PlotOptions",
    "FarmReport",
    "Summary",
    "PairResult",
    "FailingSignal",
    "Picture",
    "Pair",
    "FarmError",
    "MissingExtra",
]
