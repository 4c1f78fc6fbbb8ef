#!/usr/bin/env python3
"""Deterministic generator of large synthetic VCD dumps.

    python benchmarks/gen_vcd.py OUT.vcd --size 1GiB [--signals 3000] [--seed 1]
    python benchmarks/gen_vcd.py OUT2.vcd --size 1GiB --seed 1 --mutate-signal top.core0.alu.busy

The dump looks like one written by a logic simulator for a small multi-core
design: a header ($date, $version, $timescale 1 ps), a few thousand variables
in nested module scopes (top.core0.lsu.dcache.tags...), mostly 1-bit wires,
vectors of 2..64 bits, a few reals and strings, short identifier codes in
bijective base 94 over '!'..'~', a $dumpvars block giving every variable an
initial value, then timestamps every 500 ps.  At every timestamp the clock
(top.clk, the first variable) toggles and a few percent of the other
variables change.  Activity is skewed: a handful of hot signals change at
most timestamps, many change now and then, some rarely, some never.

The same arguments always give the same bytes.  With --mutate-signal NAME the
output is identical except that NAME's values are replaced by different
values of the same length (scalars 0<->1, vector bits inverted, real digits
d -> 9-d, strings reversed) at exactly the same places, so the two files are
the same size and line count and differ in that one signal only.

A summary (path, size, lines, first/last time, names of useful signals and
their change counts) is printed as JSON on stdout and written to OUT.vcd.json.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import re
import sys
import time
from collections import Counter
from itertools import repeat

# Bump whenever the bytes produced for given arguments change; cached dumps
# whose summary carries another version are regenerated.
FORMAT_VERSION = 3

TIME_STEP = 500  # ps between timestamps: half a 1 GHz clock period
CHUNK_TIMESTAMPS = 4096  # timestamps per write (~3.5 MB of text)
TABLE_BITS = 16  # size of each weighted pick table: 2**16 entries
RARE_BITS = 14  # the rare signal changes with probability 2**-14 per timestamp
AUX_BITS = 10  # random bits per pick used to choose the new value
POOL_SLOTS = 1 << AUX_BITS
# Buses change more often than control bits: relative activity of a vector.
VECTOR_ACTIVITY = 5.0

_SIZE_RE = re.compile(r"^\s*([0-9]*\.?[0-9]+)\s*([kmgt]?i?b?)?\s*$", re.IGNORECASE)
_UNITS = {
    "": 1, "b": 1,
    "k": 1024, "kib": 1024, "kb": 1000,
    "m": 1024**2, "mib": 1024**2, "mb": 1000**2,
    "g": 1024**3, "gib": 1024**3, "gb": 1000**3,
    "t": 1024**4, "tib": 1024**4, "tb": 1000**4,
}


def parse_size(text: str) -> int:
    """Parses '1GiB', '64MiB', '256M', '1.5GB', '1000000' into bytes."""
    m = _SIZE_RE.match(str(text))
    unit = (m.group(2) or "").lower() if m else None
    if not m or unit not in _UNITS:
        raise ValueError(f"cannot parse size {text!r} (examples: 64MiB, 1GiB, 500MB)")
    return int(float(m.group(1)) * _UNITS[unit])


def format_size(n: int) -> str:
    """Short label for a byte count: 1GiB, 64MiB, 1536KiB, 1000B."""
    for unit, mult in (("GiB", 1024**3), ("MiB", 1024**2), ("KiB", 1024)):
        if n >= mult and n % mult == 0:
            return f"{n // mult}{unit}"
    return f"{n}B"


def id_code(n: int) -> str:
    """The n-th identifier code (n >= 0) in bijective base 94 over '!'..'~'."""
    digits = []
    while True:
        digits.append(chr(33 + n % 94))
        n = n // 94 - 1
        if n < 0:
            return "".join(digits)


# ---------------------------------------------------------------------------
# Design hierarchy

CORE_SCOPES = [
    "", "fetch", "fetch.icache", "fetch.icache.tags", "fetch.bpu", "decode",
    "rename", "dispatch", "alu", "alu.mul", "alu.div", "fpu", "lsu", "lsu.dcache",
    "lsu.dcache.tags", "lsu.dcache.bank0", "lsu.dcache.bank1", "lsu.stq",
    "lsu.ldq", "regfile", "csr", "rob",
]
UNCORE_SCOPES = [
    "noc", "noc.router0", "noc.router1", "noc.router2", "noc.router3", "l2",
    "l2.mshr", "l2.bank0", "l2.bank1", "mem", "mem.ctrl", "mem.ctrl.sched",
    "mem.phy", "periph", "periph.uart", "periph.timer", "periph.gpio", "dbg",
]
SCALAR_NAMES = [
    "valid", "ready", "req", "ack", "busy", "stall", "flush", "en", "wr_en",
    "rd_en", "hit", "miss", "done", "start", "irq", "grant", "full", "empty",
    "err", "lock", "pend", "kill", "retire", "commit", "wakeup", "shadow",
    "replay", "bypass", "parity", "sleep",
]
# (name, possible widths); repeated entries make common shapes more likely.
VECTOR_NAMES = [
    ("addr", (32, 40, 48)), ("data", (32, 64)), ("wdata", (32, 64)),
    ("rdata", (32, 64)), ("state", (2, 3, 4)), ("state", (2, 3)),
    ("count", (4, 8, 16)), ("count", (6, 8)), ("idx", (4, 5, 6, 7, 8)),
    ("tag", (20, 24, 28)), ("op", (4, 5, 6)), ("op", (3, 4)), ("mask", (4, 8)),
    ("ptr", (3, 4, 5, 6)), ("ptr", (2, 3)), ("result", (32, 64)),
    ("imm", (12, 20)), ("pc", (32, 48)), ("credit", (2, 3, 4)),
    ("id", (3, 4, 5, 6)), ("size", (2, 3)), ("prio", (2, 3)), ("sel", (2, 3, 4)),
    ("level", (8, 16)), ("way", (2, 3)), ("cnt", (5, 6, 7)),
]
REAL_NAMES = ["temp_c", "vdd", "freq_mhz", "power_mw", "delay_ns", "ratio", "ipc"]
STRING_NAMES = ["state_name", "op_name", "phase", "mode_str", "msg", "cmd"]
PREFIXES = ["", "", "", "in_", "out_", "s0_", "s1_", "s2_", "q_", "r_", "nxt_", "dbg_"]
# No palindromes (case-insensitively), so reversing always changes the value.
STRING_VALUES = [
    "IDLE", "FETCH", "DECODE", "EXEC", "MEM", "WB", "STALL", "FLUSH", "RESET",
    "hello", "ReadReq", "WriteReq", "ReadResp", "WriteAck", "Refill", "Evict",
    "Probe", "Snoop", "SleepMode", "RunMode", "init_done", "crc_err", "timeout",
    "retry", "boot", "halt", "trap", "ecall", "mret", "Pending",
]


class Signal:
    __slots__ = ("name", "leaf", "scope", "vtype", "width", "kind", "code_index", "alias_of")

    def __init__(self, name, leaf, scope, vtype, width, kind):
        self.name = name  # full dotted name, without any bit range
        self.leaf = leaf
        self.scope = scope
        self.vtype = vtype  # wire, reg, integer, real, string
        self.width = width
        self.kind = kind  # "scalar", "vector", "real", "string"
        self.code_index = -1
        self.alias_of = None  # index of the signal whose code this one shares

    def decl(self, code: str) -> str:
        if self.kind == "vector" and self.vtype != "integer":
            return f"$var {self.vtype} {self.width} {code} {self.leaf} [{self.width - 1}:0] $end"
        return f"$var {self.vtype} {self.width} {code} {self.leaf} $end"


def _scope_sequence(rng: random.Random):
    """Yields scope paths in depth-first order: top, cores, then the uncore,
    then further cores for as long as signals are still needed."""
    yield "top"
    core = 0
    while True:
        for _ in range(4):
            for rel in CORE_SCOPES:
                yield f"top.core{core}" + (f".{rel}" if rel else "")
            core += 1
        if core == 4:
            for rel in UNCORE_SCOPES:
                yield f"top.{rel}"
        elif core > 4:
            # Further accelerator tiles for very large signal counts.
            t = core // 4 - 1
            for rel in ("", ".dma", ".dma.ch0", ".dma.ch1", ".sram", ".sram.bank0"):
                yield f"top.tile{t}{rel}"


def build_design(n_signals: int, rng: random.Random):
    """Returns the list of signals (declaration order) and per-scope lists."""
    if n_signals < 4:
        raise ValueError("--signals must be at least 4")
    signals: list[Signal] = []
    scopes: list[tuple[str, list[int]]] = []
    n_real = max(2, n_signals // 300)
    n_string = max(2, n_signals // 300)
    # Positions (order of creation, excluding clk) that become reals/strings.
    odd_pos = rng.sample(range(1, n_signals), min(n_signals - 1, n_real + n_string))
    real_pos = set(odd_pos[:n_real])
    string_pos = set(odd_pos[n_real:])

    def add(scope, leaf, vtype, width, kind, used):
        base = leaf
        k = 1
        while leaf in used:
            leaf = f"{base}_{k}"
            k += 1
        used.add(leaf)
        signals.append(Signal(f"{scope}.{leaf}", leaf, scope, vtype, width, kind))
        return len(signals) - 1

    for scope in _scope_sequence(rng):
        if len(signals) >= n_signals:
            break
        used: set[str] = set()
        members: list[int] = []
        if scope == "top":
            members.append(add(scope, "clk", "wire", 1, "scalar", used))
            if len(signals) < n_signals:
                members.append(add(scope, "rst_n", "wire", 1, "scalar", used))
            count = rng.randint(2, 6)
        else:
            if scope.count(".") == 1 and scope.startswith("top.core"):
                # Each core sees the clock through its port: same code as top.clk.
                idx = add(scope, "clk", "wire", 1, "scalar", used)
                signals[idx].alias_of = 0
                members.append(idx)
            count = rng.randint(8, 40)
        for _ in range(count):
            pos = len(signals)
            if pos >= n_signals:
                break
            prefix = rng.choice(PREFIXES)
            if pos in real_pos:
                members.append(add(scope, rng.choice(REAL_NAMES), "real", 64, "real", used))
            elif pos in string_pos:
                members.append(add(scope, rng.choice(STRING_NAMES), "string", 1, "string", used))
            elif rng.random() < 0.30:
                name, widths = rng.choice(VECTOR_NAMES)
                width = rng.choice(widths)
                if rng.random() < 0.04:
                    members.append(add(scope, prefix + name + "_i", "integer", 32, "vector", used))
                else:
                    vtype = "reg" if rng.random() < 0.4 else "wire"
                    members.append(add(scope, prefix + name, vtype, width, "vector", used))
            else:
                vtype = "reg" if rng.random() < 0.3 else "wire"
                members.append(add(scope, prefix + rng.choice(SCALAR_NAMES), vtype, 1, "scalar", used))
        scopes.append((scope, members))

    code = 0
    for s in signals:
        if s.alias_of is None:
            s.code_index = code
            code += 1
        else:
            s.code_index = signals[s.alias_of].code_index
    return signals, scopes, code


# ---------------------------------------------------------------------------
# Value pools


XZ_SLOTS = 20  # of the POOL_SLOTS value slots of a vector: ~2% of its changes carry x/z


def _vector_values(width: int, rng: random.Random) -> tuple[list[str], list[str]]:
    """Distinct full-width values of a vector: (binary values, values with x/z)."""
    binary: dict[str, None] = {}
    want = min(POOL_SLOTS - XZ_SLOTS, 1 << width)
    attempts = 0
    while len(binary) < want and attempts < 20 * POOL_SLOTS:
        attempts += 1
        r = rng.random()
        if r < 0.78:
            v = format(rng.getrandbits(width), f"0{width}b")  # data-like
        elif r < 0.93:
            v = format(rng.getrandbits(min(width, 6)), f"0{width}b")  # small counts
        elif r < 0.99:
            v = format(1 << rng.randrange(width), f"0{width}b")  # one-hot
        else:
            v = "1" * width
        binary[v] = None
    xz: dict[str, None] = {"x" * width: None, "z" * width: None}
    attempts = 0
    while len(xz) < XZ_SLOTS and attempts < 50 * XZ_SLOTS:
        attempts += 1
        digits = list(format(rng.getrandbits(width), f"0{width}b"))
        for _ in range(rng.randint(1, min(3, width))):
            digits[rng.randrange(width)] = rng.choice("xz")
        xz["".join(digits)] = None
    return list(binary), list(xz)


def _slots(values: list, sprinkled: list | None = None) -> list:
    """POOL_SLOTS references to the given values (each value one shared object),
    cycling through them, with `sprinkled` spread evenly; no two neighbouring
    slots (wrapping around) hold the same value."""
    slots = [values[j % len(values)] for j in range(POOL_SLOTS)]
    if sprinkled:
        stride = POOL_SLOTS // len(sprinkled)
        for k, v in enumerate(sprinkled):
            slots[k * stride + stride // 2] = v
    n = len(slots)
    for i in range(n):
        if slots[(i + 1) % n] is slots[i]:
            nxt = slots[(i + 2) % n]
            slots[(i + 1) % n] = next(v for v in values if v is not slots[i] and v is not nxt)
    return slots


def _real_pool(rng: random.Random) -> list[str]:
    seen: dict[str, None] = {}
    while len(seen) < 256:
        x = round(rng.uniform(-20.0, 120.0), rng.choice((0, 1, 2, 3)))
        if x == 0:
            x = 0.0
        text = repr(x)
        if text.endswith(".0"):
            text = text[:-2]
        if "e" in text:
            continue
        seen[text] = None
    return list(seen)


def _invert_bits(v: str) -> str:
    return v.translate(str.maketrans("01", "10"))


def _invert_digits(v: str) -> str:
    return v.translate(str.maketrans("0123456789", "9876543210"))


# Scalar state machine: states 0,1,2(x),3(z).  Index (state << AUX_BITS) | aux.
def _scalar_transitions() -> tuple:
    table = []
    for s in range(4):
        for a in range(POOL_SLOTS):
            if a < 2:
                nxt = 2  # x
            elif a == 2:
                nxt = 3  # z
            elif s == 0:
                nxt = 1
            elif s == 1:
                nxt = 0
            else:
                nxt = a & 1
            if nxt == s:
                nxt = 0 if s != 0 else 1
            table.append(nxt)
    return tuple(table)


# ---------------------------------------------------------------------------
# Activity model


def _weighted_table(codes, lam, rng_bits):
    """A list of 2**rng_bits code entries, each code present in proportion to
    lam[code] (cumulative rounding, so the entries add up exactly)."""
    size = 1 << rng_bits
    total = sum(lam[c] for c in codes)
    table = []
    acc = 0.0
    prev = 0
    for c in codes:
        acc += lam[c]
        upto = round(acc / total * size) if total else 0
        table.extend(repeat(c, upto - prev))
        prev = upto
    table.extend(repeat(codes[-1], size - len(table)))
    return table, total


def _poisson_counts(mean, rng, n=1024):
    """n samples of a Poisson count with the given mean (by inversion)."""
    out = []
    for _ in range(n):
        u = rng.random()
        k = 0
        p = math.exp(-mean)
        cum = p
        while u > cum and k < 50:
            k += 1
            p *= mean / k
            cum += p
        out.append(k)
    return out


class Activity:
    """How often each code changes.

    Classes: the clock (every timestamp), a few hot signals (most
    timestamps), active ones (log-uniform, buses busier than control bits),
    quiet ones (a few to a few thousand changes per million timestamps), one
    rare signal (about one change per 16k timestamps) and static ones (never
    after $dumpvars).  Active and hot codes are drawn from the main table,
    quiet ones from a second table, so that both stay small enough (2**16
    entries) to be cache-friendly while quiet rates stay representable.
    """

    def __init__(self, signals, n_codes, rng, activity):
        rep = [None] * n_codes  # representative (non-alias) signal of each code
        for i, s in enumerate(signals):
            if s.alias_of is None:
                rep[s.code_index] = i
        self.rep = rep
        lam_total = max(1.0, activity * len(signals))
        klass = ["static"] * n_codes
        klass[0] = "clock"
        raw = [0.0] * n_codes
        lam = [0.0] * n_codes
        candidates_hot = []
        for c in range(1, n_codes):
            s = signals[rep[c]]
            r = rng.random()
            if r < 0.15:
                continue
            if r < 0.60:
                klass[c] = "quiet"
                lam[c] = 10 ** rng.uniform(-5.0, -2.7)
            else:
                klass[c] = "active"
                raw[c] = 10 ** rng.uniform(-2.0, 0.0) * (VECTOR_ACTIVITY if s.kind == "vector" else 1.0)
            if s.kind in ("scalar", "vector") and ".core0." in s.name:
                candidates_hot.append(c)
        # Hot signals: half handshake bits, half buses of core 0.
        n_hot = max(4, len(signals) // 500)
        hot_vec = [c for c in candidates_hot if signals[rep[c]].kind == "vector"]
        hot_sca = [c for c in candidates_hot if signals[rep[c]].kind == "scalar"]
        hot = rng.sample(hot_vec, min(len(hot_vec), n_hot // 2))
        hot += rng.sample(hot_sca, min(len(hot_sca), n_hot - len(hot)))
        lam_hot = min(1.0, 0.4 * lam_total / max(1, len(hot)))  # picks per timestamp
        for c in hot:
            klass[c] = "hot"
            raw[c] = 0.0
            lam[c] = lam_hot
        quiet_scalars = [c for c in range(1, n_codes) if klass[c] == "quiet"
                         and signals[rep[c]].kind == "scalar"]
        self.rare = rng.choice(quiet_scalars) if quiet_scalars else None
        if self.rare is not None:
            klass[self.rare] = "rare"
            lam[self.rare] = 1.0 / (1 << RARE_BITS)
        quiet_codes = [c for c in range(1, n_codes) if klass[c] == "quiet"]
        rest = max(0.0, lam_total - lam_hot * len(hot) - sum(lam[c] for c in quiet_codes))
        rsum = sum(raw) or 1.0
        for c in range(1, n_codes):
            if klass[c] == "active":
                lam[c] = rest * raw[c] / rsum
        main_codes = [c for c in range(1, n_codes) if klass[c] in ("hot", "active")]
        self.main_table, self.main_mean = _weighted_table(main_codes, lam, TABLE_BITS)
        if quiet_codes:
            self.quiet_table, self.quiet_mean = _weighted_table(quiet_codes, lam, TABLE_BITS)
        else:
            self.quiet_table, self.quiet_mean = [0] * (1 << TABLE_BITS), 0.0
        self.lam = lam
        self.klass = klass
        self.hot = hot
        self.lam_total = lam_total

        # Picks per timestamp from the main table: mostly near the mean, with
        # quiet and bursty stretches, rescaled to the mean.
        ks_raw = []
        for _ in range(1024):
            r = rng.random()
            if r < 0.10:
                f = rng.uniform(0.1, 0.4)
            elif r > 0.95:
                f = rng.uniform(2.0, 3.0)
            else:
                f = rng.uniform(0.5, 1.5)
            ks_raw.append(f)
        scale = self.main_mean / (sum(ks_raw) / len(ks_raw))
        self.main_counts = [max(0, int(round(f * scale))) for f in ks_raw]
        self.quiet_counts = _poisson_counts(self.quiet_mean, rng) if quiet_codes else [0] * 1024


# ---------------------------------------------------------------------------
# Generation


def generate(path: str, size: int, n_signals: int = 3000, seed: int = 1,
             activity: float = 0.02, mutate_signal: str | None = None,
             progress: bool = False) -> dict:
    t_begin = time.perf_counter()
    rng = random.Random(seed)
    signals, scopes, n_codes = build_design(n_signals, rng)
    act = Activity(signals, n_codes, rng, activity)
    rep = act.rep
    codes = [id_code(c) for c in range(n_codes)]

    by_name = {s.name: i for i, s in enumerate(signals)}
    mutated_code = None
    if mutate_signal is not None:
        if mutate_signal not in by_name:
            raise ValueError(f"--mutate-signal: no signal named {mutate_signal!r}")
        mutated_code = signals[by_name[mutate_signal]].code_index

    # Per-code emission data.  kinds[c]: 0 scalar, 1 pooled (vector/real/string).
    # Pooled codes (vectors, reals, strings) pick their next value from
    # POOL_SLOTS slots of whole lines; equal values share one string object.
    vec_values: dict[int, tuple[list[str], list[str]]] = {}
    real_values = _real_pool(rng)
    kinds = [0] * n_codes
    slines: list = [None] * n_codes
    pools: list = [None] * n_codes
    for c in range(n_codes):
        s = signals[rep[c]]
        code = codes[c]
        mut = c == mutated_code
        if s.kind == "scalar":
            lines = [f"0{code}\n", f"1{code}\n", f"x{code}\n", f"z{code}\n"]
            if mut:
                lines[0], lines[1] = lines[1], lines[0]
            slines[c] = tuple(lines)
            continue
        kinds[c] = 1
        if s.kind == "vector":
            if s.width not in vec_values:
                vec_values[s.width] = _vector_values(s.width, rng)
            binary, xz = vec_values[s.width]
            edit = _invert_bits if mut else (lambda v: v)
            values = [f"b{edit(v)} {code}\n" for v in binary]
            sprinkled = [f"b{edit(v)} {code}\n" for v in xz]
        elif s.kind == "real":
            edit = _invert_digits if mut else (lambda v: v)
            values = [f"r{edit(v)} {code}\n" for v in real_values]
            sprinkled = None
        else:
            edit = (lambda v: v[::-1]) if mut else (lambda v: v)
            values = [f"s{edit(v)} {code}\n" for v in STRING_VALUES]
            sprinkled = None
        pools[c] = _slots(values, sprinkled)

    # Header.
    out: list[str] = []
    out.append("$date\n\tTue Dec 15 13:48:18 2026\n$end\n")
    out.append("$version\n\twavescan benchmark generator (gen_vcd.py)\n$end\n")
    out.append(f"$comment\n\tseed {seed}, {n_signals} signals, activity {activity}\n$end\n")
    out.append("$timescale 1 ps $end\n")
    header_lines = 10
    stack: list[str] = []
    for scope, members in scopes:
        parts = scope.split(".")
        common = 0
        while common < min(len(stack), len(parts)) and stack[common] == parts[common]:
            common += 1
        while len(stack) > common:
            out.append("$upscope $end\n")
            header_lines += 1
            stack.pop()
        for p in parts[common:]:
            out.append(f"$scope module {p} $end\n")
            header_lines += 1
            stack.append(p)
        for i in members:
            s = signals[i]
            out.append(s.decl(codes[s.code_index]) + "\n")
            header_lines += 1
    while stack:
        out.append("$upscope $end\n")
        header_lines += 1
        stack.pop()
    out.append("$enddefinitions $end\n")
    out.append("#0\n$dumpvars\n")
    header_lines += 3

    # Initial values.  last[c]: scalar state 0..3, or the last line written.
    last = [0] * n_codes
    for c in range(n_codes):
        s = signals[rep[c]]
        r = rng.random()
        if kinds[c] == 0:
            st = 2 if r < 0.08 else 3 if r < 0.09 else (1 if c == 0 else rng.getrandbits(1))
            if c == 0:
                st = 0
            last[c] = st
            out.append(slines[c][st])
        elif s.kind == "vector" and r < 0.10:
            line = f"b{'x' * s.width} {codes[c]}\n"
            last[c] = line
            out.append(line)
        else:
            line = pools[c][rng.randrange(POOL_SLOTS)]
            last[c] = line
            out.append(line)
        header_lines += 1
    out.append("$end\n")
    header_lines += 1

    main_table, main_counts = act.main_table, act.main_counts
    quiet_table, quiet_counts = act.quiet_table, act.quiet_counts
    rare = act.rare if act.rare is not None else -1
    rare_bits = RARE_BITS
    trans = _scalar_transitions()
    changes = Counter()
    grb = rng.getrandbits
    shift = AUX_BITS
    amask = POOL_SLOTS - 1
    pick_bits = TABLE_BITS + AUX_BITS
    clk_lines = slines[0]
    clk_state = last[0]

    tmp = path + ".part"
    written = 0
    lines = header_lines
    n_ts = 0
    t = 0
    first_time = 0
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        text = "".join(out)
        f.write(text)
        written += len(text)
        header_bytes = written
        out = []
        body_bytes = 0
        while written < size:
            remaining = size - written
            if n_ts:
                per_ts = body_bytes / n_ts
                chunk = max(1, min(CHUNK_TIMESTAMPS, int(0.9 * remaining / per_ts)))
            else:
                chunk = 64
            append = out.append
            for _ in range(chunk):
                t += TIME_STEP
                clk_state ^= 1
                append(f"#{t}\n{clk_lines[clk_state]}")
                d = {main_table[r >> shift]: r for r in map(grb, repeat(pick_bits, main_counts[grb(10)]))}
                k = quiet_counts[grb(10)]
                if k:
                    for r in map(grb, repeat(pick_bits, k)):
                        d[quiet_table[r >> shift]] = r
                if not grb(rare_bits) and rare >= 0:
                    d[rare] = grb(pick_bits)
                for c, r in d.items():
                    if kinds[c]:
                        p = pools[c]
                        v = p[r & amask]
                        if v is last[c]:
                            v = p[(r + 1) & amask]  # neighbouring slots always differ
                        last[c] = v
                        append(v)
                    else:
                        st = trans[(last[c] << shift) | (r & amask)]
                        last[c] = st
                        append(slines[c][st])
                lines += 2 + len(d)
                changes.update(d.keys())
            n_ts += chunk
            text = "".join(out)
            out = []
            f.write(text)
            written += len(text)
            body_bytes += len(text)
            if progress:
                print(f"\r{written / 2**20:9.1f} MiB", end="", file=sys.stderr, flush=True)
    if progress:
        print(file=sys.stderr)
    os.replace(tmp, path)
    elapsed = time.perf_counter() - t_begin

    changes[0] = n_ts
    names = _useful_signals(signals, act, changes)
    kind_counts = Counter(s.kind for s in signals)
    info = {
        "path": os.path.abspath(path),
        "size": written,
        "lines": lines,
        "avg_line_len": round(written / lines, 3),
        "first_time": first_time,
        "last_time": t,
        "time_step": TIME_STEP,
        "timestamps": n_ts + 1,
        "timescale": "1 ps",
        "signal_count": len(signals),
        "code_count": n_codes,
        "aliases": sum(1 for s in signals if s.alias_of is not None),
        "kinds": {k: kind_counts.get(k, 0) for k in ("scalar", "vector", "real", "string")},
        "header_bytes": header_bytes,
        "value_changes": lines - header_lines - n_ts,
        "seed": seed,
        "activity": activity,
        "requested_size": size,
        "format_version": FORMAT_VERSION,
        "mutated_signal": mutate_signal,
        "gen_seconds": round(elapsed, 2),
        "gen_mib_per_s": round(written / 2**20 / elapsed, 1),
    }
    info.update(names)
    return info


def _useful_signals(signals, act, changes):
    """Names of a few signals of known activity for the benchmark scripts."""
    rep, klass, lam, hot, rare = act.rep, act.klass, act.lam, act.hot, act.rare
    def name(c):
        return signals[rep[c]].name

    def closest(kind, target, exclude=()):
        cands = [c for c in range(1, len(rep)) if signals[rep[c]].kind == kind
                 and klass[c] in ("active", "quiet") and c not in exclude]
        return min(cands, key=lambda c: abs(math.log(max(lam[c], 1e-12) / target))) if cands else None

    scalar = closest("scalar", 0.05)
    vector = closest("vector", 0.05)
    real = closest("real", 0.02)
    string = closest("string", 0.02)
    static = next((c for c in range(1, len(rep)) if klass[c] == "static"
                   and signals[rep[c]].kind == "scalar"), None)
    busy = sorted(hot)  # declaration order: the same names for every file size
    extra_vec = closest("vector", 0.005, exclude={vector})
    sample = [0] + busy[:3] + [scalar, vector, extra_vec, rare, real, string]
    sample = [c for c in sample if c is not None]
    if static is not None:
        sample.append(static)
    sig = {
        "clock": name(0),
        "scalar": name(scalar) if scalar is not None else None,
        "vector": name(vector) if vector is not None else None,
        "rare": name(rare) if rare is not None else None,
        "static": name(static) if static is not None else None,
        "real": name(real) if real is not None else None,
        "string": name(string) if string is not None else None,
        "busy": [name(c) for c in busy],
        "sample": [name(c) for c in dict.fromkeys(sample)],
    }
    listed = {0, *busy, *(c for c in (scalar, vector, rare, static, real, string, extra_vec) if c is not None)}
    return {
        "signals": sig,
        # Value changes after $dumpvars (the initial values are not counted).
        "changes": {name(c): changes[c] for c in sorted(listed)},
        "widths": {name(c): signals[rep[c]].width for c in sorted(listed)},
    }


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out", help="output .vcd path")
    ap.add_argument("--size", default="64MiB", help="target size, e.g. 64MiB, 1GiB (default 64MiB)")
    ap.add_argument("--signals", type=int, default=3000, help="number of declared variables (default 3000)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--activity", type=float, default=0.02,
                    help="mean fraction of variables changing per timestamp (default 0.02)")
    ap.add_argument("--mutate-signal", metavar="NAME",
                    help="write the same dump with NAME's values replaced (same size, same lines)")
    ap.add_argument("--progress", action="store_true", help="show progress on stderr")
    args = ap.parse_args(argv)
    try:
        size = parse_size(args.size)
        info = generate(args.out, size, args.signals, args.seed, args.activity,
                        args.mutate_signal, args.progress)
    except (ValueError, OSError) as e:
        print(f"gen_vcd: {e}", file=sys.stderr)
        return 2
    text = json.dumps(info, indent=1)
    with open(args.out + ".json", "w", encoding="utf-8") as f:
        f.write(text + "\n")
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
