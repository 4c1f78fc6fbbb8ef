#!/usr/bin/env bash
# Runs the tests. Two modes:
#   bash scripts/run_tests.sh          the quick run: one build of the C++
#                                      unit tests and their run, and pytest
#                                      against the installed module (beside
#                                      the C++ stages), each long sweep
#                                      sampled;
#   bash scripts/run_tests.sh --full   adds the AddressSanitizer/UBSan and
#                                      ThreadSanitizer builds, the fuzz
#                                      targets, and the long rounds (ten
#                                      thousand damaged bodies, the whole
#                                      corpus in every sweep, every pinned
#                                      damaged copy, the memory-cap sweep).
# Installs what it needs from Debian and the test extra from PyPI; upgrades
# nothing else. Prints one line per stage with its time; pytest, which runs
# beside the C++ stages, gives its own in its summary line.
set -euo pipefail
cd "$(dirname "$0")/.."

full=0
case "${1:-}" in
  "") ;;
  --full) full=1 ;;
  *) echo "usage: bash scripts/run_tests.sh [--full]" >&2; exit 2 ;;
esac

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

run_start=$SECONDS
stage_start=$SECONDS
stage_name=""
# Ends the stage under way, printing its time, and starts the next one.
stage() {
  if [ -n "$stage_name" ]; then echo "-- $stage_name: $((SECONDS - stage_start)) s"; fi
  stage_name=$1
  stage_start=$SECONDS
  if [ -n "$stage_name" ]; then echo "== $stage_name"; fi
}
# Runs a command quietly, showing its output only when it fails.
quietly() {
  local log=$1
  shift
  if ! "$@" > "$log" 2>&1; then
    cat "$log"
    echo "failed: $*" >&2
    exit 1
  fi
}

stage "Debian packages"
# GoogleTest for the C++ unit tests; the decompression libraries the module
# links, and the tools the byte-source tests compress their files with.
packages=()
if [ ! -f /usr/include/gtest/gtest.h ] || ! ls /usr/lib/*/libgtest.a /usr/lib/libgtest.a >/dev/null 2>&1; then
  packages+=(libgtest-dev)
fi
for pair in isa-l/igzip_lib.h:libisal-dev zstd.h:libzstd-dev lzma.h:liblzma-dev bzlib.h:libbz2-dev; do
  [ -f "/usr/include/${pair%%:*}" ] || packages+=("${pair##*:}")
done
for pair in igzip:isal pigz:pigz bgzip:tabix zstd:zstd pzstd:zstd xz:xz-utils bzip2:bzip2 pbzip2:pbzip2 \
    lbzip2:lbzip2; do
  command -v "${pair%%:*}" >/dev/null || packages+=("${pair##*:}")
done
if [ "$full" = 1 ]; then
  # clang with libFuzzer for the fuzz targets, GCC's ThreadSanitizer runtime.
  if ! command -v clang++-14 >/dev/null || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    packages+=(clang-14 libfuzzer-14-dev libclang-rt-14-dev)
  fi
  if ! echo 'int main() {}' | c++ -x c++ -fsanitize=thread -o /dev/null - >/dev/null 2>&1; then
    packages+=(libtsan2)
  fi
fi
if [ ${#packages[@]} -gt 0 ]; then
  quietly /tmp/wavescan-apt.log as_root apt-get update -qq
  quietly /tmp/wavescan-apt.log as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}"
fi
command -v cmake >/dev/null || python3 -m pip install -q cmake
command -v ninja >/dev/null || python3 -m pip install -q ninja
python3 -c "import scikit_build_core" 2>/dev/null || python3 -m pip install -q "scikit-build-core>=0.10"

stage "module and test extra (pip install '.[test,farm,plot]')"
# The build directory persists (pyproject.toml) and the build runs in this
# environment, as the set-up command's does: after it, this compiles nothing
# again and only installs. (A compile command that changed would compile
# everything again: CMakeLists.txt keeps the ccache launcher the same with or
# without CMAKE_CXX_COMPILER_LAUNCHER in the environment.)
mkdir -p build
quietly build/pip-install.log python3 -m pip install -v --no-build-isolation ".[test,farm,plot]"
echo "$(grep -c 'Building CXX object' build/pip-install.log || true) module sources compiled"

stage "layer check"
python3 scripts/check_layers.py

# pytest needs only the installed module: it runs beside the C++ stages, on
# the CPU time the builds leave. The BLAKE3 reference test, which needs a
# tool of the C++ build, runs after them.
pytest_log=build/pytest.log
if [ "$full" = 1 ]; then
  export WAVESCAN_TEST_FULL=1 WAVESCAN_TEST_MEMORY_SWEEP=1
fi
echo "== pytest, beside the stages below (its log: $pytest_log)"
python3 -m pytest -q -p no:cacheprovider tests/python --ignore=tests/python/test_blake3_reference.py \
  > "$pytest_log" 2>&1 &
pytest_pid=$!
# Ends the background pytest when a stage fails.
trap 'kill "$pytest_pid" 2>/dev/null || true' EXIT

# Runs a GoogleTest binary in two shards side by side (one process each: a
# process per test, as ctest runs them, costs more than the tests), printing
# failures; extra arguments go to both shards.
run_gtest() {
  local binary=$1 log=$2
  shift 2
  local pids=() status=0
  for shard in 0 1; do
    GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$shard "$binary" --gtest_brief=1 "$@" > "$log.$shard" 2>&1 &
    pids+=($!)
  done
  for shard in 0 1; do
    if ! wait "${pids[$shard]}"; then
      cat "$log.$shard"
      status=1
    fi
  done
  if [ "$status" != 0 ]; then
    echo "failed: $binary $*" >&2
    exit 1
  fi
  echo "$(basename "$binary"): $(grep -h -o -E 'PASSED  \] [0-9]+' "$log.0" "$log.1" | awk '{n += $NF} END {print n}')" \
    "tests passed"
}

stage "C++ unit tests: build"
# -O1 without debug information: measured side by side, the build took 167 s
# against 301 s at -O2 -g, and the tests 61 s against 53 s. The sanitizer
# builds below keep their own flags.
cmake -S . -B build/cpp-tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DWAVESCAN_PYTHON_MODULE=OFF -DWAVESCAN_TESTS=ON -DWAVESCAN_WERROR=ON >/dev/null
quietly build/cpp-tests/build.log cmake --build build/cpp-tests
stage "C++ unit tests: run"
# Ten thousand damaged bodies in the full run, a thousand in the quick one.
mutants=1000
if [ "$full" = 1 ]; then mutants=10000; fi
WAVESCAN_TEST_MUTANTS=$mutants run_gtest build/cpp-tests/wavescan_tests build/cpp-tests/tests.log
if [ -x build/cpp-tests/wavescan_binding_tests ]; then
  run_gtest build/cpp-tests/wavescan_binding_tests build/cpp-tests/binding_tests.log
fi
WAVESCAN_BLAKE3_HEX="$PWD/build/cpp-tests/blake3_hex" quietly build/pytest-blake3.log \
  python3 -m pytest -q -p no:cacheprovider tests/python/test_blake3_reference.py
echo "BLAKE3 reference: $(tail -n 1 build/pytest-blake3.log)"
if [ "$full" = 1 ]; then
  stage "C++ unit tests under AddressSanitizer and UBSan"
  # Warnings are not errors here: GCC warns falsely under these flags. Line
  # tables only (-g1): a report still names file and line, and a test file
  # compiles in 15 s of CPU instead of 23 s with full debug information. A
  # sample of the long rounds: a thousand damaged bodies and every fourth
  # corpus dump in the corpus sweeps (the plain build above reads them all);
  # every other test runs in full.
  cmake -S . -B build/cpp-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DWAVESCAN_PYTHON_MODULE=OFF -DWAVESCAN_TESTS=ON -DWAVESCAN_SANITIZE=ON >/dev/null
  quietly build/cpp-sanitize/build.log cmake --build build/cpp-sanitize --target wavescan_tests
  WAVESCAN_TEST_MUTANTS=1000 WAVESCAN_TEST_CORPUS_EVERY=4 \
    run_gtest build/cpp-sanitize/wavescan_tests build/cpp-sanitize/tests.log

  stage "C++ tests of the threaded code under ThreadSanitizer"
  # The chunk engine, the body scans it serves (on the calling thread and by
  # workers: the window, verification, interruption), the equivalence of
  # sequential and chunked answers, the metadata builds, the stop poll,
  # extract's batches, compare's walks, the byte sources' decoding threads,
  # and the chunk engine over decoded streams. Fewer damaged bodies than in
  # the other builds: this build is slow. The corpus sweeps run the same
  # threads as the generated cases, only longer. Line tables only, as above.
  cmake -S . -B build/cpp-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DWAVESCAN_PYTHON_MODULE=OFF -DWAVESCAN_TESTS=ON -DWAVESCAN_SANITIZE_THREAD=ON >/dev/null
  quietly build/cpp-tsan/build.log cmake --build build/cpp-tsan --target wavescan_tests
  WAVESCAN_TEST_MUTANTS=300 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    run_gtest build/cpp-tsan/wavescan_tests build/cpp-tsan/tests.log --gtest_filter=\
'*ChunkPlan*:*Seams*:*ChunkedReading*:*ChunkedScanStop*:*SameAsOnePass*:*ChangedDuringScan*:*ChunkedFinish*:'\
'*StopPoll*:*FromEnvironment*:*ScanSettings*:*HeaderStop*:*MetadataBuild*:'\
'*/Scan.*:*ScanInterrupt*:*ScanVerification*:*ScanChangedFile*:*KernelInterrupt*:*FanOut*:Extract.*:'\
'*CompareWalks*:*CompareErrorFile*:*Lockstep*:*DecodingSource*:*ByteSource*:*DecodedChunks*:'\
'-LockstepCorpus.*:ByteSourceCorpus.*:ByteSourceDamageSweep.*'

  stage "fuzz targets (30 s each)"
  bash scripts/run_fuzz.sh 30
fi

stage "pytest (waiting for it to end)"
if ! wait "$pytest_pid"; then
  cat "$pytest_log"
  echo "failed: pytest" >&2
  exit 1
fi
trap - EXIT
# pytest's summary line gives its own time.
tail -n 1 "$pytest_log"
stage ""
echo "all tests passed in $((SECONDS - run_start)) s ($([ "$full" = 1 ] && echo full || echo quick) run)"
