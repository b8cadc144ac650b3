#!/usr/bin/env bash
# zorv.exe (under Wine) writes the same pairs as the Linux zorv from the real images, with and
# without --remove-zeros, and rebuilds each image from its pair byte for byte.
# Usage: pairs_match_linux.sh LINUX_ZORV TESTDATA COMMAND_THAT_RUNS_ZORV_EXE...
# Exit 77 (skipped) when the Linux zorv or the images are missing, except in CI.
set -euo pipefail
linux=$1
data=${ZORV_TESTDATA:-$2}
shift 2
images=(isofs-m1.bin videocd.bin cdda.bin)

skip() {
  echo "$1"
  [[ ${CI:-} == true ]] && exit 1
  exit 77
}
[[ -x $linux ]] || skip "no Linux zorv at $linux: build the release preset first"
[[ -f $data/${images[0]} ]] || skip "real images not found in $data (set ZORV_TESTDATA)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for options in "" "--remove-zeros"; do
  for name in "${images[@]}"; do
    rm -rf "${scratch:?}"/*
    mkdir "$scratch/linux" "$scratch/windows"
    cp "$data/$name" "$scratch/linux/"
    cp "$data/$name" "$scratch/windows/"
    "$linux" compress -q $options "$scratch/linux/$name"
    # A relative name: Wine sees the folder as the current one on its drive Z:.
    (cd "$scratch/windows" && "$@" compress -q $options "$name")
    for part in data mode; do
      cmp "$scratch/linux/$name.$part" "$scratch/windows/$name.$part"
    done
    rm -f "$scratch/windows/$name"
    (cd "$scratch/windows" && "$@" decompress -q "$name.mode")
    cmp "$data/$name" "$scratch/windows/$name"
    echo "$name ${options:-(default)}: same pair, image rebuilt"
  done
done
