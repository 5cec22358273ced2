#!/usr/bin/env bash
# Installs the library from the given build folder, then builds and runs a C program against it,
# once through CMake and once through pkg-config.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$1" --prefix "$work/prefix"
library=$(find "$work/prefix" -name libkorvane_nimbrel_front.so)
export PKG_CONFIG_PATH=${library%/*}/pkgconfig LD_LIBRARY_PATH=${library%/*}
# A threaded BLAS behind the system's OpenCV would start threads that are not ours.
export OPENBLAS_NUM_THREADS=1

cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build "$work/cmake"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/print_version.c" -o "$work/print_version" \
  $(pkg-config --cflags --libs korvane_nimbrel_front)

version='1.2.12523.200 Korvane_Nimbrel_1.2.125231002.200_#20790-B28552 08/02/2019'
for program in "$work/cmake/print_version" "$work/print_version"; do
  "$program" | diff - <(printf '%s\n' "$version" "$version" "threads: 1")
done

echo "Exported but not in the header:"
! nm -D --defined-only --format=just-symbols "$library" |
  grep -vxFf <(grep -oE 'ZEB_[A-Za-z_]+_Front' "$work/prefix/include/korvane_nimbrel_front.h")
