#!/usr/bin/env bash
# zorv side by side with cp, a durable copy (dd conv=fsync) and chdman, on large images made from
# real files: wall time, CPU time (user + sys) and peak memory, median of 3 runs taken in turn
# (A B C ... A B C ...), and every round trip checked with cmp.
#
# Usage: bench/compare.sh [IMAGE...]
#   Without images it makes two of about 750 MB from folders of this machine: genisoimage of a few
#   /usr folders, wrapped into raw sectors by bench's wrap_image, once as Mode 1 and once as mixed
#   Mode 2 Form 1 / Form 2. Needs the release build with the benchmarks (build/release, or
#   ZORV_BUILD) and installs genisoimage, mame-tools (chdman) and time when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ZORV_BUILD:-build/release}/bin
runs=${ZORV_RUNS:-3}
scripts/setup.sh bench
for tool in "$bin/zorv" "$bin/wrap_image" /usr/bin/time /usr/bin/chdman; do
  [[ -x $tool ]] || { echo "compare.sh: $tool not found (build the release preset)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/zorv-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

images=("$@")
if ((${#images[@]} == 0)); then
  # About 750 MB of real files; folders that are missing or unreadable are skipped.
  genisoimage -quiet -R -J -o "$work/source.iso" -iso-level 4 \
    /usr/lib/x86_64-linux-gnu /usr/share/doc /usr/share/locale 2>/dev/null || true
  size=$(stat -c %s "$work/source.iso")
  if ((size > 800 * 1000 * 1000)); then
    truncate -s $((740 * 1000 * 1000)) "$work/source.iso"
  fi
  "$bin/wrap_image" "$work/source.iso" "$work/mode1.bin"
  "$bin/wrap_image" --mixed "$work/source.iso" "$work/mixed.bin"
  rm "$work/source.iso"
  images=("$work/mode1.bin" "$work/mixed.bin")
fi

# run NAME COMMAND...: appends "wall cpu maxrss_kib" of one run to $work/NAME.times
run()
{
  local name=$1
  shift
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; echo "compare.sh: $name failed" >&2; exit 1; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t" >>"$work/$name.times"
}

median() # FILE COLUMN
{
  cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

for image in "${images[@]}"; do
  name=$(basename "$image")
  mb=$(awk -v b="$(stat -c %s "$image")" 'BEGIN { printf "%.1f", b / 1e6 }')
  rm -f "$work"/*.times
  ln -sf "$(realpath "$image")" "$work/in.bin"
  track=MODE1/2352
  [[ $name == *mixed* ]] && track=MODE2/2352
  printf 'FILE "in.bin" BINARY\n  TRACK 01 %s\n    INDEX 01 00:00:00\n' "$track" >"$work/in.cue"
  cp "$image" "$work/img.bin" # the zorv runs read this copy, beside their outputs
  for ((i = 0; i < runs; ++i)); do
    run cp cp "$image" "$work/copy.bin"
    rm -f "$work/copy.bin"
    run dd dd if="$image" of="$work/copy.bin" bs=1M conv=fsync status=none
    rm -f "$work/copy.bin"

    run zorv-compress-nochecksum "$bin/zorv" compress -q --no-checksum "$work/img.bin"
    rm -f "$work"/img.bin.*
    run zorv-compress-verify "$bin/zorv" compress -q --verify "$work/img.bin"
    rm -f "$work"/img.bin.*
    # The plain compress last: its pair (and checksum file) is the one decompressed.
    run zorv-compress "$bin/zorv" compress -q "$work/img.bin"
    for f in data mode sha1; do mv "$work/img.bin.$f" "$work/back.bin.$f"; done
    run zorv-decompress "$bin/zorv" decompress -q "$work/back.bin.mode"
    cmp "$work/back.bin" "$image" || { echo "compare.sh: zorv round trip differs" >&2; exit 1; }
    rm "$work/back.bin"
    run zorv-decompress-nochecksum "$bin/zorv" decompress -q --no-checksum "$work/back.bin.mode"
    cmp "$work/back.bin" "$image" || { echo "compare.sh: zorv round trip differs" >&2; exit 1; }
    pair=$(( $(stat -c %s "$work/back.bin.data") + $(stat -c %s "$work/back.bin.mode") ))
    rm -f "$work"/back.bin*

    run chdman-createcd chdman createcd -i "$work/in.cue" -o "$work/img.chd" -c none -f
    run chdman-extractcd chdman extractcd -i "$work/img.chd" -o "$work/out.cue" -ob "$work/out.bin" -f
    cmp "$work/out.bin" "$image" || echo "compare.sh: chdman round trip differs" >&2
    rm -f "$work/img.chd" "$work/out.cue" "$work/out.bin"
  done

  dd_wall=$(median "$work/dd.times" 1)
  echo
  echo "### $name: $mb MB, pair $(awk -v b="$pair" 'BEGIN { printf "%.1f", b / 1e6 }') MB (median of $runs)"
  echo
  echo "| | wall (s) | × dd conv=fsync | cpu (s) | cpu per 100 MB (s) | peak RSS (MiB) |"
  echo "|---|---|---|---|---|---|"
  for t in cp dd zorv-compress zorv-compress-nochecksum zorv-compress-verify zorv-decompress \
    zorv-decompress-nochecksum chdman-createcd chdman-extractcd; do
    wall=$(median "$work/$t.times" 1)
    cpu=$(median "$work/$t.times" 2)
    rss=$(median "$work/$t.times" 3)
    awk -v t="$t" -v w="$wall" -v d="$dd_wall" -v c="$cpu" -v r="$rss" -v mb="$mb" \
      'BEGIN { printf "| %s | %.2f | %.2f | %.2f | %.3f | %.1f |\n", t, w, w / d, c, c * 100 / mb, r / 1024 }'
  done
  rm -f "$work/img.bin"
done
