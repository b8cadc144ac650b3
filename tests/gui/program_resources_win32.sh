#!/usr/bin/env bash
# What Windows reads from zorv-gui.exe itself, without running it: the version information
# (file and product version 1.2.0.0, "1, 2, 0, 0", "ZORV Compression", internal name "ZORV",
# U.S. English with the Unicode code page), icon 128, and the manifest (common controls 6, DPI
# aware).
# Usage: program_resources_win32.sh OBJDUMP ZORV-GUI.EXE
set -euo pipefail
objdump=$1
program=$2
status=0
fail() {
  echo "$program: $*" >&2
  status=1
}

# The version resource's keys and values are UTF-16; its fixed part holds the numbers.
wide=$(strings -el "$program")
value() { # KEY VALUE: the key followed by its value
  grep -A1 -xF "$1" <<<"$wide" | tail -1 | grep -qxF "$2" || fail "$1 is not \"$2\""
}
grep -qxF VS_VERSION_INFO <<<"$wide" || fail "no version information"
grep -qxF 040904b0 <<<"$wide" || fail "no U.S. English, Unicode string table (040904b0)"
value FileDescription "ZORV Compression"
value ProductName "ZORV Compression"
value InternalName "ZORV"
value FileVersion "1, 2, 0, 0"
value ProductVersion "1, 2, 0, 0"
hex=$(od -An -tx1 -v "$program" | tr -d '\n')
# VS_FIXEDFILEINFO: its signature 0xFEEF04BD, then the structure version, then the file and
# product versions as (major << 16 | minor, build << 16 | revision) pairs, little-endian.
grep -q 'bd 04 ef fe 00 00 01 00 02 00 01 00 00 00 00 00 02 00 01 00 00 00 00 00' <<<"$hex" ||
  fail "the fixed version is not 1.2.0.0"
# "Translation" in UTF-16 with its NUL, aligned, then 0x0409 and 1200 (0x04B0).
grep -qE '54 00 72 00 61 00 6e 00 73 00 6c 00 61 00 74 00 69 00 6f 00 6e 00 00 00( 00 00)? 09 04 b0 04' <<<"$hex" ||
  fail "the translation is not U.S. English with the Unicode code page"

# Resource types: 3 icon, 14 icon group (its number 128), 16 version, 24 manifest.
resources=$("$objdump" -p "$program" | sed -n '/Resource Directory section/,$p')
for type in 0x000003 0x00000e 0x000010 0x000018; do
  grep -q "Entry: ID: $type," <<<"$resources" || fail "no resource of type $type"
done
grep -q 'Entry: ID: 0x000080,' <<<"$resources" || fail "no icon 128"

manifest=$(strings -a "$program")
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" ||
  fail "the manifest asks for no common controls 6"
grep -q '<dpiAware[^>]*>true</dpiAware>' <<<"$manifest" || fail "the manifest is not DPI aware"
exit $status
