#!/usr/bin/env bash
# Builds and runs one benchmark of bench/; by default the one that times the exported calls.
#
#   scripts/bench.sh [exports | colour | filters | ...] [options of Google Benchmark]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-exports}_bench
# Builds with every processor, or with CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

scripts/install_packages.sh build
cmake --preset release --log-level=WARNING
cmake --build --preset release --parallel "$jobs" --target "$program"
"build/release/bench/$program" "${@:2}"
