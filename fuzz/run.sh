#!/usr/bin/env bash
# Long fuzzing runs: builds the fuzz preset, makes the seeds, runs each target for SECONDS
# (default 600), one after the other, keeping the corpus in build/fuzz/fuzz/corpus.
# Usage: fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
if (($#)); then targets=("$@"); else targets=(fuzz_roundtrip fuzz_rejoin fuzz_codec fuzz_reader); fi
named=$#

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
# The archive reader's fuzzer is built where the archive's codecs are found.
if ((named == 0)) && [[ -x build/fuzz/bin/fuzz_archive ]]; then
  targets+=(fuzz_archive fuzz_library fuzz_cue_sheet fuzz_gdi_sheet fuzz_ccd_sheet fuzz_toc_sheet
    fuzz_wave_file)
fi
dir=build/fuzz/fuzz
build/fuzz/bin/make_fuzz_seeds "$dir"
[[ -x build/fuzz/bin/make_archive_seeds ]] && build/fuzz/bin/make_archive_seeds "$dir"
mkdir -p "$dir/seeds" && cp -r fuzz/sheet_seeds/. "$dir/seeds/"
mkdir -p "$dir/artifacts"
for target in "${targets[@]}"; do
  echo "== $target for ${seconds}s"
  nice build/fuzz/bin/"$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$target-" "$dir/corpus/$target" \
    "$dir/seeds/${target/fuzz_library/fuzz_archive}" \
    2>&1 | tee "$dir/$target.log" | grep -E '^#[0-9]+.*(pulse|DONE)|ERROR|SUMMARY|stat::'
done
