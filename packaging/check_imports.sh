#!/usr/bin/env bash
# Checks that Windows programs import only DLLs that every Windows has: a user copies one .exe
# and runs it. BCRYPT (CNG) computes MD5 and SHA-1. And that no libgcrypt is linked in: the
# programs take the system's hashes, and the ZIP's licences do not cover it.
# Usage: check_imports.sh OBJDUMP PROGRAM.exe...
set -euo pipefail
objdump=$1
shift
allowed=' ADVAPI32.DLL BCRYPT.DLL COMCTL32.DLL COMDLG32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL SHELL32.DLL USER32.DLL '
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]')
  if [[ -z $dlls ]]; then
    echo "$program: no imports found" >&2
    status=1
  fi
  # Its version text and its functions' names, which the static library brings along.
  if LC_ALL=C grep -qaE 'Libgcrypt|libgcrypt|gcry_[a-z]' "$program"; then
    echo "$program contains libgcrypt" >&2
    status=1
  fi
  for dll in $dlls; do
    if [[ $allowed != *" $dll "* ]]; then
      echo "$program imports $dll, which is not part of Windows" >&2
      status=1
    fi
  done
done
exit $status
