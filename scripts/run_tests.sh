#!/usr/bin/env bash
# Installs what the tests need, builds and installs the module, and runs
# every test: the C++ unit tests (GoogleTest, through ctest) and pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# GoogleTest for the C++ unit tests comes from Debian.
if [ ! -f /usr/include/gtest/gtest.h ] || ! ls /usr/lib/*/libgtest.a /usr/lib/libgtest.a >/dev/null 2>&1; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgtest-dev >/dev/null
fi
# ThreadSanitizer's runtime comes with GCC on most machines; install it where
# a program cannot be linked with it.
if ! echo 'int main() { return 0; }' | c++ -fsanitize=thread -x c++ - -o /dev/null 2>/dev/null; then
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libtsan2 >/dev/null
fi
python3 -m pip install -q --upgrade pip >/dev/null 2>&1 || true
command -v cmake >/dev/null || python3 -m pip install -q cmake
command -v ninja >/dev/null || python3 -m pip install -q ninja

# The module itself, with the test requirements.
python3 -m pip install -q ".[test]"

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

# The tests of the threaded code under ThreadSanitizer: the chunk engine, the
# queries and metadata builds it serves, the stop poll and the metadata slot.
# Fewer damaged bodies than in the other builds: this build is slow.
cmake -S . -B build/cpp-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
  -DWAVESCAN_PYTHON_MODULE=OFF -DWAVESCAN_TESTS=ON -DWAVESCAN_SANITIZE_THREAD=ON >/dev/null
if ! cmake --build build/cpp-tsan --target wavescan_tests > build/cpp-tsan/build.log 2>&1; then
  cat build/cpp-tsan/build.log
  exit 1
fi
WAVESCAN_TEST_MUTANTS=300 build/cpp-tsan/wavescan_tests --gtest_brief=1 --gtest_filter=\
'*ChunkPlan*:*Seams*:*ChunkedReading*:*ChunkedScanStop*:*SameAsOnePass*:*ChangedDuringScan*:*ChunkedFinish*:'\
'*StopPoll*:*CommandsLimit*:*FromEnvironment*:*ScanSettings*:*HeaderStop*:*MetadataSlot*:*MetadataBuild*:'\
'*NextRow*:*FinishQuery*:*StartQuery*'

# Python tests, against the installed module.
export WAVESCAN_BLAKE3_HEX="$PWD/build/cpp-tests/blake3_hex"
python3 -m pytest -q tests/python
