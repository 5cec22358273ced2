#!/usr/bin/env bash
# Fetches a photographed stereo pair with its true disparity into build/photos/ (or the folder
# given): aloeL.jpg, aloeR.jpg and aloeGT.png (disparity in pixels, 0 unknown), 1282 x 1110, from
# the sample data of Debian's opencv-doc. The package is only unpacked, not installed; its terms
# are in the copyright file that is fetched beside the pair.
#
#   scripts/fetch_photos.sh [folder]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/photos}
pair=(aloeL.jpg aloeR.jpg aloeGT.png)
[[ -f $folder/${pair[0]} && -f $folder/${pair[1]} && -f $folder/${pair[2]} ]] && exit 0

mkdir -p build
work=$(mktemp -d "$PWD/build/opencv-doc.XXXXXX")
chmod a+rwx "$work"  # apt downloads as its own user
trap 'rm -rf "$work"' EXIT
echo "Fetching the stereo pair of opencv-doc (96 MB)"
(cd "$work" && apt-get download -q opencv-doc >/dev/null) ||
  { echo "apt-get cannot fetch opencv-doc; does 'apt-get update', as root, help?" >&2; exit 1; }
dpkg -x "$work"/opencv-doc_*.deb "$work/unpacked"
data=$work/unpacked/usr/share/doc/opencv-doc/examples/data
for file in "${pair[@]}"; do
  [[ -f $data/$file ]] || { echo "opencv-doc holds no examples/data/$file" >&2; exit 1; }
done
mkdir -p "$folder"
cp "$work/unpacked/usr/share/doc/opencv-doc/copyright" "$folder/aloe-copyright.txt"
for file in "${pair[@]}"; do cp "$data/$file" "$folder/$file"; done
