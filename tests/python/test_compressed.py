"""Compressed dumps: every corpus dump, compressed in each form gzip, pigz,
bgzip, zstd, pzstd, xz and bzip2 write (and several members, frames and
blocks made by hand), answers every function exactly as its plain file does,
at one thread and at three threads reading 64-byte chunks. Damaged copies
fail or, where the damage still decodes, answer as the plain file; a file
named .vcd.gz that holds plain text reads as plain; a file changed while it
is read fails as a plain one does. A quick run reads a sample of the corpus;
WAVESCAN_TEST_FULL=1 reads all of it."""

from __future__ import annotations

import os
import shutil
import struct
import subprocess
import threading
import time

import pytest

import wavescan
from scan_settings import set_scan

import pinned_answers as pa

FULL = os.environ.get("WAVESCAN_TEST_FULL") == "1"

# How each form is written: the tool's command, reading stdin, writing stdout.
TOOL_FORMS = {
    "gzip": ["gzip", "-c"],
    "pigz": ["pigz", "-c", "-p", "2"],
    "bgzip": ["bgzip", "-c"],
    "zstd": ["zstd", "-q", "-c"],
    "pzstd": ["pzstd", "-q", "-c", "-p", "2"],
    "xz": ["xz", "-T2", "-c"],
    "xz_blocks": ["xz", "-T2", "--block-size=4KiB", "-c"],
    "bzip2": ["bzip2", "-c"],
}

# Forms made of pieces compressed one by one and joined: several gzip
# members, several zstd frames, and zstd frames with skippable frames around.
JOINED_FORMS = {"gzip_members": "gzip", "zstd_frames": "zstd", "zstd_skippable": "zstd"}

# The name _compression gives each form.
COMPRESSION = {
    "gzip": "gzip", "pigz": "gzip", "bgzip": "gzip", "gzip_members": "gzip",
    "zstd": "zstd", "pzstd": "zstd", "zstd_frames": "zstd", "zstd_skippable": "zstd",
    "xz": "xz", "xz_blocks": "xz", "bzip2": "bzip2",
}

FORMS = [*TOOL_FORMS, *JOINED_FORMS]

MISSING_MARKER = "RuntimeError: missing $enddefinitions marker in VCD file"


def tool_of(form: str) -> str:
    return TOOL_FORMS[form][0] if form in TOOL_FORMS else TOOL_FORMS[JOINED_FORMS[form]][0]


def need(form: str) -> None:
    if shutil.which(tool_of(form)) is None:
        pytest.skip(f"{tool_of(form)} is not installed")


def run_tool(command: list[str], data: bytes) -> bytes:
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def skippable_frame(payload: bytes) -> bytes:
    return struct.pack("<II", 0x184D2A50, len(payload)) + payload


def compress(data: bytes, form: str) -> bytes:
    """Returns data in the given form."""
    if form in TOOL_FORMS:
        return run_tool(TOOL_FORMS[form], data)
    command = TOOL_FORMS[JOINED_FORMS[form]]
    thirds = [data[: len(data) // 3], data[len(data) // 3 : 2 * len(data) // 3], data[2 * len(data) // 3 :]]
    pieces = [run_tool(command, piece) for piece in thirds]
    if form == "zstd_skippable":
        return skippable_frame(b"ahead") + pieces[0] + skippable_frame(b"") + pieces[1] + pieces[2]
    return b"".join(pieces)


def answer(function, *args, **kwargs) -> object:
    """Returns the result, or the type and message of the RuntimeError raised."""
    try:
        return function(*args, **kwargs)
    except RuntimeError as error:
        return f"RuntimeError: {error}"


def no_vcd(form: str) -> str:
    """Returns the answer of a compressed copy of a file without a header."""
    return (f"RuntimeError: I/O error: {COMPRESSION[form]} data holds no VCD: "
            "no $enddefinitions marker in the decoded bytes")


def same_answer(got: object, want: object, form: str) -> bool:
    """Returns whether a compressed copy answered got where its plain file
    answered want: the same, but where the plain file has no header, whose
    compressed copy holds no VCD."""
    return got == want or (want == MISSING_MARKER and got == no_vcd(form))


def sampled_dumps():
    dumps = pa.corpus_dumps()
    return dumps if FULL else dumps[::12]


def dump_id(dump) -> str:
    return str(dump.relative_to(pa.CORPUS))


def calls_of(dump, other):
    """Returns the calls of the pinned answers on dump, as (label, thunk) pairs."""
    names = pa.signal_names(wavescan, dump)
    calls = pa.plan_calls(wavescan, dump)

    def thunk(call, path):
        name, args, kwargs = call
        bound_args = [pa.bind(a, path, other, names) for a in args]
        bound_kwargs = {k: pa.bind(v, path, other, names) for k, v in kwargs.items()}
        return lambda: answer(getattr(wavescan, name), *bound_args, **bound_kwargs)

    return [(f"{call[0]} {call[2]}", call, thunk) for call in calls]


@pytest.mark.skipif(not pa.corpus_dumps(), reason="the corpus beside the checkout (../shared/vcd-corpus) is absent")
@pytest.mark.parametrize("dump", sampled_dumps(), ids=dump_id)
def test_corpus_dump_answers_as_its_plain_file(dump, tmp_path, monkeypatch):
    data = dump.read_bytes()
    other = tmp_path / "other.vcd"
    other.write_bytes(pa.mutant(data, dump_id(dump), 0))
    calls = calls_of(dump, other)
    forms = [f for f in FORMS if shutil.which(tool_of(f))]
    copies = {}
    for form in forms:
        copies[form] = tmp_path / f"dump.{form}.vcd"
        copies[form].write_bytes(compress(data, form))
    differences = []
    for threads, chunk in pa.SETTINGS:
        set_scan(monkeypatch, threads, chunk)
        expected = [thunk(call, dump)() for _, call, thunk in calls]
        for form, path in copies.items():
            for (label, call, thunk), want in zip(calls, expected):
                # compare names its files: the copy stands for the dump.
                got = thunk(call, path)()
                if isinstance(got, dict) and "file1" in got:
                    got = {**got, **{k: str(dump) for k in ("file1", "file2") if got[k] == str(path)}}
                if not same_answer(got, want, form):
                    differences.append(f"{form} threads={threads} {label}: {str(got)[:200]} != {str(want)[:200]}")
    assert not differences, "\n".join(differences[:20])


# A small dump of its own: a clock, a bus and a rare signal over 3000 times.
HEADER = (
    "$timescale 1 ns $end\n$scope module top $end\n$var wire 1 ! clk $end\n"
    "$var wire 8 \" bus [7:0] $end\n$var wire 1 # rare $end\n$upscope $end\n$enddefinitions $end\n"
)
BODY = "".join(f"#{t}\n{t & 1}!\nb{t & 255:b} \"\n" + ("1#\n" if t % 997 == 0 else "") for t in range(3000))
NAMES = ["top.clk", "top.bus[7:0]", "top.rare"]


def own_answers(path: str) -> list[object]:
    """Returns the answers of three calls that read the whole body, then of a find that stops early."""
    return [
        answer(wavescan.metadata, path),
        answer(wavescan.toggles, path, NAMES),
        answer(wavescan.extract, path, ["top.rare"]),
        answer(wavescan.find, path, "top.bus[7:0]", "200", occurrence=3),
    ]


def truncated(data: bytes) -> list[tuple[str, bytes]]:
    offsets = [2, 5, 10, 18, 40, len(data) // 4, len(data) // 2, len(data) - 9, len(data) - 4, len(data) - 1]
    return [(f"cut{at}", data[:at]) for at in offsets]


def flipped(data: bytes) -> list[tuple[str, bytes]]:
    out = []
    for at in [3, 9, 14, 30, len(data) // 3, len(data) // 2, 2 * len(data) // 3, len(data) - 6, len(data) - 2]:
        damaged = bytearray(data)
        damaged[at] ^= 0x55
        out.append((f"flip{at}", bytes(damaged)))
    return out


@pytest.mark.parametrize("form", FORMS)
def test_damaged_copies_fail_or_answer_as_the_plain_file(form, tmp_path, monkeypatch):
    need(form)
    plain = tmp_path / "plain.vcd"
    plain.write_text(HEADER + BODY)
    packed = compress(plain.read_bytes(), form)
    wrong = []
    for threads, chunk in pa.SETTINGS:
        set_scan(monkeypatch, threads, chunk)
        expected = own_answers(str(plain))
        for label, damaged in truncated(packed) + flipped(packed):
            path = tmp_path / f"{label}.vcd"
            path.write_bytes(damaged)
            for index, (got, want) in enumerate(zip(own_answers(str(path)), expected)):
                # A call that reads the whole of a stream cut short fails; one
                # that stops before the cut may answer.
                cut_short = label.startswith("cut") and form not in JOINED_FORMS and index < 3
                if cut_short and not str(got).startswith("RuntimeError: "):
                    wrong.append(f"threads={threads} {label}: a cut stream answered {str(got)[:120]}")
                elif got != want and not str(got).startswith("RuntimeError: "):
                    wrong.append(f"threads={threads} {label}: {str(got)[:120]}")
    assert not wrong, "\n".join(wrong[:20])


@pytest.mark.parametrize(
    ("form", "damage", "message"),
    [
        ("gzip", "cut", "I/O error: gzip data is truncated"),
        ("zstd", "cut", "I/O error: zstd data is truncated"),
        ("xz", "cut", "I/O error: xz data is truncated"),
        ("bzip2", "cut", "I/O error: bzip2 data is truncated"),
        ("gzip", "crc", "I/O error: gzip checksum does not match (CRC32 or ISIZE)"),
        ("zstd", "crc", "I/O error: zstd checksum does not match"),
    ],
)
def test_damage_is_told_as_an_io_error(form, damage, message, tmp_path):
    need(form)
    packed = bytearray(compress((HEADER + BODY).encode(), form))
    if damage == "cut":
        packed = packed[: len(packed) - 20]
    else:
        # The last bytes are the checksum of the data (gzip: CRC32 then the size; zstd: four bytes of XXH64).
        packed[len(packed) - (8 if form == "gzip" else 4)] ^= 0xFF
    path = tmp_path / "damaged.vcd"
    path.write_bytes(bytes(packed))
    for call in (lambda: wavescan.metadata(path), lambda: wavescan.toggles(path, NAMES)):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value) == message


@pytest.mark.parametrize("form", ["gzip", "zstd", "xz", "bzip2"])
def test_a_compressed_file_without_vcd_says_so(form, tmp_path):
    need(form)
    path = tmp_path / "text.vcd.gz"
    path.write_bytes(compress(b"just some text\n" * 100, form))
    for call in (lambda: wavescan.list_signals(path), lambda: wavescan.metadata(path)):
        with pytest.raises(RuntimeError) as raised:
            call()
        assert f"RuntimeError: {raised.value}" == no_vcd(form)


def test_a_plain_file_named_gz_reads_as_plain(make_vcd):
    named = make_vcd(HEADER, BODY, name="plain.vcd.gz")
    plain = make_vcd(HEADER, BODY, name="plain.vcd")
    assert wavescan._compression(named) is None
    assert own_answers(named) == own_answers(plain)


@pytest.mark.parametrize("form", FORMS)
def test_compression_is_told_by_content(form, tmp_path):
    need(form)
    path = tmp_path / "dump.vcd"
    path.write_bytes(compress((HEADER + BODY).encode(), form))
    assert wavescan._compression(path) == COMPRESSION[form]


def test_an_error_line_counts_decoded_lines(tmp_path, monkeypatch):
    need("gzip")
    body = BODY + "#3000\nq!\n"
    plain = tmp_path / "bad.vcd"
    plain.write_text(HEADER + body)
    packed = tmp_path / "bad.vcd.gz"
    packed.write_bytes(compress(plain.read_bytes(), "gzip"))
    lines = body.count("\n")
    for threads, chunk in pa.SETTINGS:
        set_scan(monkeypatch, threads, chunk)
        with pytest.raises(RuntimeError) as raised:
            wavescan.toggles(packed, NAMES)
        assert str(raised.value) == f"I/O error: unexpected character at start of command at line {lines}"


# What a call reports when its file changed while it ran (see test_parallel_scan.py).
CHANGED_MESSAGES = {
    "I/O error: VCD source does not match the opened generation",
    "I/O error: VCD changed while reading its header",
    "I/O error: VCD changed while calculating file identity",
}


@pytest.fixture(scope="module")
def large_gzip(tmp_path_factory):
    if shutil.which("gzip") is None:
        pytest.skip("gzip is not installed")
    block = "".join(f"#{t}\n{t & 1}!\nb{t & 255:b} \"\n" for t in range(10000)).encode()
    data = HEADER.encode() + block * 300
    path = tmp_path_factory.mktemp("large") / "large.vcd.gz"
    path.write_bytes(run_tool(["gzip", "-1", "-c"], data))
    return str(path)


def append_a_member(path):
    with open(path, "ab") as out:
        out.write(run_tool(["gzip", "-c"], b"#20000\n0!\n"))


def truncate_half(path):
    with open(path, "r+b") as handle:
        handle.truncate(os.path.getsize(path) // 2)


def rewrite_in_place(path):
    with open(path, "r+b") as handle:
        handle.seek(os.path.getsize(path) // 2)
        handle.write(b"\x00\x01\x02\x03")


@pytest.mark.parametrize("change", [append_a_member, truncate_half, rewrite_in_place], ids=lambda f: f.__name__)
@pytest.mark.parametrize(("threads", "chunk"), [("1", None), ("4", "4096")])
def test_a_file_changed_while_read_fails_as_a_plain_one(large_gzip, tmp_path, monkeypatch, change, threads, chunk):
    path = str(tmp_path / "changing.vcd.gz")
    shutil.copyfile(large_gzip, path)
    set_scan(monkeypatch, threads, chunk)

    def change_soon():
        time.sleep(0.02)
        change(path)

    changer = threading.Thread(target=change_soon)
    changer.start()
    try:
        with pytest.raises(RuntimeError) as raised:
            wavescan.toggles(path, ["top.clk"])
    finally:
        changer.join()
    assert str(raised.value) in CHANGED_MESSAGES


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("operation", ["metadata", "toggles", "list_signals"])
def test_ctrl_c_stops_a_decompression(large_gzip, operation, threads):
    from test_parallel_scan import interrupt_child

    for attempt in range(3):
        report, delay = interrupt_child(large_gzip, operation, threads)
        # A signal landing between two calls (rare) proves nothing: again.
        if report["in_call"]:
            break
    assert report["error"] == "KeyboardInterrupt"
    assert delay < 2.0


# A byte flipped inside compressed data, where the decoded text no longer
# parses before the checksum that covers it is read: the call reports the
# compression's error, as the tool's own test (gzip -t) does, not a syntax
# error of text that was never written. Flips at fractions of the file fall
# in the body; the gzip and bzip2 flips at early bytes damage the header
# into text that does not parse.
TOOL_TESTS = {"gzip": ["gzip", "-t"], "zstd": ["zstd", "-q", "-t"], "xz": ["xz", "-t"], "bzip2": ["bzip2", "-t"]}
FLIPS = [(form, where) for form in TOOL_TESTS for where in (0.35, 0.5, 0.65, 0.8, 0.95)] + [
    ("gzip", 71), ("gzip", 83), ("gzip", 96), ("bzip2", 16), ("bzip2", 24)]


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize(("form", "where"), FLIPS)
def test_a_flipped_byte_blames_the_compressed_data(form, where, threads, tmp_path, monkeypatch):
    need(form)
    packed = bytearray(compress((HEADER + BODY).encode(), form))
    packed[where if isinstance(where, int) else int(len(packed) * where)] ^= 0x24
    path = tmp_path / "flipped.vcd"
    path.write_bytes(bytes(packed))
    assert subprocess.run([*TOOL_TESTS[form], str(path)], capture_output=True).returncode != 0
    set_scan(monkeypatch, threads, 4096)
    calls = [lambda: wavescan.toggles(path, NAMES), lambda: wavescan.extract(path, ["top.rare"])]
    if isinstance(where, int):
        # A header that does not parse fails a call that reads no body too.
        calls.append(lambda: wavescan.list_signals(path))
    for call in calls:
        with pytest.raises(RuntimeError) as raised:
            call()
        assert str(raised.value).startswith(f"I/O error: {form} "), str(raised.value)
        assert " at line " not in str(raised.value)
