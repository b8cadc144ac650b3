#!/usr/bin/env bash
# zorv.exe (under Wine) writes the same pairs and the same archives as the Linux zorv from the
# real images, and gets every image back from them byte for byte: pairs with and without
# --remove-zeros; archives of each image and of a disc whose cue sheet makes one image audio, at
# the default level and with --best, each also unpacked from the archive the other system made.
# Usage: same_as_linux.sh LINUX_ZORV TESTDATA COMMAND_THAT_RUNS_ZORV_EXE...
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

# Archives: the cue sheet sends cdda.bin to FLAC, the images go through the pair's encoder.
for options in "" "--best"; do
  rm -rf "${scratch:?}"/*
  for side in linux windows; do
    mkdir "$scratch/$side"
    cp "$data"/{isofs-m1.bin,videocd.bin,cdda.bin} "$scratch/$side/"
    printf 'FILE "isofs-m1.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\nFILE "cdda.bin" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n' \
      >"$scratch/$side/disc.cue"
  done
  for input in disc.cue videocd.bin; do
    "$linux" pack -q $options "$scratch/linux/$input"
    (cd "$scratch/windows" && "$@" pack -q $options "$input")
    archive=${input%.*}.zorv
    cmp "$scratch/linux/$archive" "$scratch/windows/$archive"
    echo "$input ${options:-(default)}: same archive"
  done
done
# Each side unpacks the other's archive: every member comes back.
for side in linux windows; do
  mkdir "$scratch/$side/out"
done
cp "$scratch/linux/disc.zorv" "$scratch/windows/out/"
cp "$scratch/windows/disc.zorv" "$scratch/linux/out/"
"$linux" unpack -q "$scratch/linux/out/disc.zorv"
(cd "$scratch/windows/out" && "$@" unpack -q disc.zorv)
for side in linux windows; do
  for member in disc.cue isofs-m1.bin cdda.bin; do
    cmp "$scratch/$side/$member" "$scratch/$side/out/$member"
  done
done
echo "disc.zorv: unpacked on each side from the other's archive"
