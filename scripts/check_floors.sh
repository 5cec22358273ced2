#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of another folder that is not on a lower floor.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A floor=([platform]=0 [base]=1 [parallel]=2 [image]=3 [geometry]=3
  [disparity]=4 [render]=4 [face]=4 [stereo]=4 [still]=5 [video]=5 [interface]=6)

status=0
while IFS=: read -r file line directive; do
  from=${file%%/*}
  to=${directive#*\"}
  if [[ $to != "$from" ]] && ((floor[$to] >= floor[$from])); then
    echo "src/$file:$line: $from/ must not include $to/" >&2
    status=1
  fi
done < <(grep -rnoP '^#include "[a-z]+(?=/)' -- */)
exit $status
