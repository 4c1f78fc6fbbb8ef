"""Tables for analysis: signal_info (what each declared signal is), the Arrow
stream of changes extract_table gives, and sample's one row per clock edge."""

import pytest

import wavescan
from test_corpus import ENTRIES, params, path_of

HEADER = (
    "$timescale 1 ns $end\n"
    "$var wire 1 ( early $end\n"
    "$scope module top $end\n"
    "$var wire 1 ! clk $end\n"
    "$var reg 8 # data [7:0] $end\n"
    "$var wire 4 $ nibble $end\n"
    "$scope module sub $end\n"
    "$var wire 1 % bit [3] $end\n"
    "$var real 64 & r $end\n"
    "$var string 1 ' s $end\n"
    "$var integer 32 ) n $end\n"
    "$var wire 1 ! clk_alias $end\n"
    "$upscope $end\n"
    "$scope module $end\n"
    "$var wire 8 * packed[7:0] $end\n"
    "$upscope $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
)


def info(name, scope, reference, index, type_, width, aliases=()):
    return {
        "name": name,
        "scope": scope,
        "reference": reference,
        "index": index,
        "type": type_,
        "width": width,
        "aliases": list(aliases),
    }


HEADER_INFO = [
    info("early", "", "early", None, "wire", 1),
    info("top.clk", "top", "clk", None, "wire", 1, ["top.sub.clk_alias"]),
    info("top.data[7:0]", "top", "data", "[7:0]", "reg", 8),
    info("top.nibble", "top", "nibble", None, "wire", 4),
    info("top.sub.bit[3]", "top.sub", "bit", "[3]", "wire", 1),
    info("top.sub.r", "top.sub", "r", None, "real", 64),
    info("top.sub.s", "top.sub", "s", None, "string", 1),
    info("top.sub.n", "top.sub", "n", None, "integer", 32),
    info("top.sub.clk_alias", "top.sub", "clk_alias", None, "wire", 1, ["top.clk"]),
    # A scope without a name adds nothing; an index written into the reference stays in it.
    info("top.packed[7:0]", "top", "packed[7:0]", None, "wire", 8),
]


def test_signal_info_describes_each_declaration_in_order(make_vcd):
    path = make_vcd(HEADER, "#0\n1!\n")
    assert wavescan.signal_info(path) == HEADER_INFO


@pytest.mark.parametrize("filter_", ["", "sub", "clk", "[", "nothing"])
def test_signal_info_filters_as_list_signals(make_vcd, filter_):
    path = make_vcd(HEADER)
    described = wavescan.signal_info(path, filter_)
    assert [item["name"] for item in described] == wavescan.list_signals(path, filter_)
    # Aliases are every other name of the code, filtered or not.
    assert described == [item for item in HEADER_INFO if filter_ in item["name"]]


def test_signal_info_reads_the_header_alone(make_vcd):
    path = make_vcd(HEADER, "#0\n1!\nthis body does not parse\n")
    assert len(wavescan.signal_info(path)) == len(HEADER_INFO)


@pytest.mark.parametrize(
    "header, message",
    [
        ("$var wire 1 ! a $end\n", "missing $enddefinitions marker in VCD file"),
        ("$var wire 1 ! a $end\n$var wire 1 ! a $end\n$enddefinitions $end\n", None),
    ],
)
def test_signal_info_fails_as_list_signals(make_vcd, header, message):
    path = make_vcd(header)
    with pytest.raises(RuntimeError) as listed:
        wavescan.list_signals(path)
    with pytest.raises(RuntimeError) as described:
        wavescan.signal_info(path)
    assert str(described.value) == str(listed.value)
    if message:
        assert str(described.value) == message


def test_signal_info_of_a_missing_file_raises_file_not_found(tmp_path):
    with pytest.raises(wavescan.FileNotFoundError) as caught:
        wavescan.signal_info(tmp_path / "absent.vcd")
    assert caught.value.filename == tmp_path / "absent.vcd"


@pytest.mark.parametrize("entry", params(ENTRIES))
def test_signal_info_agrees_with_list_signals_on_corpus_dumps(entry):
    path = path_of(entry)
    try:
        names = wavescan.list_signals(path)
    except RuntimeError as error:
        with pytest.raises(RuntimeError) as caught:
            wavescan.signal_info(path)
        assert str(caught.value) == str(error)
        return
    described = wavescan.signal_info(path)
    assert [item["name"] for item in described] == names
    by_name = {item["name"]: item for item in described}
    for item in described:
        written = item["reference"] + (item["index"] or "")
        assert item["name"] == (f"{item['scope']}.{written}" if item["scope"] else written)
        assert item["type"]
        # Aliasing is symmetric.
        for alias in item["aliases"]:
            assert item["name"] in by_name[alias]["aliases"]
