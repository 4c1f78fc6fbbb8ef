"""list_signals: declaration order, full names, the filter, and the errors of
opening a file and reading its header."""

import os

import pytest

import wavescan

ENDDEFS = "$enddefinitions $end\n"
MISSING_MARKER = "missing $enddefinitions marker in VCD file"


def failure(function, *args, **kwargs):
    with pytest.raises(RuntimeError) as caught:
        function(*args, **kwargs)
    assert caught.value.args == (str(caught.value),)
    return str(caught.value)


def wrap_in_scope(scope, *var_lines):
    return "".join(
        [f"$scope module {scope} $end\n", *(line + "\n" for line in var_lines), "$upscope $end\n"]
    )


NESTED_HEADER = (
    "$date today $end\n"
    "$version test $end\n"
    "$timescale 1 ns $end\n"
    "$var wire 1 ( early $end\n"
    "$scope module top $end\n"
    "$var wire 1 ! a $end\n"
    "$scope module sub $end\n"
    "$comment between declarations $end\n"
    '$var wire 1 " b $end\n'
    "$scope task deep $end\n"
    "$var reg 8 # d [7:0] $end\n"
    "$upscope $end\n"
    "$upscope $end\n"
    "$var wire 1 $ c $end\n"
    "$scope function cpu $end\n"
    "$scope begin alu $end\n"
    "$var wire 8 % data [7:0] $end\n"
    "$var wire 1 & data [3] $end\n"
    "$var wire 4 ' data [-1:-4] $end\n"
    "$var wire 8 ) packed[7:0] $end\n"
    "$var integer 32 * n $end\n"
    "$var real 64 + r $end\n"
    "$var string 1 , s $end\n"
    "$upscope $end\n"
    "$upscope $end\n"
    "$var wire 1 ! a_alias $end\n"
    "$upscope $end\n"
    "$scope fork other $end\n"
    "$var event 1 - ev $end\n"
    "$upscope $end\n"
    "$var wire 1 . late $end\n"
    "$enddefinitions $end\n"
)

NESTED_NAMES = [
    "early",
    "top.a",
    "top.sub.b",
    "top.sub.deep.d[7:0]",
    "top.c",
    "top.cpu.alu.data[7:0]",
    "top.cpu.alu.data[3]",
    "top.cpu.alu.data[-1:-4]",
    "top.cpu.alu.packed[7:0]",
    "top.cpu.alu.n",
    "top.cpu.alu.r",
    "top.cpu.alu.s",
    "top.a_alias",
    "other.ev",
    "late",
]


def test_names_in_declaration_order_through_nested_scopes(make_vcd):
    assert wavescan.list_signals(make_vcd(NESTED_HEADER, "#0\n1!\n")) == NESTED_NAMES


def test_body_is_not_read(make_vcd):
    assert wavescan.list_signals(make_vcd(NESTED_HEADER, "#0\n1!\n$garbage\n#x\n")) == NESTED_NAMES


def test_each_call_returns_a_new_list(make_vcd):
    path = make_vcd(NESTED_HEADER)
    first = wavescan.list_signals(path)
    second = wavescan.list_signals(path)
    assert first == second
    assert first is not second
    first.clear()
    assert wavescan.list_signals(path) == NESTED_NAMES


FILTER_HEADER = wrap_in_scope(
    "top",
    "$var wire 1 ! clk $end",
    '$var wire 1 " clk_en $end',
    "$var wire 1 # CLK $end",
    "$var wire 4 $ bus [3:0] $end",
    "$var wire 1 % mem [3] $end",
    "$var wire 1 & x [13] $end",
    "$var wire 1 ' größe $end",
) + ENDDEFS

ALL_FILTERED = [
    "top.clk",
    "top.clk_en",
    "top.CLK",
    "top.bus[3:0]",
    "top.mem[3]",
    "top.x[13]",
    "top.größe",
]


@pytest.mark.parametrize(
    "filter_text, expected",
    [
        ("clk", ["top.clk", "top.clk_en"]),
        ("CLK", ["top.CLK"]),
        ("Clk", []),
        ("[3", ["top.bus[3:0]", "top.mem[3]"]),
        ("3]", ["top.mem[3]", "top.x[13]"]),
        (":0]", ["top.bus[3:0]"]),
        ("", ALL_FILTERED),
        (".", ALL_FILTERED),
        ("top.clk", ["top.clk", "top.clk_en"]),
        ("top.clk_en", ["top.clk_en"]),
        ("top.clk_en_", []),
        ("xtop.clk", []),
        ("clk ", []),
        (" clk", []),
        ("c*k", []),
        ("ö", ["top.größe"]),
        ("nowhere", []),
    ],
)
def test_filter_keeps_names_containing_the_text(make_vcd, filter_text, expected):
    path = make_vcd(FILTER_HEADER)
    assert wavescan.list_signals(path, filter_text) == expected
    assert wavescan.list_signals(path, filter=filter_text) == expected


def test_no_filter_keeps_every_name(make_vcd):
    path = make_vcd(FILTER_HEADER)
    assert wavescan.list_signals(path) == ALL_FILTERED
    assert wavescan.list_signals(path, None) == ALL_FILTERED
    assert wavescan.list_signals(path, filter=None) == ALL_FILTERED


@pytest.mark.parametrize(
    "header",
    [
        ENDDEFS,
        "$timescale 1 ps $end\n" + ENDDEFS,
        "$comment nothing declared $end\n$scope module top $end\n$upscope $end\n" + ENDDEFS,
    ],
)
@pytest.mark.parametrize("filter_text", [None, "", "top"])
def test_header_without_variables_gives_an_empty_list(make_vcd, header, filter_text):
    assert wavescan.list_signals(make_vcd(header, "#0\n"), filter_text) == []


@pytest.mark.parametrize(
    "header, name",
    [
        (wrap_in_scope("top", "$var wire 1 ! clk $end", "$var wire 1 ! clk $end"), "top.clk"),
        (wrap_in_scope("top", "$var wire 1 ! clk $end", '$var reg 4 " clk $end'), "top.clk"),
        (wrap_in_scope("top", "$var wire 1 ! clk $end") + wrap_in_scope("top", '$var wire 1 " clk $end'), "top.clk"),
        ("$var wire 1 ! clk $end\n$var wire 1 ! clk $end\n", "clk"),
        (wrap_in_scope("top", "$var wire 1 ! d [3] $end", '$var wire 1 " d [3] $end'), "top.d[3]"),
        (
            wrap_in_scope("top", "$var wire 8 ! data[7:0] $end", '$var wire 8 " data [7:0] $end'),
            "top.data[7:0]",
        ),
        (
            "$scope module gen.blk $end\n$var wire 1 ! x $end\n$upscope $end\n"
            + "$scope module gen $end\n" + wrap_in_scope("blk", '$var wire 1 " x $end') + "$upscope $end\n",
            "gen.blk.x",
        ),
        (
            wrap_in_scope(
                "top",
                "$var wire 1 ! a $end",
                '$var wire 1 " b $end',
                "$var wire 1 # a $end",
                "$var wire 1 $ b $end",
            ),
            "top.a",
        ),
    ],
)
def test_duplicate_full_name(make_vcd, header, name):
    path = make_vcd(header + ENDDEFS)
    assert failure(wavescan.list_signals, path) == "duplicate signal name detected: " + name
    assert failure(wavescan.list_signals, path, "nothing") == "duplicate signal name detected: " + name


def test_names_that_differ_only_in_case_are_distinct(make_vcd):
    header = wrap_in_scope("top", "$var wire 1 ! clk $end", '$var wire 1 " Clk $end') + ENDDEFS
    assert wavescan.list_signals(make_vcd(header)) == ["top.clk", "top.Clk"]


def test_aliases_with_one_identifier_code_are_separate_names(make_vcd):
    header = wrap_in_scope("top", "$var wire 1 ! clk $end", "$var wire 1 ! clk_alias $end") + ENDDEFS
    assert wavescan.list_signals(make_vcd(header)) == ["top.clk", "top.clk_alias"]


def test_missing_file(tmp_path):
    path = str(tmp_path / "absent.vcd")
    message = "I/O error: No such file or directory (os error 2)"
    assert failure(wavescan.list_signals, path) == message
    assert failure(wavescan.list_signals, path, "clk") == message


def test_directory(tmp_path):
    assert failure(wavescan.list_signals, str(tmp_path)) == "I/O error: Is a directory (os error 21)"


@pytest.mark.parametrize(
    "content",
    [
        "",
        "\n",
        "$timescale 1 ns $end\n$var wire 1 ! a $end\n",
        "$var wire 1 ! a $end\n$enddefinition $end\n",
        "$var wire 1 ! a $end\n$ENDDEFINITIONS $end\n",
        "$var wire 1 ! a $end\n$end definitions\n",
        # The marker split across two lines is not found by the line scan.
        "$var wire 1 ! a $end\n$enddefin\nitions $end\n#0\n",
        b"$var wire 1 ! a $end\n\xff\xfe\n",
    ],
)
def test_no_marker_line(make_vcd, content):
    assert failure(wavescan.list_signals, make_vcd(content)) == MISSING_MARKER


@pytest.mark.parametrize(
    "header, message",
    [
        ("$foo $end\n" + ENDDEFS, "unknown command at line 1"),
        ("$timescale 1 ns $end\n\n$crash $end\n" + ENDDEFS, "unknown command at line 3"),
        ("$scope bogus top $end\n$upscope $end\n" + ENDDEFS, "invalid scope type at line 1"),
        (
            "$comment\nhello\n$end\n\n" + wrap_in_scope("top", "$var wire 1 ! a $end") + "$scope fred x $end\n" + ENDDEFS,
            "invalid scope type at line 8",
        ),
        ("$scope module top $end\n$var wyre 1 ! a $end\n$upscope $end\n" + ENDDEFS, "invalid variable type at line 2"),
        ("$timescale 1 xs $end\n" + ENDDEFS, "invalid timescale unit at line 1"),
        ("$timescale\n  10\n  ns2\n$end\n" + ENDDEFS, "invalid timescale unit at line 3"),
        ("$var wire 1 ! a [x] $end\n" + ENDDEFS, "invalid reference index at line 1"),
        ("$end\n" + ENDDEFS, "unmatched `$end` at line 1"),
        ("$dumpvars $end\n" + ENDDEFS, "unexpected command in header at line 1"),
        ("\n\n#0\n" + ENDDEFS, "unexpected command in header at line 3"),
        ("?hello\n" + ENDDEFS, "unexpected character at start of command at line 1"),
        ("$timescale 1 ns\n$var wire 1 ! a $end\n" + ENDDEFS, "expected `$end` at line 2"),
        ("$var wire x ! a $end\n" + ENDDEFS, "invalid digit found in string at line 1"),
        ("$scope module top $end\n$scope interfaces bus $end\n$upscope $end\n$upscope $end\n" + ENDDEFS, "invalid scope type at line 2"),
        ("$scope vhdl_entity top $end\n$upscope $end\n" + ENDDEFS, "invalid scope type at line 1"),
        ("$var logik 8 ! v [7:0] $end\n" + ENDDEFS, "invalid variable type at line 1"),
        ("$timescale 1 ns $end\n$attribute misc 07 top.a 1 $end\n" + ENDDEFS, "unknown command at line 2"),
        ("$var " + "w" * 33 + " 1 ! a $end\n" + ENDDEFS, "token too long at line 1"),
        # A keyword's 32 bytes include its '$'.
        ("$" + "k" * 31 + " $end\n" + ENDDEFS, "unknown command at line 1"),
        ("\n$" + "k" * 32 + " $end\n" + ENDDEFS, "token too long at line 2"),
        ("$" + "k" * 100 + " $end\n" + ENDDEFS, "token too long at line 1"),
        ("$var wire " + "1" * 33 + " ! a $end\n" + ENDDEFS, "token too long at line 1"),
        ("$var wire 1 " + "!" * 33 + " a $end\n" + ENDDEFS, "token too long at line 1"),
        ("\n$var wire 1 " + "~" * 10 + " a $end\n" + ENDDEFS, "ID too long at line 2"),
        # "iPpi,%>22@" is 2**64 + 1 in bijective base 94.
        ("$var wire 1 iPpi,%>22@ a $end\n" + ENDDEFS, "ID too long at line 1"),
        # The end of the header is the line holding the marker; its $end on the
        # next line is not part of the header.
        ("$var wire 1 ! a $end\n$enddefinitions\n$end\n", "unexpected end of VCD file"),
    ],
)
def test_header_parse_error(make_vcd, header, message):
    path = make_vcd(header, "#0\n1!\n")
    assert failure(wavescan.list_signals, path) == "unexpected parse error: " + message


def test_longest_identifier_code_that_fits_is_accepted(make_vcd):
    # "gPpi,%>22@" is 2**64 - 1 in bijective base 94, the code 2**64 - 2.
    header = "$var wire 1 gPpi,%>22@ a $end\n$var wire 1 ~~~~~~~~~ b $end\n" + ENDDEFS
    assert wavescan.list_signals(make_vcd(header)) == ["a", "b"]


def test_long_reference_is_not_a_token_limit(make_vcd):
    name = "r" * 200
    assert wavescan.list_signals(make_vcd(f"$var wire 1 ! {name} $end\n" + ENDDEFS)) == [name]


def test_marker_in_a_comment_line_ends_the_header_there(make_vcd):
    head = "$var wire 1 ! a $end\n$comment see $enddefinitions below $end\n"
    whole = make_vcd(head + '$var wire 1 " b $end\n' + ENDDEFS, "#0\n")
    cut = make_vcd(head)
    message = failure(wavescan.list_signals, whole)
    assert message.startswith("unexpected parse error: ")
    assert failure(wavescan.list_signals, cut) == message


def test_marker_line_without_line_end_at_end_of_file(make_vcd):
    assert wavescan.list_signals(make_vcd("$var wire 1 ! a $end\n$enddefinitions $end")) == ["a"]


def test_text_after_the_marker_on_its_line_belongs_to_the_header(make_vcd):
    path = make_vcd("$var wire 1 ! a $end\n$enddefinitions $end #0 $comment x $end\n", "1!\n")
    assert wavescan.list_signals(path) == ["a"]


SCOPED_SIG = "$scope module top $end\n$scope module {} $end\n$var wire 1 ! sig $end\n$upscope $end\n$upscope $end\n"


@pytest.mark.parametrize(
    "scope, expected",
    [
        ("top", "top.top.sig"),
        ("u_core", "top.u_core.sig"),
        ("_x", "top._x.sig"),
        ("gen(0).blk", "top.gen(0).blk.sig"),
        ("a$b", "top.a$b.sig"),
        ("\\esc", "top.\\esc.sig"),
        ("\\my-esc", "top.\\my-esc.sig"),
        ("my-block", "top.\\my-block.sig"),
        ("1st", "top.\\1st.sig"),
        ("$unit", "top.\\$unit.sig"),
        ("a[0]", "top.\\a[0].sig"),
        ("x:y", "top.\\x:y.sig"),
        ("größe", "top.\\größe.sig"),
        ("é", "top.\\é.sig"),
    ],
)
def test_scope_names_that_are_not_plain_identifiers_get_a_backslash(make_vcd, scope, expected):
    assert wavescan.list_signals(make_vcd(SCOPED_SIG.format(scope) + ENDDEFS)) == [expected]


@pytest.mark.parametrize(
    "scope_line, expected",
    [
        ("$scope module my-block $end", "\\my-block.sig"),
        ("   $scope module my-block $end", "\\my-block.sig"),
        ("\t$scope  module   my-block \t $end", "\\my-block.sig"),
        ("$scope module my-block\u00a0$end", "\\my-block.sig"),
        ("$scope module top\u3000$end", "top.sig"),
        # Fewer than four tokens: the line is left as written.
        ("$scope module my-block\n$end", "my-block.sig"),
        # Not "$scope" followed by a blank: the line is left as written.
        ("$scope\tmodule\tmy-block\t$end", "my-block.sig"),
        ("$scope module my-block $end $var wire 1 ! sig $end\n$upscope $end\n$enddefinitions $end", "\\my-block.sig"),
        ("$scope module top $end $var wire 1 ! sig $end\n$upscope $end\n$enddefinitions $end", "top.sig"),
        # A line ended by a lone carriage return keeps it.
        ("$scope module my-block $end\r$var wire 1 ! sig $end\n$upscope $end\n$enddefinitions $end", "\\my-block.sig"),
        ("$scope module top $end\r$var wire 1 ! sig $end\r$upscope $end\r$enddefinitions $end", "top.sig"),
    ],
)
def test_scope_line_forms(make_vcd, scope_line, expected):
    if "$var" in scope_line:
        header = scope_line + "\n"
    else:
        header = scope_line + "\n$var wire 1 ! sig $end\n$upscope $end\n" + ENDDEFS
    assert wavescan.list_signals(make_vcd(header)) == [expected]


@pytest.mark.parametrize(
    "header, expected",
    [
        # As Verilator writes it: the outer scope has no name.
        (" $scope module  $end\n  $scope module top $end\n   $var wire 1 V clk $end\n  $upscope $end\n $upscope $end\n",
         ["top.clk"]),
        ("$scope module $end\n$var wire 1 ! clk $end\n$upscope $end\n", ["clk"]),
        ("$scope module top $end $scope begin $end $var wire 1 ! a $end $upscope $end\n$upscope $end\n", ["top.a"]),
        ("$scope module my-block $end\n$scope task $end\n$var wire 1 ! a $end\n$upscope $end\n$upscope $end\n",
         ["\\my-block.a"]),
    ],
)
def test_scope_without_a_name_adds_nothing_to_full_names(make_vcd, header, expected):
    assert wavescan.list_signals(make_vcd(header + ENDDEFS, "#0\n1V\n")) == expected


def test_scope_without_a_name_can_make_a_duplicate(make_vcd):
    header = "$var wire 1 ! clk $end\n$scope module $end\n$var wire 1 \" clk $end\n$upscope $end\n" + ENDDEFS
    assert failure(wavescan.list_signals, make_vcd(header)) == "duplicate signal name detected: clk"


def test_scope_line_rewriting_keeps_line_numbers(make_vcd):
    header = "$scope module my-block $end\r\n  $scope module 2nd $end\n$var wire 1 ! a $end\n$bad $end\n"
    assert failure(wavescan.list_signals, make_vcd(header + ENDDEFS)) == "unexpected parse error: unknown command at line 4"


def test_crlf_header_reads_like_lf(make_vcd):
    header = (
        "$timescale 10 ps $end\n"
        + SCOPED_SIG.format("my-block")
        + wrap_in_scope("cpu", '$var wire 8 " data [7:0] $end', "$var wire 1 # data [3] $end")
        + ENDDEFS
    )
    lf = make_vcd(header, "#0\n1!\n")
    crlf = make_vcd(header.replace("\n", "\r\n"), "#0\r\n1!\r\n")
    expected = ["top.\\my-block.sig", "cpu.data[7:0]", "cpu.data[3]"]
    assert wavescan.list_signals(lf) == expected
    assert wavescan.list_signals(crlf) == expected


def test_crlf_header_error_line_numbers_count_line_feeds(make_vcd):
    header = "$comment x $end\r\n$scope module top $end\r\n$foo $end\r\n" + ENDDEFS
    assert failure(wavescan.list_signals, make_vcd(header)) == "unexpected parse error: unknown command at line 3"


@pytest.mark.parametrize(
    "header, expected",
    [
        (b"$comment \xff\xfe caf\xe9 $end\n$var wire 1 ! a $end\n$enddefinitions $end\n", ["a"]),
        (b"$date \xc3\x28 $end\n$version \x80 $end\n$var wire 1 ! a $end\n$enddefinitions $end\n", ["a"]),
        (b"$scope module caf\xe9 $end\n$var wire 1 ! sig $end\n$upscope $end\n$enddefinitions $end\n", ["\\caf\ufffd.sig"]),
    ],
)
def test_invalid_utf8_in_the_header(make_vcd, header, expected):
    assert wavescan.list_signals(make_vcd(header, "#0\n")) == expected


def test_relative_path_is_opened_against_the_working_directory(make_vcd, tmp_path, monkeypatch):
    make_vcd(NESTED_HEADER, name="relative.vcd")
    sub = tmp_path / "sub"
    sub.mkdir()
    monkeypatch.chdir(tmp_path)
    assert wavescan.list_signals("relative.vcd") == NESTED_NAMES
    assert wavescan.list_signals(os.path.join(".", "relative.vcd"), "sub") == ["top.sub.b", "top.sub.deep.d[7:0]"]
    monkeypatch.chdir(sub)
    assert wavescan.list_signals(os.path.join("..", "relative.vcd"), "early") == ["early"]
    assert failure(wavescan.list_signals, "relative.vcd") == "I/O error: No such file or directory (os error 2)"


def test_failed_call_leaves_no_state(make_vcd, tmp_path):
    path = tmp_path / "later.vcd"
    assert failure(wavescan.list_signals, str(path)) == "I/O error: No such file or directory (os error 2)"
    path.write_text("$var wire 1 ! a $end\n")
    assert failure(wavescan.list_signals, str(path)) == MISSING_MARKER
    path.write_text("$var wire 1 ! a $end\n" + ENDDEFS)
    assert wavescan.list_signals(str(path)) == ["a"]
