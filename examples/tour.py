"""A short tour of wavescan's six functions on a small dump."""
import os
import sys
from pprint import pformat

import wavescan

here = os.path.dirname(os.path.abspath(__file__))
dump = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "sample.vcd")


def show(call, result):
    print(f">>> {call}")
    print(pformat(result, width=100, sort_dicts=False))
    print()


show("list_signals(dump)", wavescan.list_signals(dump))
show("list_signals(dump, filter='uart')", wavescan.list_signals(dump, filter="uart"))
show("metadata(dump)", wavescan.metadata(dump))
show("extract(dump, ['top.count[7:0]'], start=10, end=30)",
     wavescan.extract(dump, ["top.count[7:0]"], start=10, end=30))
show("toggles(dump, ['top.clk', 'top.uart.tx', 'top.state'])",
     wavescan.toggles(dump, ["top.clk", "top.uart.tx", "top.state"]))
show("find(dump, 'top.count[7:0]', '0x3')", wavescan.find(dump, "top.count[7:0]", "0x3"))
show("find(dump, 'top.state', 'idle', occurrence=2)", wavescan.find(dump, "top.state", "idle", occurrence=2))
show("compare(dump, dump)", wavescan.compare(dump, dump))
try:
    wavescan.extract(dump, ["top.nope"])
except RuntimeError as e:
    print(f">>> extract(dump, ['top.nope'])\nRuntimeError: {e}")
