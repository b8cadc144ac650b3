#!/usr/bin/env bash
# Peak memory (max RSS) of `zorv compress`, `decompress` (checked against IMAGE.sha1), `verify`
# and `hash` on images of two sizes: it must not grow with the image. Needs /usr/bin/time (Debian package "time") and a build with the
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

printf '%8s %12s %12s %12s %12s   (max RSS, KiB)\n' "image" "compress" "decompress" "verify" "hash"
for mb in "${sizes[@]}"; do
  image=$work/image-$mb.bin
  "$bin/make_test_image" "$mb" "$image"
  compress=$(rss "$bin/zorv" compress -q "$image")
  # Rejoin under another name, so that the original stays for the comparison.
  for ext in data mode sha1; do mv "$image.$ext" "$work/rebuilt.bin.$ext"; done
  decompress=$(rss "$bin/zorv" decompress -q "$work/rebuilt.bin.mode")
  cmp -s "$image" "$work/rebuilt.bin" || { echo "peak_memory.sh: rebuilt image differs" >&2; exit 1; }
  rm "$work/rebuilt.bin"
  verify=$(rss "$bin/zorv" verify "$work/rebuilt.bin.mode")
  hash=$(rss "$bin/zorv" hash "$image")
  printf '%6s MB %12s %12s %12s %12s\n' "$mb" "$compress" "$decompress" "$verify" "$hash"
  rm -f "$image" "$work"/rebuilt.bin*
done
