#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs each one from its committed corpus.
#
#   scripts/fuzz.sh [seconds per target]   runs them side by side; CI gives each a few seconds
#   scripts/fuzz.sh --seeds                rewrites fuzz/corpus/ from the targets' own seeds
#
# Each run starts from the committed seeds alone, so that it costs the same every time; new inputs
# go to build/fuzz/corpus/<target>, faults to build/fuzz/finds/<target>, and what the run printed
# to build/fuzz/finds/<target>.log. A find becomes a row in an ordinary test before it is mended.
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

# The processors that this shell may use, one a line.
allowed_cpus() {
  local range ranges
  IFS=, read -ra ranges < <(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
  for range in "${ranges[@]}"; do seq "${range%-*}" "${range#*-}"; done
}

# Each target runs on one processor of its own, as many at once as there are jobs. The library's
# pools then share that processor: spread over a busy machine, every hand-over between their
# threads waited for processors to come free, and a target ran a third as many inputs.
mapfile -t cpus < <(allowed_cpus)
slots=$((jobs < ${#cpus[@]} ? jobs : ${#cpus[@]}))
run() {
  local target=$1 cpu=$2 finds="build/fuzz/finds/$1"
  rm -rf "build/fuzz/corpus/$target"
  mkdir -p "build/fuzz/corpus/$target" "$finds"
  # A shot of a large picture takes seconds under the sanitizers: that is slow, not hung.
  taskset -c "$cpu" "build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=300 \
    -rss_limit_mb=2048 -max_len="${longest[$target]}" -artifact_prefix="$finds/" \
    -print_final_stats=1 "build/fuzz/corpus/$target" "fuzz/corpus/$target" \
    >"build/fuzz/finds/$target.log" 2>&1 || true
}
for ((first = 0; first < ${#targets[@]}; first += slots)); do
  for ((i = first; i < first + slots && i < ${#targets[@]}; ++i)); do
    run "${targets[i]}" "${cpus[i - first]}" &
  done
  wait
done

found=0
for target in "${targets[@]}"; do
  finds="build/fuzz/finds/$target"
  echo "=== $target, ${seconds}s"
  grep -E '^(stat::number_of_executed_units|SUMMARY|==[0-9]+==ERROR)|does not hold' \
    "$finds.log" || true
  if compgen -G "$finds/[!s]*" >/dev/null; then
    echo "$target found a fault: $(ls "$finds")"
    found=1
  elif ! grep -q '^stat::number_of_executed_units' "$finds.log"; then
    echo "$target did not run to its end:" && tail -n 5 "$finds.log"
    found=1
  fi
done
exit "$found"
