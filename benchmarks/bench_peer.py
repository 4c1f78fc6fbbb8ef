#!/usr/bin/env python3
"""wavescan against a general waveform reader, in one run: pywellen (the
Python binding of the multi-threaded Rust reader wellen, installed into a
scratch virtualenv) loads every signal of a dump, while wavescan counts the
toggles of every signal of the same dump. Each call runs in a fresh child
process, the two taking turns; time and peak memory of each are reported.

    python benchmarks/bench_peer.py [--size 1GiB] [--signals 2000] [--repeat 3]
        [--venv benchmarks/.peer-venv]

Target: toggles of every signal at least 4 times faster than the peer's
multi-threaded load of every signal.
"""

from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys

import common as C

TARGET = 4.0

# Each child prints its wall time and its peak resident memory.
PEER = r"""
import resource, sys, time
import pywellen
start = time.perf_counter()
wave = pywellen.Waveform(sys.argv[1], multi_threaded=True)
signals = [var.signal for var in wave.all_vars()]
elapsed = time.perf_counter() - start
print(elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, len(signals))
"""

OURS = r"""
import resource, sys, time
import wavescan
names = wavescan.list_signals(sys.argv[1])
start = time.perf_counter()
counts = wavescan.toggles(sys.argv[1], names)
elapsed = time.perf_counter() - start
print(elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024, len(counts))
"""


def ensure_venv(path: str) -> str:
    """Returns the Python of a scratch virtualenv holding pywellen, made on first use."""
    python = os.path.join(path, "bin", "python")
    if not os.path.exists(python):
        C.log(f"creating {path} with pywellen ...")
        subprocess.run([sys.executable, "-m", "venv", path], check=True)
    probe = subprocess.run([python, "-c", "import pywellen"], capture_output=True)
    if probe.returncode != 0:
        subprocess.run([python, "-m", "pip", "install", "-q", "pywellen"], check=True)
    return python


def run(python: str, code: str, path: str, env: dict | None = None) -> tuple[float, int]:
    out = subprocess.run([python, "-c", code, path], capture_output=True, text=True, check=True, env=env)
    elapsed, peak, _ = out.stdout.split()
    return float(elapsed), int(peak)


def main() -> None:
    parser = C.arg_parser(__doc__)
    parser.add_argument("--venv", default=os.path.join(C.HERE, ".peer-venv"),
                        help="scratch virtualenv for pywellen (default benchmarks/.peer-venv)")
    parser.set_defaults(signals=2000, repeat=3)
    args = parser.parse_args()
    C.import_wavescan()
    dump = C.ensure_dump(C.parse_size(args.size), args.data_dir, args.seed, args.signals)
    path = dump["path"]
    peer = ensure_venv(args.venv)
    version = subprocess.run([peer, "-m", "pip", "show", "pywellen"], capture_output=True, text=True).stdout
    version = next((line.split()[1] for line in version.splitlines() if line.startswith("Version:")), "?")
    C.warm_cache(path)
    ours_env = dict(os.environ)
    times = {"pywellen": [], "wavescan": []}
    peaks = {"pywellen": [], "wavescan": []}
    for round_ in range(args.repeat):
        C.log(f"round {round_ + 1}/{args.repeat}")
        for label, python, code, env in (("pywellen", peer, PEER, None), ("wavescan", sys.executable, OURS, ours_env)):
            elapsed, peak = run(python, code, path, env)
            times[label].append(elapsed)
            peaks[label].append(peak)
    median = {k: statistics.median(v) for k, v in times.items()}
    ratio = median["pywellen"] / median["wavescan"]
    print(f"dump: {path} ({C.format_size(dump['size'])}), pywellen {version}, CPUs {len(os.sched_getaffinity(0))}")
    C.print_table("every signal", ["reader", "median time", "peak memory"], [
        ["pywellen: load every signal (multi-threaded)", f"{median['pywellen']:.2f} s",
         C.format_size(max(peaks["pywellen"]))],
        ["wavescan: toggles of every signal", f"{median['wavescan']:.2f} s", C.format_size(max(peaks["wavescan"]))],
    ])
    print(f"\nwavescan is {ratio:.1f}x faster (target >= {TARGET}): {'ok' if ratio >= TARGET else 'MISSED'}")
    print(json.dumps({"median_s": median, "all_s": times, "peak_bytes": peaks, "ratio": ratio,
                      "pywellen_version": version}))


if __name__ == "__main__":
    C.run_main(main)
