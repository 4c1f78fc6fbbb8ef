#!/usr/bin/env python3
"""Times wavescan's metadata and toggles of every signal on a dump's
compressed forms, against the plain dump and each format's own decompressor
(`-dc > /dev/null`) in the same run, and the peak memory of metadata on two
dump sizes.

    python benchmarks/bench_compressed_scan.py [--size 1GiB] [--repeat 3] [--mem-size 256MiB]
        [--formats gzip,bgzf,zstd,pzstd,xz,bzip2]

Every call runs in a child process (`python -c`), timed whole and measured
by GNU time, with WAVESCAN_THREADS set; the plain dump's calls and the
decompressors run in the same rounds, so that a change in load falls on all
alike. The compressed forms are made once with the tools and cached beside
the dump (see bench_decompress.py, whose forms and decompressors these are).

Targets: metadata of the single-frame zstd and of the single-member gzip
within 1.3x of the larger of the fastest one-thread decompressor and
metadata of the plain dump; pzstd's frames and BGZF at 2 threads at most
0.6x their own 1-thread time; peak memory the same on both dump sizes.
"""

from __future__ import annotations

import os
import shutil
import sys

import common as C
from bench_decompress import BASELINES, FORMS, ensure_form

# The child that makes one call; its argument is the call's name and the path.
CHILD = (
    "import sys, wavescan\n"
    "name, path = sys.argv[1:3]\n"
    "if name == 'metadata':\n"
    "    wavescan.metadata(path)\n"
    "else:\n"
    "    wavescan.toggles(path, wavescan.list_signals(path))\n"
)


def call_command(name: str, path: str) -> list[str]:
    return [sys.executable, "-c", CHILD, name, path]


def time_rounds(runs: list[tuple[list[str], int | None]], repeat: int) -> list[dict]:
    """Runs each (command, threads) once per round, with WAVESCAN_THREADS set
    (None: a tool, left alone); returns medians and peaks."""
    return C.time_command_rounds(
        [(cmd, None if threads is None else {"WAVESCAN_THREADS": str(threads)}) for cmd, threads in runs], repeat
    )


def one_thread_tools(form: str) -> list[list[str]]:
    return [cmd for cmd, n in BASELINES[form] if n == 1 and shutil.which(cmd[0])]


def time_form(form: str, path: str, plain: str, repeat: int) -> dict:
    """Times one form: its one-thread decompressors, metadata of the plain
    dump, and metadata and toggles of the form at 1 and 2 threads."""
    tools = one_thread_tools(form)
    runs = [([*t, path], None) for t in tools]
    runs += [(call_command("metadata", plain), 1), (call_command("metadata", plain), 2)]
    runs += [(call_command("metadata", path), 1), (call_command("metadata", path), 2)]
    runs += [(call_command("toggles", path), 1), (call_command("toggles", path), 2)]
    stats = time_rounds(runs, repeat)
    tool_stats, rest = stats[: len(tools)], stats[len(tools):]
    plain1, plain2, meta1, meta2, tog1, tog2 = (s["median"] for s in rest)
    fastest = min(range(len(tools)), key=lambda i: tool_stats[i]["median"])
    tool_s = tool_stats[fastest]["median"]
    tool_cpu, plain_cpu, meta_cpu = tool_stats[fastest]["cpu"], rest[0]["cpu"], rest[2]["cpu"]
    return {
        "compressed_bytes": os.path.getsize(path),
        "fastest_tool": " ".join(tools[fastest]),
        "tool_s": round(tool_s, 4),
        "metadata_plain_1t_s": round(plain1, 4),
        "metadata_plain_2t_s": round(plain2, 4),
        "metadata_1t_s": round(meta1, 4),
        "metadata_2t_s": round(meta2, 4),
        "toggles_all_1t_s": round(tog1, 4),
        "toggles_all_2t_s": round(tog2, 4),
        "metadata_1t_vs_floor": C.ratio(meta1, max(tool_s, plain1)),
        "metadata_2t_vs_floor": C.ratio(meta2, max(tool_s, plain2)),
        "metadata_2t_vs_1t": C.ratio(meta2, meta1),
        "rss_metadata_2t_kib": rest[3]["rss_kib"],
        # CPU seconds at 1 thread: the decompressor's, metadata's of the plain
        # dump, and metadata's of this form, against the sum of the first two.
        "cpu_tool_s": round(tool_cpu, 4),
        "cpu_metadata_plain_1t_s": round(plain_cpu, 4),
        "cpu_metadata_1t_s": round(meta_cpu, 4),
        "cpu_metadata_1t_vs_sum": C.ratio(meta_cpu, tool_cpu + plain_cpu),
    }


def memory_rows(forms: list[str], small: str, figures: dict) -> list[list[str]]:
    """Measures metadata's peak at 2 threads on the smaller dump's forms."""
    rows = []
    figures["memory"] = {}
    for form in forms:
        path = ensure_form(small, form)
        if path is None:
            continue
        small_kib = time_rounds([(call_command("metadata", path), 2)], 1)[0]["rss_kib"]
        large_kib = figures["forms"][form]["rss_metadata_2t_kib"]
        figures["memory"][form] = {"small_kib": small_kib, "large_kib": large_kib,
                                   "ratio": C.ratio(large_kib, small_kib)}
        rows.append([form, f"{small_kib // 1024} MiB", f"{large_kib // 1024} MiB",
                     f"{C.ratio(large_kib, small_kib):.2f}x"])
    return rows


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.set_defaults(repeat=3)
    ap.add_argument("--formats", default=",".join(FORMS), help="forms to time (default: all)")
    ap.add_argument("--mem-size", default="256MiB", help="the smaller dump for the memory comparison (0: none)")
    args = ap.parse_args()
    C.import_wavescan()
    formats = [f for f in args.formats.split(",") if f]
    for f in formats:
        if f not in FORMS:
            raise C.BenchFailure(f"unknown form {f}; known: {', '.join(FORMS)}")
    size = C.parse_size(args.size)
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    plain = info["path"]
    paths = {f: p for f in formats if (p := ensure_form(plain, f))}
    C.warm_cache(plain, *paths.values())

    figures: dict = {"bench": "compressed_scan", "size": info["size"], "repeat": args.repeat, "forms": {}}
    rows = []
    for form, path in paths.items():
        C.log(f"timing {form} ...")
        e = time_form(form, path, plain, args.repeat)
        figures["forms"][form] = e
        C.log(f"  {form}: metadata {C.fmt_s(e['metadata_1t_s'])} (1t) {C.fmt_s(e['metadata_2t_s'])} (2t); "
              f"{e['fastest_tool']} {C.fmt_s(e['tool_s'])}; plain {C.fmt_s(e['metadata_plain_1t_s'])}")
        rows.append([form, f"{e['compressed_bytes'] / C.MIB:.1f} MiB", f"{C.fmt_s(e['tool_s'])} ({e['fastest_tool']})",
                     C.fmt_s(e["metadata_plain_1t_s"]), C.fmt_s(e["metadata_1t_s"]), C.fmt_s(e["metadata_2t_s"]),
                     f"{e['metadata_1t_vs_floor']:.2f}x", f"{e['metadata_2t_vs_floor']:.2f}x",
                     f"{e['metadata_2t_vs_1t']:.2f}x", C.fmt_s(e["toggles_all_1t_s"]), C.fmt_s(e["toggles_all_2t_s"]),
                     f"{e['cpu_metadata_1t_vs_sum']:.2f}x"])
    print(f"dump: {plain}  {info['size'] / C.MIB:.0f} MiB")
    C.print_table(f"metadata and toggles of every signal on compressed forms (median of {args.repeat})",
                  ["form", "on disk", "decompressor -dc", "metadata plain 1t", "metadata 1t", "metadata 2t",
                   "1t vs floor", "2t vs floor", "2t vs 1t", "toggles 1t", "toggles 2t",
                   "CPU 1t vs tool+plain"], rows)
    mem_size = C.parse_size(args.mem_size) if args.mem_size not in ("0", "") else 0
    if mem_size and mem_size != size:
        small = C.ensure_dump(mem_size, args.data_dir, args.seed, args.signals)["path"]
        C.print_table("peak RSS of metadata at 2 threads, by dump size",
                      ["form", C.format_size(mem_size), C.format_size(size), "ratio"],
                      memory_rows(list(paths), small, figures))
    figures.update(C.machine_note())
    C.emit_json(figures, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
