#!/usr/bin/env bash
# Installs the packages of the given groups of packages.txt that are missing.
#
#   scripts/install_packages.sh build [ci]
set -euo pipefail

if ! command -v dpkg-query >/dev/null; then
  echo "Not a Debian system: install the equivalents of scripts/packages.txt yourself." >&2
  exit 0
fi

missing=()
while read -r group package; do
  [[ " $* " == *" $group "* ]] || continue
  state=$(dpkg-query --show --showformat='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ $state == installed ]] || missing+=("$package")
done <"$(dirname "$0")/packages.txt"
((${#missing[@]})) || exit 0

as_root=()
((EUID == 0)) || as_root=(sudo)
echo "Installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -qq --yes --no-install-recommends "${missing[@]}" >/dev/null
