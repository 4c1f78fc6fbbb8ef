#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a fixed time (the first
# argument, in seconds; 30 by default) from its seeds: the dumps in
# tests/fuzz/seeds, the inputs that once failed in
# tests/fuzz/regressions/<target>, and the small dumps of ../shared/vcd-corpus
# where it is present. A crash, a sanitizer report, a leak or a failed check
# fails the run; the input is kept under build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DWAVESCAN_PYTHON_MODULE=OFF -DWAVESCAN_FUZZ=ON -DWAVESCAN_WERROR=ON >/dev/null
if ! cmake --build build/fuzz > build/fuzz/build.log 2>&1; then
  cat build/fuzz/build.log
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/shared" build/fuzz/artifacts
if [ -d ../shared/vcd-corpus ]; then
  find ../shared/vcd-corpus -name '*.vcd' -size -64k -exec cp {} "$scratch/shared/" \;
fi

for source in tests/fuzz/fuzz_*.cpp; do
  target=$(basename "$source" .cpp)
  target=${target#fuzz_}
  # The decompression target starts from small compressed files and needs no VCD words.
  if [ "$target" = decompress ]; then
    seeds=tests/fuzz/seeds_decompress
    dict=()
  else
    seeds=tests/fuzz/seeds
    dict=(-dict=tests/fuzz/vcd.dict)
  fi
  # New inputs the fuzzer finds land in a directory of their own, dropped after the run.
  mkdir "$scratch/$target"
  # A target that never failed has no regressions folder.
  regressions=()
  if [ -d "tests/fuzz/regressions/$target" ]; then regressions=("tests/fuzz/regressions/$target"); fi
  if ! build/fuzz/fuzz_$target -max_total_time="$seconds" "${dict[@]}" -max_len=8192 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" \
      "$scratch/$target" "$seeds" "${regressions[@]}" "$scratch/shared" \
      > "build/fuzz/$target.log" 2>&1; then
    tail -n 40 "build/fuzz/$target.log"
    echo "fuzz target $target failed; the input is under build/fuzz/artifacts/"
    exit 1
  fi
  echo "fuzz_$target: $(grep -m1 '^stat::number_of_executed_units' "build/fuzz/$target.log" | awk '{print $2}') inputs in ${seconds} s, no failure"
done
