#!/usr/bin/env bash
# The same archive bytes wherever a disc is packed: a disc of a data track (the real isofs-m1.bin)
# and half a minute of synthetic audio (tests/support/make_audio.py: steady tones, where any
# difference in the FLAC encoder's floating-point rounding shows, notes over noise and a chirp),
# packed by REFERENCE_ZORV and by the command given (zorv under an emulated processor, zorv.exe
# under Wine), from its cue sheet at the default level and with --best, and as a bare image, gives
# the very same archive each time; and either's archive unpacks with the other.
# Usage: same_archive_bytes.sh REFERENCE_ZORV TESTDATA COMMAND_THAT_RUNS_ZORV...
# Exit 77 (skipped) when a program or the real images are missing, except in CI.
set -euo pipefail
reference=$1
data=${ZORV_TESTDATA:-$2}
shift 2

skip() {
  echo "$1"
  [[ ${CI:-} == true ]] && exit 1
  exit 77
}
[[ -x $reference ]] || skip "no zorv at $reference: build the release preset first"
reference=$(realpath "$reference")
command -v "$1" >/dev/null || skip "$1 is not installed (scripts/setup.sh installs it)"
[[ -f $data/isofs-m1.bin ]] || skip "real images not found in $data (set ZORV_TESTDATA)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/reference" "$scratch/other"
# One file, as a mixed-mode disc is dumped: the data track, a pregap of two seconds of silence,
# the audio.
data_sectors=$(($(stat -c %s "$data/isofs-m1.bin") / 2352))
msf() { printf '%02d:%02d:%02d' $(($1 / 4500)) $(($1 / 75 % 60)) $(($1 % 75)); }
{
  cat "$data/isofs-m1.bin"
  head -c $((150 * 2352)) /dev/zero
  python3 "$(dirname "$0")/support/make_audio.py" 30
} >"$scratch/reference/disc.bin"
printf 'FILE "disc.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 00 %s\r\n    INDEX 01 %s\r\n' \
  "$(msf "$data_sectors")" "$(msf $((data_sectors + 150)))" >"$scratch/reference/disc.cue"
cp "$scratch/reference"/disc.{bin,cue} "$scratch/other/"

for run in "disc.cue" "disc.cue --best" "disc.bin"; do
  read -r input options <<<"$run"
  rm -f "$scratch"/{reference,other}/disc.zorv
  # Relative names: Wine sees the folder as the current one on its drive Z:.
  (cd "$scratch/reference" && "$reference" pack -q $options "$input")
  (cd "$scratch/other" && "$@" pack -q $options "$input")
  if ! cmp "$scratch/reference/disc.zorv" "$scratch/other/disc.zorv"; then
    echo "$run: the archives differ ($(stat -c %s "$scratch/reference/disc.zorv") and $(stat -c %s "$scratch/other/disc.zorv") bytes)"
    exit 1
  fi
  echo "$run: the same archive, $(stat -c %s "$scratch/reference/disc.zorv") bytes"
done

# Each unpacks the archive the other made (of the bare image, the last one): the same image.
mkdir "$scratch/reference/out" "$scratch/other/out"
cp "$scratch/other/disc.zorv" "$scratch/reference/out/"
cp "$scratch/reference/disc.zorv" "$scratch/other/out/"
(cd "$scratch/reference/out" && "$reference" unpack -q disc.zorv)
(cd "$scratch/other/out" && "$@" unpack -q disc.zorv)
cmp "$scratch/reference/disc.bin" "$scratch/reference/out/disc.bin"
cmp "$scratch/reference/disc.bin" "$scratch/other/out/disc.bin"
echo "disc.zorv: each unpacks the other's archive"
