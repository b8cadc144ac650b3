#!/usr/bin/env bash
# Compares the built libzorv with the ABI recorded in lib/abi/libzorv.abi (abidw's XML, from
# lib/include/zorv.h's types and the exported symbols). Additions pass; a change that breaks
# programs built against the recorded library (a function gone, a type or an argument changed)
# fails, unless the library's soname changed too: then record the new baseline.
# Usage: check_abi.sh LIBRARY BASELINE HEADERS_DIR [--update]
set -euo pipefail
library=$1
baseline=$2
headers=$3
if ! command -v abidiff >/dev/null || ! command -v abidw >/dev/null; then
  echo "abidiff and abidw not found (Debian's abigail-tools: scripts/setup.sh installs it): not checked."
  exit 77
fi
dump() {
  abidw --headers-dir "$headers" --drop-private-types --exported-interfaces-only --no-corpus-path \
    --no-show-locs "$library"
}
if [[ ${4:-} == --update ]]; then
  dump >"$baseline"
  echo "recorded $baseline"
  exit 0
fi
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
recorded=$(sed -n 's/.*<abi-corpus .*soname=.\([^"'"'"']*\).*/\1/p' "$baseline" | head -1)
status=0
report=$(abidiff --headers-dir2 "$headers" --drop-private-types --exported-interfaces-only \
  --no-show-locs "$baseline" "$library") || status=$?
echo "$report"
# abidiff's status is a bit field: 1 error, 2 usage, 4 a change, 8 an incompatible change (a
# symbol gone). A change of a function's or a type's that abidiff does not call incompatible
# (an argument's type, an enumerator's value) breaks callers too: only additions pass.
if ((status & 3)); then
  echo "FAIL: abidiff could not compare (status $status)"
  exit 1
fi
breaks=$(grep -E '^(Functions|Variables) changes summary:' <<<"$report" |
  grep -vE ': 0 Removed, 0 Changed' || true)
if ((status & 8)) || [[ -n $breaks ]]; then
  if [[ $soname != "$recorded" ]]; then
    echo "The ABI breaks, and the soname changed ($recorded -> $soname): record the new baseline"
    echo "with lib/abi/check_abi.sh ... --update."
    exit 0
  fi
  echo "FAIL: the ABI of $soname breaks programs built against it: keep it, or raise the soname"
  echo "(ZORV_SOVERSION in lib/CMakeLists.txt) and record the new baseline."
  exit 1
fi
if ((status & 4)); then
  echo "The ABI grew (compatible): record the new baseline with --update when it is released."
fi
echo "the ABI of $soname is compatible with lib/abi/libzorv.abi"
