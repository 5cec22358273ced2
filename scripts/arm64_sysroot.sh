#!/usr/bin/env bash
# Unpacks Debian's arm64 builds of our dependencies into build/arm64-sysroot. apt works on a
# private state, so the host gains no architecture and no package.
set -euo pipefail
cd "$(dirname "$0")/.."

sysroot=$PWD/build/arm64-sysroot
[[ -e $sysroot/complete ]] && exit 0

state=$PWD/build/arm64-apt
rm -rf "$sysroot" "$state"
mkdir -p "$sysroot" "$state"/{lists/partial,archives/partial}
touch "$state/status"
apt=(apt-get -qq -o APT::Architecture=arm64 -o APT::Architectures::=arm64
  -o Dir::State="$state" -o Dir::State::status="$state/status" -o Dir::Cache="$state"
  -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" -o Acquire::Retries=3)

"${apt[@]}" update
# The libraries with all they load, then the headers without the compilers they depend on.
"${apt[@]}" install --yes --download-only --no-install-recommends \
  libopencv-{core,imgproc,calib3d,video}406
(cd "$state/archives" &&
  "${apt[@]}" download libopencv-{core,imgproc,calib3d,features2d,flann,video}-dev \
    lib{eigen3,gtest,gmock}-dev)

for package in "$state"/archives/*.deb; do
  dpkg --extract "$package" "$sysroot"
done
rm -rf "$state"
touch "$sysroot/complete"
