"""The plot subcommand: a timing diagram of some signals of a dump."""

from __future__ import annotations

import argparse

from wavescan.cli.command import SUCCESS, Command, Console, add_radix, add_window
from wavescan._internal.failures import about


def plot_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("path", metavar="DUMP", help="the VCD file")
    parser.add_argument("signals", nargs="+", metavar="SIGNAL", help="full names of the signals to draw, top down")
    add_window(parser)
    parser.add_argument(
        "-o", "--output", required=True, metavar="FILE", help="the picture to write: a .png or .svg file"
    )
    add_radix(parser)


def run_plot(args: argparse.Namespace, console: Console) -> int:
    from wavescan.plot import plot_signals

    with about(args.path):
        plot_signals(args.path, args.signals, args.output, start=args.start, end=args.end, radix=args.radix)
    return SUCCESS


PLOT = Command(
    name="plot",
    summary="draw signals as a timing diagram into a PNG or SVG file",
    description="Draw the named signals of a VCD file over the time window, one row each: 1-bit signals as "
    "high and low lines (x as a red band, z at mid height), vectors and strings as buses with their values "
    "written in (in the radix of --radix), reals as steps. Changes too close to draw one by one are drawn as a grey block with their "
    "count. An --end past the dump's end shows where the dump ends. Needs matplotlib (pip install 'wavescan[plot]').",
    example="wavescan plot dump.vcd top.clk top.count[7:0] top.state --start 0 --end 500 -o count.png",
    add_arguments=plot_arguments,
    run=run_plot,
)
