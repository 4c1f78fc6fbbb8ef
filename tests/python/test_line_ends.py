"""Line ends: a dump whose lines end in LF, CR LF or a lone CR gives the same
answers, and error messages count every kind of line end."""

from pathlib import Path

import pytest

import wavescan

CORPUS = Path(__file__).parents[2] / ".." / "shared" / "vcd-corpus"

HEADER = (
    "$date today $end\n"
    "$timescale 1 ns $end\n"
    "$scope module top $end\n"
    "$var wire 1 ! clk $end\n"
    '$var wire 4 " bus [3:0] $end\n'
    "$var real 64 # r $end\n"
    "$var string 1 $ s $end\n"
    "$scope module my-block $end\n"
    "$var wire 1 % q $end\n"
    "$upscope $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
)
BODY = (
    "$comment two\nlines $end\n"
    "#0\n$dumpvars\n0!\nbx \"\nr0.5 #\nsidle $\n1%\n$end\n"
    "#5\n1!\nb1010 \"\n"
    "#10\n0!\nr-1 #\nsbusy $\n"
    "#15\n1!\nb1 \"\n0%\n"
)
NAMES = ["top.clk", "top.bus[3:0]", "top.r", "top.s", "top.\\my-block.q"]
ROWS = [
    ("top.clk", 0, "0"), ("top.bus[3:0]", 0, "x"), ("top.r", 0, "0.5"), ("top.s", 0, "idle"),
    ("top.\\my-block.q", 0, "1"), ("top.clk", 5, "1"), ("top.bus[3:0]", 5, "10"), ("top.clk", 10, "0"),
    ("top.r", 10, "-1"), ("top.s", 10, "busy"), ("top.clk", 15, "1"), ("top.bus[3:0]", 15, "1"),
    ("top.\\my-block.q", 15, "0"),
]
ENDINGS = {"lf": "\n", "crlf": "\r\n", "cr": "\r"}


def failure(function, *args, **kwargs):
    with pytest.raises(RuntimeError) as caught:
        function(*args, **kwargs)
    return str(caught.value)


@pytest.mark.parametrize("ending", ENDINGS.values(), ids=ENDINGS.keys())
def test_every_function_answers_alike(make_vcd, ending):
    path = make_vcd((HEADER + BODY).replace("\n", ending))
    lf = make_vcd(HEADER + BODY)
    assert wavescan.list_signals(path) == NAMES
    assert wavescan.metadata(path) == {"signal_count": 5, "start_time": 0, "end_time": 15, "timescale": "1 ns"}
    assert [(r["signal"], r["time"], r["value"]) for r in wavescan.extract(path, NAMES)] == ROWS
    assert wavescan.toggles(path, ["top.clk", "top.s"]) == {"top.clk": 3, "top.s": 1}
    assert wavescan.find(path, "top.s", "BUSY") == {"found": True, "signal": "top.s", "time": 10, "value": "busy"}
    assert wavescan.compare(path, lf)["passed"] is True


@pytest.mark.parametrize("ending", ENDINGS.values(), ids=ENDINGS.keys())
@pytest.mark.parametrize(
    "header, body, message",
    [
        (HEADER, "#0\n1!\n\n$comment a\nb $end\n#x\n", "I/O error: invalid digit found in string at line 6"),
        (HEADER, "#0\n1!\n2!\n", "I/O error: unexpected character at start of command at line 3"),
        (HEADER.replace("$upscope $end\n$upscope", "$upscope $end\n$bad $end\n$upscope"), "#0\n",
         "unexpected parse error: unknown command at line 11"),
    ],
    ids=["body_after_a_comment", "body", "header"],
)
def test_error_lines_count_every_kind_of_line_end(make_vcd, ending, header, body, message):
    path = make_vcd((header + body).replace("\n", ending))
    assert failure(wavescan.metadata, path) == message


def test_lone_cr_after_the_marker_ends_the_header_there(make_vcd):
    # The timestamp after the lone CR is body, as it is after a line feed.
    path = make_vcd("$var wire 1 ! a $end\n$enddefinitions $end\r#5\r1!\r#7\r0!\r")
    assert wavescan.metadata(path)["start_time"] == 5
    assert [(r["time"], r["value"]) for r in wavescan.extract(path, ["a"])] == [(5, "1"), (7, "0")]


def clean_corpus_dumps():
    manifest = CORPUS / "MANIFEST.tsv"
    if not manifest.is_file():
        return [pytest.param(None, id="corpus-absent")]
    dumps = []
    for line in manifest.read_text(encoding="utf-8").splitlines()[1:]:
        fields = line.split("\t")
        if "model:OK" in fields[-1] and int(fields[6]) <= 200_000:
            dumps.append(pytest.param(fields[0], id=fields[0]))
    return dumps


@pytest.mark.parametrize("name", clean_corpus_dumps())
def test_corpus_dump_with_lone_crs_reads_like_the_original(tmp_path, name):
    if name is None:
        pytest.skip(f"VCD corpus not found at {CORPUS}")
    original = CORPUS / name
    data = original.read_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r")
    converted = tmp_path / "cr.vcd"
    converted.write_bytes(data)
    names = wavescan.list_signals(str(original))
    assert wavescan.list_signals(str(converted)) == names
    assert wavescan.metadata(str(converted)) == wavescan.metadata(str(original))
    assert wavescan.extract(str(converted), names) == wavescan.extract(str(original), names)
