"""Eight wrong calls of wavescan: mypy --strict must report each of the
lines marked "wrong", and no other."""

import wavescan

wavescan.metadata(42)  # wrong: a path is a str, bytes or os.PathLike
wavescan.extract("d.vcd", ["top.clk"], start="10")  # wrong: a time is an int
wavescan.find("d.vcd", "top.state")  # wrong: no value
wavescan.compare("a.vcd", "b.vcd", None, ["top.clk"])  # wrong: options are keywords only
wavescan.toggles("d.vcd", ["top.clk"], until=5)  # wrong: no such parameter
wavescan.toggles("d.vcd", ["top.clk"], end=5)
wavescan.sample("d.vcd", ["top.state"], "top.clk", edge="up")  # wrong: no such edge
wavescan.extract_table("d.vcd", ["top.clk"], end=1.5)  # wrong: a time is an int
wavescan.extract("d.vcd", ["top.clk"], 0, 10, True)  # wrong: initial is a keyword only
