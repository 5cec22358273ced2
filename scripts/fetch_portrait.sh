#!/usr/bin/env bash
# Fetches the portrait that the face tests use, astronaut.png of Debian's python3-skimage, into
# build/photos/ (or the folder given), and the photographed pair of fetch_photos.sh that a depth
# test uses. The packages are only unpacked, not installed.
#
#   scripts/fetch_portrait.sh [folder]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/photos}
# Without the pair that test is skipped, which is no reason to go without the portrait.
scripts/fetch_photos.sh "$folder" || echo "The test on the photographed pair will be skipped." >&2
[[ -f $folder/astronaut.png ]] && exit 0

work=$(mktemp -d)
chmod a+rwx "$work"  # apt downloads as its own user
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -q python3-skimage >/dev/null)
dpkg -x "$work"/python3-skimage_*.deb "$work/unpacked"
portrait=$(find "$work/unpacked" -name astronaut.png -print -quit)
[[ -n $portrait ]] || { echo "python3-skimage holds no astronaut.png" >&2; exit 1; }
mkdir -p "$folder"
cp "$portrait" "$folder/astronaut.png"
