"""Timing diagrams: what the rows are made of (segments, kinds, dense runs,
differences), the values read at the window's start, and pictures of the
sample and of real dumps in PNG and SVG, from Python and the command line."""

import os
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest
from conftest import SAMPLE, png_size

import wavescan

pytest.importorskip("matplotlib")

from wavescan._internal.extras import MissingExtra  # noqa: E402
from wavescan.plot import plot_comparison, plot_signals  # noqa: E402
from wavescan.plot.reading import read_window  # noqa: E402
from wavescan.plot.traces import (  # noqa: E402
    Declared,
    DenseRun,
    Segment,
    differing_spans,
    fit_text,
    kind_of,
    pieces_of,
    segments_of,
)

CORPUS = Path(__file__).parents[2] / ".." / "shared" / "vcd-corpus"
FFDIV = CORPUS / "ncsim" / "ffdiv_32bit_tb.vcd"
SAMPLE_SIGNALS = wavescan.list_signals(SAMPLE)
FFDIV_SIGNALS = [
    "ffdiv_32bit_tb.clk",
    "ffdiv_32bit_tb.operand1[31:0]",
    "ffdiv_32bit_tb.result[31:0]",
    "ffdiv_32bit_tb.ffdiv32bit.divider.ffdiv_state[2:0]",
    "ffdiv_32bit_tb.ready",
    "ffdiv_32bit_tb.op1",
]


def corpus_dump(path):
    if not path.is_file():
        pytest.skip(f"VCD corpus not found at {CORPUS}")
    return path


SEGMENT_CASES = [
    ("two_changes", None, [(0, "0"), (5, "1")], 0, 20, [Segment(0, 5, "0"), Segment(5, 20, "1")]),
    ("known_at_start", "1", [(15, "0")], 10, 20, [Segment(10, 15, "1"), Segment(15, 20, "0")]),
    ("unseen_before_first_change", None, [(5, "1")], 0, 20, [Segment(0, 5, None), Segment(5, 20, "1")]),
    (
        "later_change_at_one_time_wins_and_equal_neighbours_merge",
        "0",
        [(5, "1"), (5, "0"), (8, "0"), (12, "x")],
        0,
        20,
        [Segment(0, 12, "0"), Segment(12, 20, "x")],
    ),
    ("change_at_the_end_and_past_it", "0", [(20, "1"), (25, "0")], 0, 20, [Segment(0, 20, "0")]),
    ("empty_window", "a", [], 7, 7, [Segment(7, 7, "a")]),
]


@pytest.mark.parametrize(
    ("initial", "changes", "start", "end", "expected"), [c[1:] for c in SEGMENT_CASES], ids=[c[0] for c in SEGMENT_CASES]
)
def test_segments_of(initial, changes, start, end, expected):
    assert segments_of(initial, changes, start, end) == expected


@pytest.mark.parametrize(
    ("name", "values", "kind"),
    [
        ("top.clk", ["0", "1", "x", "z", None], "bit"),
        ("top.flag[0:0]", ["1", "0"], "bit"),
        # A vector whose values are all 0 and 1 is still drawn as a bus.
        ("top.count[7:0]", ["0", "1"], "bus"),
        ("top.count[7:0]", ["12", "1x0z"], "bus"),
        ("top.state", ["IDLE", "SEND"], "bus"),
        ("top.temperature", ["21.5", "3", "-0.25", "NaN"], "real"),
        ("top.volts", ["1e-314", "inf"], "real"),
        ("top.n", ["3", "12"], "bus"),
        ("top.empty[3:0]", [None], "bus"),
    ],
)
def test_kind_of(name, values, kind):
    assert kind_of(name, values) == kind


@pytest.mark.parametrize(
    ("values", "declared", "kind"),
    [
        # A vector declared without a range is a bus, whatever its values.
        (["0", "1"], Declared(8, "wire"), "bus"),
        (["0", "1", "x"], Declared(1, "wire"), "bit"),
        # A one-bit signal that takes other values after all is drawn as a bus.
        (["0", "5"], Declared(1, "reg"), "bus"),
        # A real whose values are all whole is still a real.
        (["3", "12"], Declared(64, "real"), "real"),
        (["1", "0"], Declared(1, "string"), "bus"),
        (["3", "12"], Declared(32, "integer"), "bus"),
    ],
)
def test_kind_of_a_declared_signal(values, declared, kind):
    assert kind_of("top.data", values, declared) == kind


def test_a_vector_without_a_range_is_drawn_as_a_bus(tmp_path, make_vcd, monkeypatch):
    from wavescan.plot import draw

    path = make_vcd(
        "$scope module top $end\n$var wire 8 ! data $end\n$var real 64 \" r $end\n$upscope $end\n$enddefinitions $end\n",
        "#0\nb0 !\nr1 \"\n#10\nb1 !\nr2 \"\n#20\nb0 !\n",
    )
    drawn = []
    monkeypatch.setattr(draw, "render", lambda traces, start, end, output, **kw: drawn.append(traces))
    plot_signals(path, ["top.data", "top.r"], tmp_path / "bus.png")
    assert [trace.kind for trace in drawn[0]] == ["bus", "real"]


def test_dense_runs_are_merged():
    # At 1 pixel per time unit, segments narrower than 4 pixels run together.
    segments = [Segment(0, 10, "a"), Segment(10, 12, "b"), Segment(12, 13, "c"), Segment(13, 15, "d")]
    segments += [Segment(15, 30, "e"), Segment(30, 32, "f"), Segment(32, 40, "g")]
    assert pieces_of(segments, 1.0, 4.0) == [
        Segment(0, 10, "a"),
        DenseRun(10, 15, 3),
        Segment(15, 30, "e"),
        Segment(30, 32, "f"),  # alone, it is drawn as it is
        Segment(32, 40, "g"),
    ]
    assert pieces_of(segments, 10.0, 4.0) == segments


def test_differing_spans():
    a = [Segment(0, 10, None), Segment(10, 20, "1"), Segment(20, 40, "IDLE")]
    b = [Segment(0, 5, "x"), Segment(5, 15, "0"), Segment(15, 30, "1"), Segment(30, 40, "idle")]
    assert differing_spans(a, b) == [(5, 15), (20, 30)]


@pytest.mark.parametrize(
    ("text", "width", "shown"),
    [("1234", 100.0, "1234"), ("123456789", 46.0, "12345…"), ("123456789", 30.0, "123…"), ("123456789", 29.0, None)],
)
def test_fit_text(text, width, shown):
    assert fit_text(text, width, char_width=6.0, padding=6.0) == shown


def test_values_at_the_window_start_are_read_from_before_it():
    window = read_window(str(SAMPLE), SAMPLE_SIGNALS, 12, 40)
    assert window.initial == {
        "top.clk": "0",
        "top.rst_n": "1",
        "top.count[7:0]": "0",
        "top.temperature": "21.5",
        "top.state": "IDLE",
        "top.uart.tx": "1",
        "top.uart.busy": "0",
    }
    assert window.changes["top.state"] == [(20, "SEND")]
    # No value before the first change: the open start is the first change read.
    whole = read_window(str(SAMPLE), ["top.count[7:0]"], None, None)
    assert (whole.start, whole.initial, whole.changes["top.count[7:0]"][0]) == (0, {}, (0, "xxxxxxxx"))


def test_a_window_far_into_a_dump_is_read_in_one_pass(make_vcd, monkeypatch):
    # en was set once, at the dump's start: its value at a late window comes
    # from the same pass that reads the window's changes.
    body = "#0\n1\"\n" + "".join(f"#{t}\n{t // 10 % 2}!\n" for t in range(10, 100_000, 10))
    path = make_vcd("$scope module top $end\n$var wire 1 ! clk $end\n$var wire 1 \" en $end\n"
                    "$upscope $end\n$enddefinitions $end\n", body)
    calls = []
    extract = wavescan.extract
    monkeypatch.setattr(wavescan, "extract", lambda *args, **kwargs: calls.append(args) or extract(*args, **kwargs))
    window = read_window(path, ["top.en", "top.clk"], 99_005, 99_025)
    assert (window.initial, window.changes) == (
        {"top.en": "1", "top.clk": "0"},
        {"top.en": [], "top.clk": [(99_010, "1"), (99_020, "0")]},
    )
    assert len(calls) == 1


def svg_texts(path):
    """Returns the texts an SVG file holds, in document order."""
    return [element.text for element in ElementTree.parse(path).iter("{http://www.w3.org/2000/svg}text")]


def svg_size(path):
    """Returns an SVG file's width and height in points."""
    root = ElementTree.parse(path).getroot()
    return float(root.get("width").removesuffix("pt")), float(root.get("height").removesuffix("pt"))


# (id, dump, signals, start, end, height in pixels at 100 per inch: 55 a row,
# 100 for the axis and the title)
RENDERINGS = [
    ("sample", SAMPLE, SAMPLE_SIGNALS, None, None, 485),
    ("sample_window", SAMPLE, ["top.count[7:0]", "top.state"], 12, 40, 210),
    ("ffdiv_whole", FFDIV, FFDIV_SIGNALS, None, None, 430),
    ("ffdiv_window", FFDIV, FFDIV_SIGNALS, 1000, 1600, 430),
]


@pytest.mark.parametrize("suffix", [".png", ".svg"])
@pytest.mark.parametrize(("dump", "signals", "start", "end", "height"), [r[1:] for r in RENDERINGS],
                         ids=[r[0] for r in RENDERINGS])
def test_dumps_render(tmp_path, suffix, dump, signals, start, end, height):
    output = tmp_path / f"picture{suffix}"
    plot_signals(corpus_dump(dump), signals, output, start=start, end=end)
    if suffix == ".png":
        assert png_size(output) == (1200, height)
    else:
        assert svg_size(output) == pytest.approx((864.0, height * 0.72))


def test_svg_holds_the_value_texts_of_a_bus(tmp_path):
    output = tmp_path / "sample.svg"
    plot_signals(SAMPLE, SAMPLE_SIGNALS, output)
    texts = svg_texts(output)
    assert {"RESET", "IDLE", "SEND", "xxxxxxxx", "1", "2", "3", "4", "21.5", "21.75"} <= set(texts)
    assert "sample.vcd" in texts and "time (ns)" in texts

    corpus = tmp_path / "ffdiv.svg"
    plot_signals(corpus_dump(FFDIV), FFDIV_SIGNALS, corpus, start=1000, end=1600)
    # Numbers too long for their segment keep their low digits.
    operand = ["2939637372", "2938327039", "723732607", "3214282753", "…47173889", "…90756605", "4232036349"]
    texts = svg_texts(corpus)
    assert all(value in texts for value in operand)


def test_a_long_busy_bus_is_a_counted_block_not_a_smear(tmp_path, make_vcd):
    body = "".join(f"#{t}\nb{t:b} !\n{t % 2}\"\n" for t in range(5000))
    path = make_vcd("$scope module top $end\n$var wire 16 ! data [15:0] $end\n$var wire 1 \" clk $end\n"
                    "$upscope $end\n$enddefinitions $end\n", body)
    output = tmp_path / "busy.svg"
    plot_signals(path, ["top.data[15:0]", "top.clk"], output)
    texts = svg_texts(output)
    # Every change but the last, whose value is left room to show at the end.
    assert texts.count("4999 changes") == 2
    assert len(texts) < 20
    # Zoomed in, the values are written out again.
    plot_signals(path, ["top.data[15:0]"], output, start=100, end=120)
    assert {str(t) for t in range(100, 120)} <= set(svg_texts(output))


def run(*args, cwd):
    return subprocess.run([sys.executable, "-m", "wavescan", *map(str, args)], cwd=cwd, capture_output=True,
                          text=True, timeout=300)


def test_plot_command(tmp_path):
    result = run("plot", SAMPLE, "top.clk", "top.count[7:0]", "--start", 5, "-o", "clk.png", cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert png_size(tmp_path / "clk.png") == (1200, 210)


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["top.clk", "-o", "clk.gif"], "clk.gif: the picture's name must end with .png or .svg"),
        (["top.nope", "top.clk", "top.bad", "-o", "x.svg"], f"{SAMPLE}: signals not found in VCD: top.nope, top.bad"),
        (["top.count", "-o", "x.svg"], f"{SAMPLE}: signals not found in VCD: top.count (did you mean top.count[7:0]?)"),
    ],
)
def test_plot_command_errors(tmp_path, args, message):
    result = run("plot", SAMPLE, *args, cwd=tmp_path)
    assert (result.returncode, result.stdout, result.stderr) == (2, "", f"wavescan: error: {message}\n")
    assert os.listdir(tmp_path) == []


def test_compare_draws_the_failing_signals(tmp_path):
    other = tmp_path / "other.vcd"
    other.write_text(SAMPLE.read_text().replace("b00000010 #", "b00000110 #").replace("sSEND %", "sWAIT %"))
    result = run("compare", SAMPLE, other, "--plots", "pictures", cwd=tmp_path)
    assert (result.returncode, result.stderr) == (1, "")
    assert result.stdout.endswith(
        "\nsignal          picture\n"
        "top.state       pictures/01-top.state.png\n"
        "top.count[7:0]  pictures/02-top.count_7_0_.png\n"
    )
    assert png_size(tmp_path / "pictures" / "01-top.state.png") == (1200, 210)
    # At most --max-plots signals, the earliest first.
    drawn = plot_comparison(wavescan.compare(SAMPLE, other), tmp_path / "one", limit=1)
    assert drawn == [("top.state", str(tmp_path / "one" / "01-top.state.png"))]


@pytest.mark.parametrize(
    ("package", "args"),
    [
        ("matplotlib", ["plot", str(SAMPLE), "top.clk", "-o", "clk.png"]),
        ("distributed", ["farm", ".", "."]),
    ],
)
def test_a_missing_extra_is_named(tmp_path, package, args):
    extra = "plot" if package == "matplotlib" else "farm"
    code = f"import sys; sys.modules[{package!r}] = None; from wavescan.cli import main; sys.exit(main({args!r}))"
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == (
        f"wavescan: error: this needs {package}, which is not installed: pip install 'wavescan[{extra}]'\n"
    )


def test_plotting_without_matplotlib_raises_missing_extra(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    with pytest.raises(MissingExtra) as error:
        plot_signals(SAMPLE, ["top.clk"], tmp_path / "clk.png")
    assert isinstance(error.value, ImportError)
    assert not (tmp_path / "clk.png").exists()


@pytest.fixture
def wide_bus(make_vcd):
    """A dump in units of 10 ps of a 64-bit bus and a clock, up to time 50000 (500 ns)."""
    body = "#0\nb0 !\n0\"\n#10000\nb" + "1" * 62 + "00 !\n1\"\n#20000\nbx !\n0\"\n#47300\nb1000 !\n1\"\n#50000\n"
    return make_vcd(
        "$timescale 10 ps $end\n$scope module top $end\n$var wire 64 ! addr [63:0] $end\n"
        "$var wire 1 \" clk $end\n$upscope $end\n$enddefinitions $end\n",
        body,
    )


@pytest.mark.parametrize(
    ("radix", "values"),
    [
        ("dec", ["0", "18446744073709551612", "x", "8"]),
        ("hex", ["0000000000000000", "fffffffffffffffc", "xxxxxxxxxxxxxxxx", "0000000000000008"]),
    ],
)
def test_a_bus_is_written_in_the_radix(tmp_path, wide_bus, radix, values):
    output = tmp_path / "bus.svg"
    plot_signals(wide_bus, ["top.addr[63:0]"], output, radix=radix)
    texts = svg_texts(output)
    # Each value whole, or its low digits where its segment is too short.
    for value in values:
        assert value in texts or any(t.startswith("…") and value.endswith(t[1:]) for t in texts), value


def test_a_long_number_keeps_its_low_digits(tmp_path, wide_bus):
    # Zoomed out, the 64 digits of a binary value do not fit its segment.
    output = tmp_path / "bus.svg"
    plot_signals(wide_bus, ["top.addr[63:0]"], output, radix="bin")
    cut = {text for text in svg_texts(output) if text.startswith("…")}
    value = "1" * 62 + "00"
    assert any(text == "…" + value[-(len(text) - 1) :] for text in cut)
    assert all(text == "…" + text[-(len(text) - 1) :] for text in cut)


def test_ticks_fall_on_round_times_in_an_engineering_unit(tmp_path, wide_bus):
    output = tmp_path / "ticks.svg"
    plot_signals(wide_bus, ["top.clk"], output, start=0, end=47300)
    texts = svg_texts(output)
    assert "time (ns)" in texts
    assert texts[: texts.index("time (ns)")] == ["0", "100", "200", "300", "400"]
    plot_signals(wide_bus, ["top.clk"], output, start=10013, end=10187)
    texts = svg_texts(output)
    assert texts[: texts.index("time (ns)")] == ["100.2", "100.4", "100.6", "100.8", "101", "101.2", "101.4", "101.6", "101.8"]


@pytest.mark.parametrize(
    "timescale, time, text",
    [
        ("1 fs", 2_800_000_000, "2.8 µs"),
        ("1 ps", 2_800_000, "2.8 µs"),
        ("1 ns", 999, "999 ns"),
        ("1 ns", 1000, "1 µs"),
        ("10 ps", 47300, "473 ns"),
        ("100 us", 125, "12.5 ms"),
        ("100 ms", 50, "5 s"),
        ("1 s", 10**6, "1000000 s"),
        (None, 5, "5"),
    ],
)
def test_times_are_written_in_engineering_units(timescale, time, text):
    from wavescan.plot.times import time_unit

    assert time_unit(timescale, time).text(time) == text


def test_a_window_past_the_end_of_the_dump_shows_where_it_ends(tmp_path):
    output = tmp_path / "end.svg"
    plot_signals(SAMPLE, ["top.clk", "top.count[7:0]", "top.state"], output, start=20, end=80)
    texts = svg_texts(output)
    # Every row stops after time 50, where the dump ends, instead of drawing its last value on to 80.
    assert texts.count("dump ends") == 3
    assert texts.count("IDLE") == 1 and "4" in texts


def test_a_mismatch_picture_shows_where_the_new_dump_ends(tmp_path, monkeypatch):
    from wavescan.plot import draw

    truncated = tmp_path / "cut.vcd"
    text = SAMPLE.read_text()
    truncated.write_text(text[: text.index("#50")])
    drawn = []
    monkeypatch.setattr(draw, "render", lambda traces, start, end, output, **kw: drawn.append((traces, end, kw)))
    comparison = wavescan.compare(SAMPLE, truncated)
    plot_comparison(comparison, tmp_path / "given", ends=(50, 45))
    plot_comparison(comparison, tmp_path / "read")
    assert len(drawn) == 2
    for traces, end, keywords in drawn:
        # The first dump's last time, 50, lasts to the window's end; the
        # second's, 45, ends inside the window.
        assert (end, [trace.ended for trace in traces]) == (51, [None, 46])
        assert keywords["marker"].label == "50 ns"
        assert keywords["title"] == "top.clk: first mismatch at 50 ns: file1 0, file2 1"
