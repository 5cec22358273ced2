#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs each one from its committed corpus.
#
#   scripts/fuzz.sh [seconds per target]   runs them one after another; CI gives each a few seconds
#   scripts/fuzz.sh --seeds                rewrites fuzz/corpus/ from the targets' own seeds
#
# Each run starts from the committed seeds alone, so that it costs the same every time; new inputs
# go to build/fuzz/corpus/<target>, faults to build/fuzz/finds/<target>. A find becomes a row in an
# ordinary test before it is mended.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}  # As in test.sh.
targets=(cali_blob disparity_block face_detect homography_file ini_reader still_calls video_calls)
# The longest input of each target: a blob is 2048 bytes at most, a block drawn from 4 kB of
# pattern, a face picture painted with 4 kB; a sequence of calls reads a few hundred bytes.
declare -A longest=([cali_blob]=2048 [disparity_block]=4400 [face_detect]=4200
  [homography_file]=1024 [ini_reader]=1024 [still_calls]=512 [video_calls]=512)

scripts/install_packages.sh build ci
cmake --preset fuzz --log-level=WARNING
cmake --build --preset fuzz --parallel "$jobs"

if [[ ${1:-} == --seeds ]]; then
  for target in "${targets[@]}"; do
    rm -rf "fuzz/corpus/$target"
    mkdir -p "fuzz/corpus/$target"
    NIMBREL_FUZZ_SEEDS="fuzz/corpus/$target" "build/fuzz/fuzz/${target}_fuzzer"
  done
  exit 0
fi

seconds=${1:-8}
for target in "${targets[@]}"; do
  finds="build/fuzz/finds/$target"
  rm -rf "build/fuzz/corpus/$target"
  mkdir -p "build/fuzz/corpus/$target" "$finds"
  echo "=== $target, ${seconds}s"
  # A shot of a large picture takes seconds under the sanitizers: that is slow, not hung.
  "build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=300 -rss_limit_mb=4096 \
    -max_len="${longest[$target]}" -artifact_prefix="$finds/" -print_final_stats=1 \
    "build/fuzz/corpus/$target" "fuzz/corpus/$target" 2>&1 |
    grep -E '^(stat::number_of_executed_units|SUMMARY|==[0-9]+==ERROR)|does not hold' || true
  if compgen -G "$finds/[!s]*" >/dev/null; then
    echo "$target found a fault: $(ls "$finds")"
    exit 1
  fi
done
