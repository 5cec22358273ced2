#!/usr/bin/env bash
# Installs what is missing, builds the library and refocuses a stereo pair with it.
#
#   scripts/demo.sh                                            a generated scene, also as video
#   scripts/demo.sh LEFT RIGHT [X Y [LEVEL [CALIBRATION]]]     your own pictures, as stills only
set -euo pipefail

# The example runs in another folder, so the files among its arguments need their full paths.
arguments=()
for argument; do
  [[ -f $argument ]] && argument=$(realpath -- "$argument")
  arguments+=("$argument")
done
cd "$(dirname "$0")/.."
# Builds with every processor, or with CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

scripts/install_packages.sh build
cmake --preset release --log-level=WARNING
cmake --build --preset release --parallel "$jobs" --target refocus_still refocus_video

mkdir -p build/demo
cd build/demo
# What an earlier run left would pass for this one's. The video is only ever of the generated
# scene, so a run on your own pictures leaves the one that an earlier run wrote.
rm -f original.png depth.png refocused.png
../release/examples/refocus_still "${arguments[@]}"
echo "The pictures are:"
printf '  %s\n' "$PWD"/{original,depth,refocused}.png
if (($# == 0)); then
  rm -f refocused.y4m
  ../release/examples/refocus_video
  echo "The video, for ffplay, mpv or VLC, is:"
  echo "  $PWD/refocused.y4m"
elif [[ -f refocused.y4m ]]; then
  echo "The video beside them, refocused.y4m, is of the generated scene."
fi
