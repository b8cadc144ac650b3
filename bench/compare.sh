#!/usr/bin/env bash
# zorv side by side with cp, a durable copy (dd conv=fsync) and chdman, on large images made from
# real files: wall time, CPU time (user + sys), peak memory and the size of what is stored, median
# of 3 runs taken in turn (A B C ... A B C ...), and every round trip checked with cmp.
#
# Usage: bench/compare.sh [IMAGE...]
#   Without images it makes two of about 750 MB from folders of this machine: genisoimage of a few
#   /usr folders, wrapped into raw sectors by bench's wrap_image, once as Mode 1 and once as mixed
#   Mode 2 Form 1 / Form 2; and a mixed-mode disc: a Mode 1 track of the same files and about
#   350 MB of music (a Debian package's Ogg files decoded by sox to 44.1 kHz 16-bit stereo), one
#   .bin per track and a .cue. Needs the release build with the benchmarks (build/release, or
#   ZORV_BUILD) and installs genisoimage, mame-tools (chdman), the music, sox and time when they
#   are missing. ZORV_RUNS (default 3) sets the runs, ZORV_BENCH_MB (default 740) the data
#   images' size, ZORV_MUSIC_MB (default 350) the music's.
#
#   The single-file rows run `zorv pack` and `zorv unpack`; ZORV_PACK_TOOL names another program
#   that takes the same arguments (build/release/bin/zorv-pack-bench, the operations' driver).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${ZORV_BUILD:-build/release}/bin
runs=${ZORV_RUNS:-3}
data_mb=${ZORV_BENCH_MB:-740}
music_mb=${ZORV_MUSIC_MB:-350}
pack_tool=${ZORV_PACK_TOOL:-$bin/zorv}
music=/usr/share/games/wesnoth/1.16/data/core/music
scripts/setup.sh bench
for tool in "$bin/zorv" "$pack_tool" "$bin/wrap_image" /usr/bin/time /usr/bin/chdman /usr/bin/sox; do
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
  if ((size > data_mb * 1000 * 1000)); then
    truncate -s $((data_mb * 1000 * 1000)) "$work/source.iso"
  fi
  "$bin/wrap_image" "$work/source.iso" "$work/mode1.bin"
  "$bin/wrap_image" --mixed "$work/source.iso" "$work/mixed.bin"

  # The mixed-mode disc: track 1 the first fifth of the same files as Mode 1, then music, one
  # track per Ogg file until music_mb is reached, each padded with silence to whole sectors.
  mkdir -p "$work/disc"
  truncate -s $((data_mb * 1000 * 1000 / 5 / 2048 * 2048)) "$work/source.iso"
  "$bin/wrap_image" "$work/source.iso" "$work/disc/track01.bin"
  rm "$work/source.iso"
  {
    echo 'FILE "track01.bin" BINARY'
    echo '  TRACK 01 MODE1/2352'
    echo '    INDEX 01 00:00:00'
  } >"$work/disc/disc.cue"
  n=1 total=0
  for ogg in "$music"/*.ogg; do
    ((total < music_mb * 1000 * 1000)) || break
    n=$((n + 1))
    t=$(printf 'track%02d.bin' "$n")
    sox -q "$ogg" -t raw -r 44100 -b 16 -c 2 -e signed-integer -L "$work/disc/$t"
    bytes=$(stat -c %s "$work/disc/$t")
    truncate -s $(((bytes + 2351) / 2352 * 2352)) "$work/disc/$t"
    total=$((total + bytes))
    printf 'FILE "%s" BINARY\n  TRACK %02d AUDIO\n    INDEX 01 00:00:00\n' "$t" "$n" >>"$work/disc/disc.cue"
  done
  images=("$work/mode1.bin" "$work/mixed.bin" "$work/disc/disc.cue")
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

# sizes NAME BYTES: remembers the size of what a row stores
declare -A stored

# The single-file form and chdman on a disc given as a cue sheet (its files beside it) or as one
# image, each round trip checked with cmp.
single_file_rows()
{
  local cue=$1 disc=$2 # disc: the folder holding the disc's files (the cue and its .bin files)
  rm -rf "$work/pk" && mkdir "$work/pk" && cp -l "$disc"/* "$work/pk/"
  local input="$work/pk/$(basename "$cue")" archive="$work/pk/$(basename "${cue%.*}").zorv"
  run zorv-pack "$pack_tool" pack -q "$input"
  stored[zorv-pack]=$(stat -c %s "$archive")
  rm -f "$archive"
  run zorv-pack-best "$pack_tool" pack -q --best "$input"
  stored[zorv-pack-best]=$(stat -c %s "$archive")
  mkdir -p "$work/up" && mv "$archive" "$work/up/"
  rm -rf "$work/pk"
  run zorv-unpack "$pack_tool" unpack -q "$work/up/$(basename "$archive")"
  for f in "$disc"/*; do
    cmp "$f" "$work/up/$(basename "$f")" || { echo "compare.sh: zorv pack round trip differs" >&2; exit 1; }
  done
  rm -rf "$work/up"

  run chdman-createcd chdman createcd -i "$cue" -o "$work/img.chd" -f
  stored[chdman-createcd]=$(stat -c %s "$work/img.chd")
  run chdman-extractcd chdman extractcd -i "$work/img.chd" -o "$work/out.cue" -ob "$work/out.bin" -f
  # chdman writes the tracks as one image; it must be the disc's files one after the other.
  local files=() f
  while read -r f; do files+=("$disc/$f"); done < <(sed -n 's/^ *FILE "\(.*\)" BINARY.*/\1/p' "$cue")
  cat "${files[@]}" | cmp - "$work/out.bin" || echo "compare.sh: chdman round trip differs" >&2
  rm -f "$work/img.chd" "$work/out.cue" "$work/out.bin"
}

for image in "${images[@]}"; do
  name=$(basename "$image")
  rm -f "$work"/*.times
  stored=()
  if [[ $name == *.cue ]]; then
    # A disc of several files: the single-file form and chdman alone.
    disc=$(dirname "$image")
    mb=$(du -cb "$disc"/*.bin | awk 'END { printf "%.1f", $1 / 1e6 }')
    for ((i = 0; i < runs; ++i)); do
      # A durable copy of all the disc's files, one after the other.
      run dd sh -c 'cat "$@" | dd of="$0" bs=1M iflag=fullblock conv=fsync status=none' \
        "$work/copy.bin" "$disc"/*.bin
      rm -f "$work/copy.bin"
      single_file_rows "$image" "$disc"
    done
    rows=(dd zorv-pack zorv-pack-best zorv-unpack chdman-createcd chdman-extractcd)
    label="$name (a Mode 1 track and $(($(ls "$disc"/*.bin | wc -l) - 1)) tracks of music)"
  else
  mb=$(awk -v b="$(stat -c %s "$image")" 'BEGIN { printf "%.1f", b / 1e6 }')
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

    run chdman-createcd-none chdman createcd -i "$work/in.cue" -o "$work/img.chd" -c none -f
    rm -f "$work/img.chd"
    # The single-file form and chdman with its default codecs, on this image alone.
    mkdir -p "$work/one" && ln -f "$work/img.bin" "$work/one/img.bin"
    sed 's/in\.bin/img.bin/' "$work/in.cue" >"$work/one/img.cue"
    single_file_rows "$work/one/img.cue" "$work/one"
    rm -rf "$work/one"
  done
  rows=(cp dd zorv-compress zorv-compress-nochecksum zorv-compress-verify zorv-decompress
    zorv-decompress-nochecksum chdman-createcd-none zorv-pack zorv-pack-best zorv-unpack
    chdman-createcd chdman-extractcd)
  label="$name: $mb MB, pair $(awk -v b="$pair" 'BEGIN { printf "%.1f", b / 1e6 }') MB"
  fi

  dd_wall=$(median "$work/dd.times" 1)
  echo
  echo "### $label (median of $runs)"
  echo
  echo "| | wall (s) | × dd conv=fsync | cpu (s) | cpu per 100 MB (s) | peak RSS (MiB) | stored (MB) | % of input |"
  echo "|---|---|---|---|---|---|---|---|"
  for t in "${rows[@]}"; do
    wall=$(median "$work/$t.times" 1)
    cpu=$(median "$work/$t.times" 2)
    rss=$(median "$work/$t.times" 3)
    awk -v t="$t" -v w="$wall" -v d="$dd_wall" -v c="$cpu" -v r="$rss" -v mb="$mb" -v s="${stored[$t]:-}" \
      'BEGIN { printf "| %s | %.2f | %.2f | %.2f | %.3f | %.1f | %s | %s |\n", t, w, w / d, c, c * 100 / mb,
               r / 1024, s == "" ? "" : sprintf("%.1f", s / 1e6), s == "" ? "" : sprintf("%.1f", s / 1e4 / mb) }'
  done
  rm -f "$work/img.bin"
done
