#!/usr/bin/env bash
# Builds the Windows ZIP from a Windows build and checks what it holds: the programs, the README,
# ZORV's licence and the notices of the libraries linked in, each with its licence text.
# Usage: packaging/check_zip.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
out=$build/package
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G ZIP -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
zip=$(ls "$out"/zorv-*-windows-*.zip)
echo "package: $zip"

python3 - "$zip" "$source/LICENSE" <<'PY'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = set(archive.namelist())
failures = []
for name in ("zorv.exe", "zorv-gui.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt"):
    if name not in names:
        failures.append(f"missing {name}")
if "LICENSE" in names and archive.read("LICENSE") != open(sys.argv[2], "rb").read():
    failures.append("LICENSE is not the source tree's")
if "THIRD-PARTY-NOTICES.txt" in names:
    notices = archive.read("THIRD-PARTY-NOTICES.txt").decode("utf-8")
    for text in ("Debian's source package libzstd ", "For Zstandard software",
                 "Debian's source package flac ", "Neither the name of the Xiph.Org Foundation",
                 "Debian's source package xz-utils ", "liblzma is in the public domain",
                 "Debian's source package expat ", "Expat maintainers",
                 "Debian's source package zlib ", "Jean-loup Gailly and Mark Adler",
                 "The MinGW-w64 runtime", "GCC Runtime Library Exception"):
        if text not in notices:
            failures.append(f"THIRD-PARTY-NOTICES.txt lacks '{text}'")
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
PY
echo "the ZIP holds everything"
