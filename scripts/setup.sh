#!/usr/bin/env bash
# Set-up: installs the decompression libraries the module links (from
# Debian, when missing), builds and installs the module, and tours the six
# functions on the sample dump. The build directory persists
# (build/<wheel tag>), so a later install with extras, or the test command,
# relinks instead of compiling again.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=()
for pair in isa-l/igzip_lib.h:libisal-dev zstd.h:libzstd-dev lzma.h:liblzma-dev bzlib.h:libbz2-dev; do
  [ -f "/usr/include/${pair%%:*}" ] || packages+=("${pair##*:}")
done
if [ ${#packages[@]} -gt 0 ]; then
  echo "installing from Debian: ${packages[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
fi
# The build runs in this environment (no isolated copy of CMake each time),
# so that later installs find the same build and only relink.
python3 -c "import scikit_build_core" 2>/dev/null || python3 -m pip install "scikit-build-core>=0.10"
python3 -m pip install --no-build-isolation .
python3 examples/tour.py
