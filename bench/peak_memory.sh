#!/usr/bin/env bash
# Peak memory (max RSS) of `zorv compress` and `zorv decompress` on images of two sizes: it must
# not grow with the image. Needs /usr/bin/time (Debian package "time") and a build with the
# benchmarks (for make_test_image).
# Usage: bench/peak_memory.sh [BUILD_DIR] [SMALL_MB] [LARGE_MB]   (default build/release 20 200)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release}/bin
sizes=("${2:-20}" "${3:-200}")
for tool in "$bin/zorv" "$bin/make_test_image" /usr/bin/time; do
  [[ -x $tool ]] || { echo "peak_memory.sh: $tool not found" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rss() # COMMAND... : runs it and prints its max RSS in KiB
{
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  cat "$work/rss"
}

printf '%8s %18s %20s\n' "image" "compress max RSS" "decompress max RSS"
for mb in "${sizes[@]}"; do
  image=$work/image-$mb.bin
  "$bin/make_test_image" "$mb" "$image"
  compress=$(rss "$bin/zorv" compress -q "$image")
  # Rejoin under another name, so that the original stays for the comparison.
  mv "$image.data" "$work/rebuilt.bin.data"
  mv "$image.mode" "$work/rebuilt.bin.mode"
  decompress=$(rss "$bin/zorv" decompress -q "$work/rebuilt.bin.mode")
  cmp -s "$image" "$work/rebuilt.bin" || { echo "peak_memory.sh: rebuilt image differs" >&2; exit 1; }
  printf '%6s MB %14s KiB %16s KiB\n' "$mb" "$compress" "$decompress"
  rm -f "$image" "$work"/rebuilt.bin*
done
