#!/usr/bin/env bash
# Formats all C and C++ sources; with --check, only reports those that need it.
set -euo pipefail
cd "$(dirname "$0")/.."

action=(-i)
[[ ${1:-} == --check ]] && action=(--dry-run --Werror)
git ls-files -z --cached --others --exclude-standard '*.c' '*.cpp' '*.h' |
  xargs -0 -n 40 -P "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" clang-format "${action[@]}"
