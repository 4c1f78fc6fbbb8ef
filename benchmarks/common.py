"""Helpers shared by the wavescan benchmark scripts.

- ensure_dump(): a generated VCD dump of a given size in the cache directory
  (benchmarks/.data/ by default), made by gen_vcd.py when missing or stale.
- time_calls() / time_command(): run something N times, report the median
  and every time; time_alternating(): several calls, one of each per round.
- warm_cache() + time_command(["wc", "-l", FILE]): the baseline, timed in the
  same run as the function under test, both after one warm-up read so the
  file is in the page cache.
- peak_memory(): run one wavescan call in a fresh interpreter and report its
  peak resident-set growth above the interpreter's own footprint after
  `import wavescan`.
- import_wavescan() / call(): stop with a clear message (exit 2 or 3) when
  the module cannot be imported or a function is missing or raises.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import gen_vcd  # noqa: E402

parse_size = gen_vcd.parse_size
format_size = gen_vcd.format_size

DEFAULT_DATA_DIR = os.environ.get("WAVESCAN_BENCH_DATA", os.path.join(HERE, ".data"))
MIB = 1024 * 1024

EXIT_NO_MODULE = 2
EXIT_CALL_FAILED = 3
EXIT_OTHER = 4


class BenchFailure(Exception):
    """A benchmark cannot go on; carries the message and the exit code."""

    def __init__(self, message: str, code: int = EXIT_OTHER):
        super().__init__(message)
        self.code = code


def log(*parts) -> None:
    """Progress messages go to stderr, keeping stdout for the results."""
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Command line


def arg_parser(description: str, default_size: str = "1GiB") -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--size", default=default_size,
                    help=f"size of the main dump, e.g. 1GiB, 256MiB (default {default_size})")
    ap.add_argument("--repeat", type=int, default=5,
                    help="timed runs of each measurement; the median is reported (default 5)")
    ap.add_argument("--data-dir", default=DEFAULT_DATA_DIR,
                    help="cache directory for generated dumps (default benchmarks/.data, "
                         "or $WAVESCAN_BENCH_DATA)")
    ap.add_argument("--seed", type=int, default=1, help="generator seed (default 1)")
    ap.add_argument("--signals", type=int, default=3000, help="variables per dump (default 3000)")
    ap.add_argument("--mem-limit", default="16GiB",
                    help="address-space limit of the memory-measuring subprocess (default 16GiB; "
                         "0 for none)")
    ap.add_argument("--json-out", metavar="FILE", help="also write the final figures to FILE")
    return ap


def run_main(main) -> None:
    """Runs main(), turning failures into a one-line message and an exit code."""
    try:
        code = main()
    except BenchFailure as e:
        print(f"\nbenchmark stopped: {e}", file=sys.stderr)
        sys.exit(e.code)
    except KeyboardInterrupt:
        print("\ninterrupted", file=sys.stderr)
        sys.exit(130)
    sys.exit(code or 0)


# ---------------------------------------------------------------------------
# The module under test


def import_wavescan():
    """Imports wavescan or stops with a clear message (exit 2)."""
    try:
        import wavescan  # noqa: F401
    except Exception as e:  # ImportError, or a failing module initialisation
        raise BenchFailure(
            f"cannot import wavescan ({type(e).__name__}: {e}).\n"
            "Build and install the extension first (e.g. `pip install .` in the repository "
            "root), or put the directory holding the built module on PYTHONPATH.",
            EXIT_NO_MODULE) from None
    return wavescan


def function(ws, name: str):
    """wavescan.<name>, or a clear stop (exit 3) when the module lacks it."""
    fn = getattr(ws, name, None)
    if not callable(fn):
        raise BenchFailure(f"wavescan has no function {name!r} (yet)", EXIT_CALL_FAILED)
    return fn


def _describe_call(name: str, args, kwargs) -> str:
    parts = []
    for a in args:
        text = repr(a)
        parts.append(text if len(text) <= 80 else text[:77] + "...")
    for k, v in kwargs.items():
        text = repr(v)
        parts.append(f"{k}={text if len(text) <= 60 else text[:57] + '...'}")
    return f"wavescan.{name}({', '.join(parts)})"


def call(ws, name: str, *args, **kwargs):
    """Calls wavescan.<name>; a raised exception stops the benchmark (exit 3)."""
    fn = function(ws, name)
    try:
        return fn(*args, **kwargs)
    except Exception as e:
        raise BenchFailure(f"{_describe_call(name, args, kwargs)} raised "
                           f"{type(e).__name__}: {e}", EXIT_CALL_FAILED) from None


def module_dir(ws) -> str:
    """Directory to put on PYTHONPATH so that a child interpreter finds ws."""
    path = os.path.abspath(ws.__file__)
    if os.path.basename(path).startswith("__init__."):
        path = os.path.dirname(path)
    return os.path.dirname(path)


def resolve_signals(ws, path: str, names: list[str]) -> list[str]:
    """Maps generator names (no bit range) to the names wavescan reports.

    Vectors are declared like `data [31:0]`; whether the reported name keeps
    the range is up to the module, so each wanted name is looked up in
    list_signals(): an exact match, else one that continues with ' ' or '['.
    Without a working list_signals the names are used unchanged.
    """
    fn = getattr(ws, "list_signals", None)
    if not callable(fn):
        return list(names)
    try:
        available = fn(path)
    except Exception as e:
        log(f"note: list_signals raised {type(e).__name__}: {e}; using generator names")
        return list(names)
    have = set(available)
    out = []
    for n in names:
        if n in have:
            out.append(n)
            continue
        cands = [a for a in available if a.startswith(n) and a[len(n):len(n) + 1] in (" ", "[")]
        if len(cands) != 1:
            raise BenchFailure(f"signal {n!r} not found in list_signals({path!r}) "
                               f"(candidates: {cands[:5]})", EXIT_CALL_FAILED)
        out.append(cands[0])
    return out


# ---------------------------------------------------------------------------
# Dumps


def dump_path(data_dir: str, size: int, seed: int, signals: int, mutate: str | None = None,
              copy: bool = False) -> str:
    name = f"vcd_{format_size(size)}_n{signals}_s{seed}"
    if mutate:
        name += "_mut-" + "".join(ch if ch.isalnum() or ch in "._-" else "_" for ch in mutate)
    if copy:
        name += "_copy"
    return os.path.join(data_dir, name + ".vcd")


def _load_info(path: str, size: int) -> dict | None:
    try:
        with open(path + ".json", encoding="utf-8") as f:
            info = json.load(f)
        if (info.get("format_version") == gen_vcd.FORMAT_VERSION
                and info.get("requested_size") == size
                and os.path.getsize(path) == info.get("size")):
            info["path"] = os.path.abspath(path)
            return info
    except (OSError, ValueError):
        pass
    return None


def ensure_dump(size: int, data_dir: str = DEFAULT_DATA_DIR, seed: int = 1,
                signals: int = 3000, mutate: str | None = None) -> dict:
    """Returns the generator summary of a cached dump, generating it if needed."""
    os.makedirs(data_dir, exist_ok=True)
    path = dump_path(data_dir, size, seed, signals, mutate)
    info = _load_info(path, size)
    if info is not None:
        return info
    free = shutil.disk_usage(data_dir).free
    if free < size * 1.1:
        raise BenchFailure(f"not enough disk space in {data_dir} for a {format_size(size)} dump "
                           f"({free / MIB:.0f} MiB free)")
    log(f"generating {path} ({format_size(size)}"
        + (f", mutated signal {mutate}" if mutate else "") + "; about 45 s per GiB) ...")
    cmd = [sys.executable, os.path.join(HERE, "gen_vcd.py"), path, "--size", str(size),
           "--seed", str(seed), "--signals", str(signals)]
    if mutate:
        cmd += ["--mutate-signal", mutate]
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if proc.returncode != 0:
        raise BenchFailure(f"gen_vcd.py failed: {proc.stderr.strip()}")
    info = _load_info(path, size)
    if info is None:
        raise BenchFailure(f"gen_vcd.py did not leave a usable {path}")
    log(f"  done in {info['gen_seconds']} s ({info['gen_mib_per_s']} MiB/s)")
    return info


def ensure_copy(info: dict) -> str:
    """A byte-for-byte copy of a dump under another name (a distinct file)."""
    src = info["path"]
    dst = src[:-len(".vcd")] + "_copy.vcd"
    if not (os.path.exists(dst) and os.path.getsize(dst) == os.path.getsize(src)
            and os.path.getmtime(dst) >= os.path.getmtime(src)):
        log(f"copying {src} -> {dst} ...")
        shutil.copyfile(src, dst + ".part")
        os.replace(dst + ".part", dst)
    return dst


def warm_cache(*paths: str) -> None:
    """Reads each file once so that it sits in the page cache."""
    buf = bytearray(16 * MIB)
    for p in paths:
        t0 = time.perf_counter()
        with open(p, "rb", buffering=0) as f:
            while f.readinto(buf):
                pass
        log(f"warm-up read of {os.path.basename(p)}: {time.perf_counter() - t0:.2f} s")


# ---------------------------------------------------------------------------
# Timing


def _stats(times: list[float]) -> dict:
    return {"median": statistics.median(times), "min": min(times), "max": max(times),
            "times": [round(t, 6) for t in times]}


def time_calls(fn, repeat: int):
    """Calls fn() `repeat` times; returns (stats, result of the first call).

    Results of later calls are dropped (and garbage collected) outside the
    timed region, so that every run starts from the same heap.
    """
    times = []
    first = None
    for i in range(max(1, repeat)):
        gc.collect()
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
        if i == 0:
            first = result
        del result
    gc.collect()
    return _stats(times), first


def time_alternating(fns: list, repeat: int):
    """Calls each fn once per round, `repeat` rounds, so that a change in
    the machine's load falls on all of them alike; returns (stats, result
    of the first call) per fn."""
    times = [[] for _ in fns]
    firsts = [None] * len(fns)
    for i in range(max(1, repeat)):
        for k, fn in enumerate(fns):
            gc.collect()
            t0 = time.perf_counter()
            result = fn()
            times[k].append(time.perf_counter() - t0)
            if i == 0:
                firsts[k] = result
            del result
    gc.collect()
    return [(_stats(t), first) for t, first in zip(times, firsts)]


def time_command(cmd: list[str], repeat: int):
    """Runs cmd `repeat` times; returns (stats, stdout of the first run)."""
    env = dict(os.environ, LC_ALL="C")
    times = []
    first = None
    for _ in range(max(1, repeat)):
        t0 = time.perf_counter()
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        times.append(time.perf_counter() - t0)
        if proc.returncode != 0:
            raise BenchFailure(f"{' '.join(cmd)} failed: {proc.stderr.decode(errors='replace')}")
        if first is None:
            first = proc.stdout.decode()
    return _stats(times), first


def run_measured(cmd: list[str], env: dict[str, str] | None = None) -> tuple[float, int, float]:
    """Runs cmd with its output to /dev/null, with env added to the
    environment; returns (seconds, peak RSS in KiB, CPU seconds of user and
    system).

    The peak and the CPU come from GNU time (Debian's `time`), which
    measures its own child: a child of this process would report at least
    this process's size, which it inherits at fork. Without GNU time both
    are 0. On a loaded machine the CPU seconds show the work done where the
    wall time shows the cores that were free.
    """
    gnu_time = "/usr/bin/time" if os.path.exists("/usr/bin/time") else None
    wrapped = [gnu_time, "-f", "@@RSS %M %U %S", *cmd] if gnu_time else cmd
    t0 = time.perf_counter()
    with open(os.devnull, "wb") as null:
        proc = subprocess.run(wrapped, stdout=null, stderr=subprocess.PIPE, env=dict(os.environ, **(env or {})))
    elapsed = time.perf_counter() - t0
    err = proc.stderr.decode(errors="replace")
    if proc.returncode != 0:
        raise BenchFailure(f"{' '.join(cmd)} failed ({proc.returncode}): {err.strip()}")
    rss, cpu = 0, 0.0
    for line in err.splitlines():
        if line.startswith("@@RSS "):
            fields = line.split()
            rss, cpu = int(fields[1]), float(fields[2]) + float(fields[3])
    return elapsed, rss, cpu


def time_command_rounds(runs: list[tuple[list[str], dict[str, str] | None]], repeat: int) -> list[dict]:
    """Runs each (command, environment added) once per round, so that a
    change in load falls on all alike; returns each one's time statistics
    with its peak RSS ("rss_kib") and median CPU seconds ("cpu")."""
    times: list[list[float]] = [[] for _ in runs]
    cpus: list[list[float]] = [[] for _ in runs]
    rss = [0 for _ in runs]
    for _ in range(max(1, repeat)):
        for k, (cmd, env) in enumerate(runs):
            t, m, c = run_measured(cmd, env)
            times[k].append(t)
            cpus[k].append(c)
            rss[k] = max(rss[k], m)
    out = []
    for t, c, m in zip(times, cpus, rss):
        st = _stats(t)
        st["rss_kib"] = m
        st["cpu"] = sorted(c)[len(c) // 2]
        out.append(st)
    return out


def wc_lines(path: str, repeat: int):
    """`wc -l FILE`: (timing stats, line count)."""
    stats, out = time_command(["wc", "-l", path], repeat)
    return stats, int(out.split()[0])


# ---------------------------------------------------------------------------
# Memory

_CHILD = r"""
import gc, json, resource, sys, time
job = json.loads(sys.argv[1])
def answer(d):
    sys.stdout.write("\n@@MEM@@" + json.dumps(d) + "\n")
    sys.stdout.flush()
def status():
    out = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                out[key] = int(rest.split()[0])
    return out
if job["mem_limit"]:
    resource.setrlimit(resource.RLIMIT_AS, (job["mem_limit"], job["mem_limit"]))
try:
    import wavescan
except Exception as e:
    answer({"error": "cannot import wavescan: %s: %s" % (type(e).__name__, e)})
    sys.exit(0)
fn = getattr(wavescan, job["func"], None)
if not callable(fn):
    answer({"error": "wavescan has no function %r" % job["func"]})
    sys.exit(0)
gc.collect()
reset = False
try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # peak resident set := current resident set
    reset = True
except OSError:
    pass
base = status()
ru_base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
t0 = time.perf_counter()
try:
    res = fn(*job["args"], **job["kwargs"])
except BaseException as e:
    answer({"error": "%s raised %s: %s" % (job["func"], type(e).__name__, e)})
    sys.exit(0)
elapsed = time.perf_counter() - t0
peak = status()
ru_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
summary = {}
if isinstance(res, (list, dict)):
    summary["len"] = len(res)
if isinstance(res, dict):
    for k in ("found", "passed", "total_mismatches", "signal_count", "end_time"):
        if k in res:
            summary[k] = res[k]
answer({"base_kib": base["VmRSS"] if reset else base["VmHWM"], "peak_kib": peak["VmHWM"],
        "hwm_reset": reset, "ru_base_kib": ru_base, "ru_peak_kib": ru_peak,
        "seconds": elapsed, "summary": summary})
"""


def peak_memory(ws, func: str, *args, mem_limit: int = 0, timeout: float = 1800, **kwargs) -> dict:
    """Peak memory of one wavescan.<func>(*args, **kwargs) call, in MiB.

    The call runs in a fresh interpreter.  delta_mib is the peak resident set
    after the call minus the resident set right after `import wavescan` (the
    interpreter's own baseline).  The peak is the kernel's high-water mark of
    the process image (VmHWM), reset to the current resident set just before
    the call.  ru_maxrss is also reported (ru_delta_mib), but it cannot serve
    alone: Linux carries it over from the parent across fork and exec, so a
    child of a large benchmark process starts with the parent's peak.
    """
    job = {"func": func, "args": list(args), "kwargs": kwargs, "mem_limit": int(mem_limit)}
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [module_dir(ws)] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    try:
        proc = subprocess.run([sys.executable, "-c", _CHILD, json.dumps(job)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise BenchFailure(f"memory run of {_describe_call(func, args, kwargs)} timed out "
                           f"after {timeout:.0f} s", EXIT_CALL_FAILED) from None
    marker = [ln for ln in proc.stdout.splitlines() if ln.startswith("@@MEM@@")]
    if not marker:
        tail = (proc.stderr or "").strip().splitlines()[-5:]
        raise BenchFailure(f"memory run of {_describe_call(func, args, kwargs)} died "
                           f"(exit {proc.returncode}): {' | '.join(tail)}", EXIT_CALL_FAILED)
    d = json.loads(marker[-1][len("@@MEM@@"):])
    if "error" in d:
        raise BenchFailure(f"memory run of {_describe_call(func, args, kwargs)}: {d['error']}",
                           EXIT_CALL_FAILED)
    return {
        "delta_mib": round((d["peak_kib"] - d["base_kib"]) / 1024, 2),
        "baseline_mib": round(d["base_kib"] / 1024, 2),
        "peak_mib": round(d["peak_kib"] / 1024, 2),
        "ru_delta_mib": round((d["ru_peak_kib"] - d["ru_base_kib"]) / 1024, 2),
        "hwm_reset": d["hwm_reset"],
        "seconds": round(d["seconds"], 4),
        "summary": d["summary"],
    }


# ---------------------------------------------------------------------------
# Output


def fmt_s(seconds: float) -> str:
    if seconds >= 10:
        return f"{seconds:.1f} s"
    if seconds >= 1:
        return f"{seconds:.2f} s"
    return f"{seconds * 1000:.1f} ms"


def time_cells(stats: dict) -> list[str]:
    """The median, min and max of timing stats, formatted for a table row."""
    return [fmt_s(stats["median"]), fmt_s(stats["min"]), fmt_s(stats["max"])]


def ratio(a: float, b: float) -> float:
    return round(a / b, 4) if b else float("inf")


def verdict(value: float, target: float, lower_is_better: bool = True) -> str:
    ok = value <= target if lower_is_better else value >= target
    return "ok" if ok else "MISS"


def print_table(title: str, header: list[str], rows: list[list]) -> None:
    """A compact fixed-width table on stdout."""
    cells = [[str(c) for c in header]] + [[str(c) for c in r] for r in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(header))]
    print(f"\n{title}")
    for n, r in enumerate(cells):
        print("  " + "  ".join(c.ljust(w) if i == 0 else c.rjust(w)
                               for i, (c, w) in enumerate(zip(r, widths))).rstrip())
        if n == 0:
            print("  " + "  ".join("-" * w for w in widths))


def emit_json(figures: dict, json_out: str | None = None) -> None:
    """The final line of stdout: every figure as one JSON object."""
    text = json.dumps(figures, separators=(",", ":"))
    if json_out:
        with open(json_out, "w", encoding="utf-8") as f:
            f.write(json.dumps(figures, indent=1) + "\n")
    print(text, flush=True)


def machine_note() -> dict:
    return {"python": sys.version.split()[0], "cpus": os.cpu_count(),
            "time": time.strftime("%Y-%m-%dT%H:%M:%S"), "load": load_average()}


def load_average() -> list[float] | None:
    """The 1, 5 and 15 minute load averages, where the system tells them."""
    try:
        return [round(x, 2) for x in os.getloadavg()]
    except OSError:
        return None
