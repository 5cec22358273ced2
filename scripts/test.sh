#!/usr/bin/env bash
# Installs what is missing, builds the library and runs its tests.
#
#   scripts/test.sh [release | asan | tsan | arm64]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
# Builds and tests with every processor, or with CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

scripts/install_packages.sh build
if [[ $preset == arm64 ]]; then
  scripts/install_packages.sh ci
  scripts/arm64_sysroot.sh
fi

scripts/fetch_portrait.sh
cmake --preset "$preset" --log-level=WARNING
cmake --build --preset "$preset" --parallel "$jobs"
ctest --preset "$preset" --parallel "$jobs"
