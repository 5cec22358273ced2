#!/usr/bin/env bash
# Runs clang-tidy on the given sources, or on the whole library. Needs the release build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

(($#)) || set -- $(find src -name '*.cpp')
printf '%s\0' "$@" | xargs -0 -n 1 -P "${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}" \
  clang-tidy -p build/release --quiet --extra-arg=-fno-caret-diagnostics
