#!/bin/sh
# Runs a Windows program under Wine for this build's tests: in the build's own prefix, headless
# (console programs need no display) and quiet.
# Usage: wine-run.sh PREFIX WINE [PROGRAM [ARGUMENT]...]
# Without a program it only makes sure the prefix exists and the server is up.
set -e
WINEPREFIX=$1
wine=$2
shift 2
# mscoree, mshtml off: no dialog offering to install Mono or Gecko when the prefix is made.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

# A cold Wine server takes seconds to start; one kept for 30 seconds after the last program
# makes each test start in a fraction of one. Its first program starts Wine's background
# programs (services, explorer), which keep the outputs they inherit open until the server
# ends: start them here on /dev/null, so that a caller sees a program's output end with it.
# The lock makes concurrent callers wait for that; nothing Wine keeps may hold it.
mkdir -p "$WINEPREFIX" # the server needs it; Wine fills it on first use
{
  flock 9
  if "$(dirname "$wine")/wineserver" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    # Also makes a new prefix (wineboot --init) when there is none.
    "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$WINEPREFIX.lock"
[ $# -eq 0 ] || exec "$wine" "$@"
