"""scripts/check_layers.py: the project's includes point down the order of
layers, and an include planted against the order fails with its line."""

from __future__ import annotations

import importlib
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_layers.py"


def run_check(src: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, str(SCRIPT), str(src)], capture_output=True, text=True, check=False)


@pytest.fixture
def src_copy(tmp_path: Path) -> Path:
    """A copy of the project's src/ to plant includes in."""
    return Path(shutil.copytree(ROOT / "src", tmp_path / "src"))


def plant(src: Path, file: str, line: str) -> int:
    """Adds line after the first include of file (creating the file when
    absent) and returns its line number."""
    path = src / file
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(line + "\n")
        return 1
    lines = path.read_text().splitlines()
    at = next(i for i, text in enumerate(lines) if text.startswith("#include")) + 1
    lines.insert(at, line)
    path.write_text("\n".join(lines) + "\n")
    return at + 1


def test_project_passes() -> None:
    done = run_check(ROOT / "src")
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "layer check passed: support -> source -> vcd -> values -> identity -> catalog -> header -> opened -> scan -> ops -> lib\n"
    )


@pytest.mark.parametrize(
    ("file", "line", "reason"),
    [
        ("catalog/signal_catalog.hpp", '#include "scan/context.hpp"', "catalog may not use scan, which is above it"),
        ("support/result.hpp", '#include "lib/pyref.hpp"', "support may not use lib, which is above it"),
        ("identity/identity.cpp", '#include "opened/opened_source.hpp"',
         "identity may not use opened, which is above it"),
        ("values/value.cpp", '#include "scan/context.hpp"', "values may not use scan, which is above it"),
        ("scan/context.hpp", '#include "widgets/gadget.hpp"', "widgets/ is no layer"),
        ("ops/extract.cpp", '#include "extract.hpp"', "includes name their layer's folder"),
        ("ops/extract.cpp", "#include <Python.h>", "only lib/ includes <Python.h>"),
    ],
    ids=["upward", "lowest-to-highest", "identity-to-opened", "values-to-scan", "unknown-folder", "bare-name",
         "python-outside-lib"],
)
def test_planted_include_fails_with_its_line(src_copy: Path, file: str, line: str, reason: str) -> None:
    number = plant(src_copy, file, line)
    done = run_check(src_copy)
    assert done.returncode == 1
    assert done.stderr.splitlines() == [
        f"src/{file}:{number}: {line}  <- {reason}",
        "layer check failed: 1 include(s) against the order "
        "support -> source -> vcd -> values -> identity -> catalog -> header -> opened -> scan -> ops -> lib",
    ]


@pytest.mark.parametrize(
    ("file", "line"),
    [
        ("ops/extract.cpp", '#include "support/file.hpp"'),
        ("header/scope_lines.cpp", '#include "identity/blake3.hpp"'),
        ("lib/module.cpp", '#include "vcd/parser.hpp"'),
        ("scan/context.hpp", '#include "scan/kernel.hpp"'),
    ],
    ids=["ops-to-support", "header-to-identity", "lib-to-vcd", "same-layer"],
)
def test_downward_include_passes(src_copy: Path, file: str, line: str) -> None:
    plant(src_copy, file, line)
    done = run_check(src_copy)
    assert done.returncode == 0, done.stderr


def test_folder_outside_the_order_fails(src_copy: Path) -> None:
    plant(src_copy, "widgets/gadget.cpp", '#include "support/result.hpp"')
    done = run_check(src_copy)
    assert done.returncode == 1
    assert done.stderr.splitlines()[0] == (
        "src/widgets/gadget.cpp: widgets/ is no layer; the layers are "
        "support -> source -> vcd -> values -> identity -> catalog -> header -> opened -> scan -> ops -> lib"
    )


def test_sibling_layers_may_not_use_each_other(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.syspath_prepend(str(SCRIPT.parent))
    module = importlib.import_module("check_layers")
    monkeypatch.setattr(module, "LAYERS", [("base",), ("left", "right"), ("top",)])
    for file, text in {
        "base/a.hpp": "",
        "left/b.hpp": '#include "base/a.hpp"\n',
        "right/c.hpp": '#include "left/b.hpp"\n',
        "top/d.cpp": '#include "left/b.hpp"\n#include "right/c.hpp"\n',
    }.items():
        (tmp_path / file).parent.mkdir(exist_ok=True)
        (tmp_path / file).write_text(text)
    assert module.offences(tmp_path) == [
        f'{tmp_path.name}/right/c.hpp:1: #include "left/b.hpp"  <- right may not use left, a sibling layer'
    ]
