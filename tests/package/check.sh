#!/usr/bin/env bash
# Installs the library from the given build folder into a prefix of its own, as the README says,
# then builds and runs a C program against it, once through CMake and once through pkg-config.
# Neither program is told where the library is at run time: each carries a run path.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$1" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name libkorvane_nimbrel_front.so)
unset LD_LIBRARY_PATH
export PKG_CONFIG_PATH=${library%/*}/pkgconfig
# A threaded BLAS behind the system's OpenCV would start threads that are not ours.
export OPENBLAS_NUM_THREADS=1

# CMake gives the program a run path to the imported library.
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
libdir=$(pkg-config --variable=libdir korvane_nimbrel_front)
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/print_version.c" -o "$work/print_version" \
  -DPACKAGE_VERSION="\"$(pkg-config --modversion korvane_nimbrel_front)\"" \
  $(pkg-config --cflags --libs korvane_nimbrel_front) -Wl,-rpath,"$libdir"

# The package's version is the number in the library's own version text.
version='1.2.12523.200 Korvane_Nimbrel_1.2.125231002.200_#20790-B28552 08/02/2019'
for program in "$work/cmake/print_version" "$work/print_version"; do
  "$program" | diff - <(printf '%s\n' "package 1.2.125231002.200" "$version" "$version" "threads: 1")
done

echo "Exported but not in the header:"
! nm -D --defined-only --format=just-symbols "$library" |
  grep -vxFf <(grep -oE 'ZEB_[A-Za-z_]+_Front' "$prefix/include/korvane_nimbrel_front.h")
