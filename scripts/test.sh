#!/usr/bin/env bash
# Set up, build and run every test: the release build, the sanitizer build, ThreadSanitizer over
# the tests of what runs on threads (only their executables are built), a short run of each
# fuzzer, and the Windows programs, 32-bit and 64-bit, each tested under Wine of its kind (after
# release, whose zorv their pairs and archives must match). The 32-bit tests need a kernel that
# runs 32-bit x86 programs; where it does not, they report themselves skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
status=0
for preset in release debug tsan fuzz win32 win64; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" || status=1
done
# Both Windows builds' programs run on a bare Windows: they import only the system's DLLs.
packaging/check_imports.sh x86_64-w64-mingw32-objdump build/win{32,64}/bin/zorv{,-gui}.exe || status=1
# The download for Windows, the ZIP with the programs, the README, the licence and the notices,
# is checked by each Windows build's tests (package_zip: packaging/check_zip.sh).
exit $status
