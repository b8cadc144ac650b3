#!/usr/bin/env bash
# Checks that Windows programs import only DLLs that every Windows has: a user copies one .exe
# and runs it. WS2_32 comes with libgcrypt (linked in statically), and is a system DLL too.
# Usage: check_imports.sh OBJDUMP PROGRAM.exe...
set -euo pipefail
objdump=$1
shift
allowed=' ADVAPI32.DLL COMCTL32.DLL COMDLG32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL SHELL32.DLL USER32.DLL WS2_32.DLL '
status=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]')
  if [[ -z $dlls ]]; then
    echo "$program: no imports found" >&2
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
