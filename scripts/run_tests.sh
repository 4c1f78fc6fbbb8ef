#!/usr/bin/env bash
# Installs what the tests need, checks that every include points down the
# order of layers, builds and installs the module, and runs every test: the
# C++ unit tests (GoogleTest, through ctest), again under
# AddressSanitizer and ThreadSanitizer, the fuzz targets (libFuzzer) and
# pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# GoogleTest for the C++ unit tests, clang with libFuzzer for the fuzz
# targets, and GCC's ThreadSanitizer runtime come from Debian.
packages=()
if [ ! -f /usr/include/gtest/gtest.h ] || ! ls /usr/lib/*/libgtest.a /usr/lib/libgtest.a >/dev/null 2>&1; then
  packages+=(libgtest-dev)
fi
if ! command -v clang++-14 >/dev/null || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev)
fi
if ! echo 'int main() {}' | c++ -x c++ -fsanitize=thread -o /dev/null - >/dev/null 2>&1; then
  packages+=(libtsan2)
fi
# The decompression libraries the module links, and the tools the byte
# source tests compress their files with.
for pair in isa-l/igzip_lib.h:libisal-dev zstd.h:libzstd-dev lzma.h:liblzma-dev bzlib.h:libbz2-dev; do
  [ -f "/usr/include/${pair%%:*}" ] || packages+=("${pair##*:}")
done
for pair in igzip:isal pigz:pigz bgzip:tabix zstd:zstd pzstd:zstd xz:xz-utils bzip2:bzip2 pbzip2:pbzip2 \
    lbzip2:lbzip2; do
  command -v "${pair%%:*}" >/dev/null || packages+=("${pair##*:}")
done
if [ ${#packages[@]} -gt 0 ]; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}" >/dev/null
fi
python3 -m pip install -q --upgrade pip >/dev/null 2>&1 || true
command -v cmake >/dev/null || python3 -m pip install -q cmake
command -v ninja >/dev/null || python3 -m pip install -q ninja

# The module itself, with the test requirements and the optional parts the
# tests run: the farm (dask.distributed) and the pictures (matplotlib).
python3 -m pip install -q ".[test,farm,plot]"

# Every include points down the order of layers (docs/ARCHITECTURE.md).
python3 scripts/check_layers.py

# C++ unit tests.
cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWAVESCAN_PYTHON_MODULE=OFF -DWAVESCAN_TESTS=ON -DWAVESCAN_WERROR=ON >/dev/null
cmake --build build/cpp-tests
# One line per test is too much to read; show the summary, or everything on failure.
if ! ctest --test-dir build/cpp-tests --output-on-failure -j "$(nproc)" > build/cpp-tests/ctest.log 2>&1; then
  cat build/cpp-tests/ctest.log
  exit 1
fi
tail -n 3 build/cpp-tests/ctest.log

# The same C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are not errors here: GCC warns falsely under these flags).
cmake -S . -B build/cpp-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DWAVESCAN_PYTHON_MODULE=OFF -DWAVESCAN_TESTS=ON -DWAVESCAN_SANITIZE=ON >/dev/null
if ! cmake --build build/cpp-sanitize --target wavescan_tests > build/cpp-sanitize/build.log 2>&1; then
  cat build/cpp-sanitize/build.log
  exit 1
fi
build/cpp-sanitize/wavescan_tests --gtest_brief=1

# The tests of the code that runs threads, under ThreadSanitizer: the chunk
# engine, the body scans it serves (on the calling thread and by workers:
# the window, verification, interruption), the equivalence of sequential
# and chunked answers, the metadata builds, the stop poll, extract's
# batches, compare's walks (the lockstep walk with its scans, the table of
# walks, errors, changed files, interruption), and the byte sources'
# decoding threads. Fewer damaged bodies than in the other builds: this
# build is slow. The corpus sweeps run the same threads as the generated
# cases, only longer.
cmake -S . -B build/cpp-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DWAVESCAN_PYTHON_MODULE=OFF -DWAVESCAN_TESTS=ON -DWAVESCAN_SANITIZE_THREAD=ON >/dev/null
if ! cmake --build build/cpp-tsan --target wavescan_tests > build/cpp-tsan/build.log 2>&1; then
  cat build/cpp-tsan/build.log
  exit 1
fi
WAVESCAN_TEST_MUTANTS=300 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  build/cpp-tsan/wavescan_tests --gtest_brief=1 --gtest_filter=\
'*ChunkPlan*:*Seams*:*ChunkedReading*:*ChunkedScanStop*:*SameAsOnePass*:*ChangedDuringScan*:*ChunkedFinish*:'\
'*StopPoll*:*FromEnvironment*:*ScanSettings*:*HeaderStop*:*MetadataBuild*:'\
'*/Scan.*:*ScanInterrupt*:*ScanVerification*:*ScanChangedFile*:*KernelInterrupt*:*FanOut*:Extract.*:'\
'*CompareWalks*:*CompareErrorFile*:*Lockstep*:*DecodingSource*:*ByteSource*:'\
'-LockstepCorpus.*:ByteSourceCorpus.*:ByteSourceDamageSweep.*'

# The fuzz targets, built with clang under the same sanitizers, 30 s each.
bash scripts/run_fuzz.sh 30

# Python tests, against the installed module.
export WAVESCAN_BLAKE3_HEX="$PWD/build/cpp-tests/blake3_hex"
python3 -m pytest -q tests/python
