#!/usr/bin/env bash
# lib/abi/check_abi.sh itself, against baselines changed on purpose: an enumerator's value
# changed or a function gone fails; a function added passes; a function gone passes only with a
# new soname.
# Usage: abi_checker_test.sh LIBRARY SOURCE_DIR
set -euo pipefail
library=$1
source=$2
check=$source/lib/abi/check_abi.sh
headers=$source/lib/include
command -v abidiff >/dev/null || { echo "no abidiff: not checked"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$source/lib/abi/libzorv.abi" "$work" <<'PY'
import re, sys
baseline, work = sys.argv[1], sys.argv[2]
s = open(baseline).read()

def function(text, name):
    i = text.index(f"<function-decl name='{name}'")
    return i, text.index("</function-decl>", i) + len("</function-decl>")

def symbol(text, name):
    i = text.index(f"<elf-symbol name='{name}'")
    return i, text.index("/>", i) + 2

enum = s.replace("name='ZORV_ERROR_READ' value='2'", "name='ZORV_ERROR_READ' value='12'")
assert enum != s
open(f"{work}/enum.abi", "w").write(enum)

i, j = function(s, "zorv_close")
gone = s[:j] + "\n" + s[i:j].replace("zorv_close", "zorv_gone") + s[j:]
i, j = symbol(gone, "zorv_close")
gone = gone[:j] + "\n" + gone[i:j].replace("zorv_close", "zorv_gone") + gone[j:]
open(f"{work}/gone.abi", "w").write(gone)
open(f"{work}/gone-old-soname.abi", "w").write(gone.replace("soname='libzorv.so.1'", "soname='libzorv.so.0'"))

i, j = function(s, "zorv_verify_member")
added = s[:i] + s[j:]
i, j = symbol(added, "zorv_verify_member")
open(f"{work}/added.abi", "w").write(added[:i] + added[j:])
PY
failures=0
expect() {
  local want=$1 baseline=$2 status=0
  "$check" "$library" "$work/$baseline" "$headers" >"$work/out.txt" 2>&1 || status=$?
  if [[ $status != "$want" ]]; then
    echo "FAIL: $baseline gave status $status, not $want:"
    cat "$work/out.txt"
    failures=$((failures + 1))
  fi
}
expect 1 enum.abi
expect 1 gone.abi
expect 0 gone-old-soname.abi
expect 0 added.abi
((failures == 0)) && echo "the ABI check tells breaks from additions"
