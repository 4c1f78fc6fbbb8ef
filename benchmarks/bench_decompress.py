#!/usr/bin/env python3
"""Times reading a dump's compressed forms through wavescan's byte source
(tests/cpp/tools/read_source, which reads the stream from start to end as a
scan does) at 1 and 2 threads, against each Debian tool's own `-dc > /dev/null`
in the same run, and the peak memory of the reads on two dump sizes.

    python benchmarks/bench_decompress.py [--size 1GiB] [--repeat 3] [--formats gzip,bgzf,zstd,pzstd,xz,bzip2]
        [--tool build/cpp-tests/read_source] [--mem-size 256MiB]

Build the tool first: `cmake --build build/cpp-tests --target read_source`.
Compressed forms are made once with the tools (pigz, bgzip, zstd, pzstd, xz,
lbzip2) and cached beside the dump.

Targets: single-frame zstd and single-member gzip at 1 thread within 1.3x of
`zstd -dc` and of the fastest gzip decompressor here (igzip, pigz, gzip);
pzstd's frames and BGZF at 2 threads at most 0.6x their 1-thread time; peak
memory the same on both dump sizes.
"""

from __future__ import annotations

import os
import shutil
import subprocess

import common as C
from common import BenchFailure

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TOOL = os.path.join(HERE, "..", "build", "cpp-tests", "read_source")

# name -> (suffix, command writing the compressed form of {in} to stdout, tools it needs)
FORMS = {
    "gzip": (".gz", ["pigz", "-p", "2", "-6", "-c"], ["pigz"]),
    "bgzf": (".bgzf.gz", ["bgzip", "-@", "2", "-c"], ["bgzip"]),
    "zstd": (".zst", ["zstd", "-q", "-T2", "-3", "-c"], ["zstd"]),
    "pzstd": (".pz.zst", ["pzstd", "-q", "-p", "2", "-3", "-c"], ["pzstd"]),
    "xz": (".xz", ["xz", "-T2", "-1", "-c"], ["xz"]),
    "bzip2": (".bz2", ["lbzip2", "-n", "2", "-9", "-c"], ["lbzip2"]),
}

# name -> the Debian decompressors to time against, each `-dc FILE > /dev/null`,
# with the threads each decodes on.
BASELINES = {
    "gzip": [(["igzip", "-dc"], 1), (["pigz", "-dc"], 1), (["gzip", "-dc"], 1)],
    "bgzf": [(["bgzip", "-dc"], 1), (["bgzip", "-@", "2", "-dc"], 2)],
    "zstd": [(["zstd", "-q", "-dc"], 1)],
    "pzstd": [(["zstd", "-q", "-dc"], 1), (["pzstd", "-q", "-p", "2", "-dc"], 2)],
    "xz": [(["xz", "-T1", "-dc"], 1), (["xz", "-T2", "-dc"], 2)],
    "bzip2": [(["bzip2", "-dc"], 1), (["lbzip2", "-n", "2", "-dc"], 2)],
}


def time_alternating(cmds: list[list[str]], repeat: int) -> list[dict]:
    """Runs each command once per round, so that a change in load falls on all alike."""
    return C.time_command_rounds([(cmd, None) for cmd in cmds], repeat)


def ensure_form(plain: str, name: str) -> str | None:
    suffix, cmd, tools = FORMS[name]
    if any(shutil.which(t) is None for t in tools):
        C.log(f"skipping {name}: {', '.join(tools)} missing")
        return None
    path = plain + suffix
    if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(plain):
        return path
    C.log(f"making {os.path.basename(path)} with {' '.join(cmd)} ...")
    with open(plain, "rb") as src, open(path + ".part", "wb") as dst:
        proc = subprocess.run(cmd, stdin=src, stdout=dst, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        raise BenchFailure(f"{' '.join(cmd)} failed: {proc.stderr.decode(errors='replace')}")
    os.replace(path + ".part", path)
    return path


def check_bytes(tool: str, path: str, size: int) -> None:
    out = subprocess.run([tool, path, "2", "--count"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0 or int(out.stdout.strip() or -1) != size:
        raise BenchFailure(f"read_source {path}: {out.stdout.strip()} {out.stderr.strip()} (expected {size} bytes)")


def main() -> int:
    ap = C.arg_parser(__doc__.split("\n\n")[0])
    ap.set_defaults(repeat=3)
    ap.add_argument("--formats", default=",".join(FORMS), help="forms to time (default: all)")
    ap.add_argument("--tool", default=DEFAULT_TOOL, help="the read_source tool (default build/cpp-tests/read_source)")
    ap.add_argument("--mem-size", default="256MiB", help="the smaller dump for the memory comparison (0: none)")
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    if not os.access(tool, os.X_OK):
        raise BenchFailure(f"no read_source tool at {tool}: cmake --build build/cpp-tests --target read_source")
    formats = [f for f in args.formats.split(",") if f]
    for f in formats:
        if f not in FORMS:
            raise BenchFailure(f"unknown form {f}; known: {', '.join(FORMS)}")
    size = C.parse_size(args.size)
    info = C.ensure_dump(size, args.data_dir, args.seed, args.signals)
    plain = info["path"]
    paths = {f: p for f in formats if (p := ensure_form(plain, f))}
    for f, p in paths.items():
        check_bytes(tool, p, info["size"])
    C.warm_cache(plain, *paths.values())

    figures: dict = {"bench": "decompress", "size": info["size"], "repeat": args.repeat, "forms": {}}
    plain_st = time_alternating([[tool, plain, "1", "--count"]], args.repeat)[0]
    figures["plain_read_s"] = round(plain_st["median"], 4)
    rows = [["plain (pread)", "-", C.fmt_s(plain_st["median"]), "-", "-", "-", "-", f"{plain_st['rss_kib'] // 1024} MiB"]]
    for f, p in paths.items():
        known = [(b, n) for b, n in BASELINES[f] if shutil.which(b[0])]
        baselines = [b for b, _ in known]
        cmds = [[*b, p] for b in baselines] + [[tool, p, "1", "--count"], [tool, p, "2", "--count"]]
        C.log(f"timing {f} ...")
        stats = time_alternating(cmds, args.repeat)
        base_stats = stats[: len(baselines)]
        one, two = stats[-2], stats[-1]
        best = min(range(len(baselines)), key=lambda i: base_stats[i]["median"])
        one_tool = [i for i, (_, n) in enumerate(known) if n == 1]
        single = min(one_tool, key=lambda i: base_stats[i]["median"]) if one_tool else best
        entry = {
            "compressed_bytes": os.path.getsize(p),
            "baselines": {" ".join(b): round(s["median"], 4) for b, s in zip(baselines, base_stats)},
            "fastest_one_thread_tool": " ".join(baselines[single]),
            "ours_1t_s": round(one["median"], 4),
            "ours_2t_s": round(two["median"], 4),
            "ours_1t_vs_tool": C.ratio(one["median"], base_stats[single]["median"]),
            "ours_2t_vs_1t": C.ratio(two["median"], one["median"]),
            "ours_2t_vs_fastest_tool": C.ratio(two["median"], base_stats[best]["median"]),
            "rss_1t_kib": one["rss_kib"],
            "rss_2t_kib": two["rss_kib"],
        }
        figures["forms"][f] = entry
        C.log(f"  {f}: 1 thread {C.fmt_s(one['median'])} = {entry['ours_1t_vs_tool']:.2f}x "
              f"{entry['fastest_one_thread_tool']}; 2 threads {C.fmt_s(two['median'])} = "
              f"{entry['ours_2t_vs_1t']:.2f}x of 1 thread; tools {entry['baselines']}")
        rows.append([f, f"{entry['compressed_bytes'] / C.MIB:.0f} MiB",
                     C.fmt_s(base_stats[single]["median"]) + f" ({baselines[single][0]})",
                     C.fmt_s(one["median"]), C.fmt_s(two["median"]),
                     f"{entry['ours_1t_vs_tool']:.2f}x", f"{entry['ours_2t_vs_1t']:.2f}x",
                     f"{one['rss_kib'] // 1024}/{two['rss_kib'] // 1024} MiB"])
    print(f"dump: {plain}  {info['size'] / C.MIB:.0f} MiB")
    C.print_table(f"read through the byte source (median of {args.repeat})",
                  ["form", "on disk", "tool -dc (1 thread)", "ours 1t", "ours 2t", "1t vs tool", "2t vs 1t",
                   "peak RSS 1t/2t"], rows)
    for f, e in figures["forms"].items():
        print(f"  {f}: tools " + ", ".join(f"{k} {C.fmt_s(v)}" for k, v in e["baselines"].items()))

    mem_size = C.parse_size(args.mem_size) if args.mem_size not in ("0", "") else 0
    if mem_size and mem_size != size:
        small = C.ensure_dump(mem_size, args.data_dir, args.seed, args.signals)["path"]
        mem_rows = []
        figures["memory"] = {}
        for f in paths:
            sp = ensure_form(small, f)
            if sp is None:
                continue
            small_rss = time_alternating([[tool, sp, "2", "--count"]], 1)[0]["rss_kib"]
            big_rss = figures["forms"][f]["rss_2t_kib"]
            figures["memory"][f] = {"small_kib": small_rss, "large_kib": big_rss,
                                    "ratio": C.ratio(big_rss, small_rss)}
            mem_rows.append([f, f"{small_rss // 1024} MiB", f"{big_rss // 1024} MiB",
                             f"{C.ratio(big_rss, small_rss):.2f}x"])
        C.print_table("peak RSS at 2 threads, by dump size",
                      ["form", C.format_size(mem_size), C.format_size(size), "ratio"], mem_rows)
    figures.update(C.machine_note())
    C.emit_json(figures, args.json_out)
    return 0


if __name__ == "__main__":
    C.run_main(main)
