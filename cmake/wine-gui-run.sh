#!/bin/sh
# Runs a Windows program with windows under Wine for this build's tests: on an X server of its
# own (Xvfb), in a prefix of its own, whose Wine server ends with the program. The console
# programs' prefix (wine-run.sh) has no display and keeps its server running between tests.
# Usage: wine-gui-run.sh PREFIX WINE [--host] PROGRAM [ARGUMENT]...
# With --host, PROGRAM is the build machine's (a script that starts Windows programs through
# "$ZORV_WINE" and drives them on the same display).
set -e
WINEPREFIX=$1
wine=$2
shift 2
host=
if [ "$1" = --host ]; then
  host=1
  shift
fi
# mscoree, mshtml off: no dialog offering to install Mono or Gecko when the prefix is made. No
# debugger: a crash ends the program with a failure instead of waiting for someone.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export ZORV_WINE=$wine ZORV_HOST=$host
exec xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  set -e
  wineserver="$(dirname "$ZORV_WINE")/wineserver"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$ZORV_WINE" wineboot --init </dev/null >/dev/null 2>&1
    # Xvfb runs no window manager: windows that wait for one to answer (hiding a window waits
    # two seconds for it) are left to Wine instead.
    "$ZORV_WINE" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
    # Wine'"'"'s own fonts (fonts-wine), the title bar'"'"'s symbols among them, where the prefix
    # looks for them.
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  status=0
  if [ -n "$ZORV_HOST" ]; then
    "$@" || status=$?
  else
    "$ZORV_WINE" "$@" || status=$?
  fi
  # Wine'"'"'s desktop holds this X server: it goes with it.
  "$wineserver" -k 2>/dev/null || true
  exit $status
' wine-gui-run "$@"
