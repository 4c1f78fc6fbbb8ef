"""wavescan as a package: the extension is its __init__, beside its type stub
and command line; the version; the stub against the module and mypy."""

import importlib.machinery
import importlib.metadata
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import wavescan

ROOT = Path(__file__).parents[2]
TYPING_SAMPLES = ROOT / "tests" / "data" / "typing"

# Names the stub declares for type checkers only: the result dicts.
STUB_ONLY = ["Metadata", "Change", "FindResult", "Mismatch", "Comparison", "SignalInfo"]


def test_the_extension_is_the_package_init():
    path = Path(wavescan.__file__)
    assert path.parent.name == "wavescan"
    assert any(path.name == "__init__" + suffix for suffix in importlib.machinery.EXTENSION_SUFFIXES)
    assert wavescan.__path__ == [str(path.parent)]
    assert wavescan.__spec__.origin == wavescan.__file__
    assert {"__init__.pyi", "py.typed", "__main__.py", "cli"} <= set(os.listdir(path.parent))


def test_version_is_the_projects():
    declared = re.search(r'^version = "([^"]+)"', (ROOT / "pyproject.toml").read_text(), re.MULTILINE)
    assert declared is not None
    assert wavescan.__version__ == declared.group(1)
    assert wavescan.__version__ == importlib.metadata.version("wavescan")


def run_mypy(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", "mypy", *args], cwd=cwd, capture_output=True, text=True, timeout=600
    )


def test_stub_gives_each_function_its_signature(tmp_path):
    # stubtest compares every name and signature of the stub with the
    # module's own (its functions' text signatures).
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text("".join(f"wavescan.{name}\n" for name in STUB_ONLY))
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "wavescan", "--allowlist", str(allowlist)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_strict_accepts_right_calls_and_reports_each_wrong_one(tmp_path):
    good = TYPING_SAMPLES / "good_calls.py"
    bad = TYPING_SAMPLES / "bad_calls.py"
    result = run_mypy("--strict", "--cache-dir", str(tmp_path / "cache"), str(good), str(bad), cwd=tmp_path)
    errors = re.findall(r"^(.*?):(\d+): error:", result.stdout, re.MULTILINE)
    assert errors, result.stdout + result.stderr
    assert {file for file, _ in errors} == {str(bad)}
    wrong = [n for n, line in enumerate(bad.read_text().splitlines(), 1) if "# wrong" in line]
    assert len(wrong) == 8
    assert sorted({int(line) for _, line in errors}) == wrong


def test_command_line_passes_mypy_strict(tmp_path):
    result = run_mypy("--strict", "--cache-dir", str(tmp_path / "cache"), str(ROOT / "python" / "wavescan"), cwd=ROOT)
    assert result.returncode == 0, result.stdout + result.stderr
