#!/usr/bin/env bash
# The README's picture of the window on Windows: the win64 build's zorv-gui.exe under Wine, on
# the tests' own X server (cmake/wine-gui-run.sh), with an image chosen as by "Open with",
# grabbed with ImageMagick's import. Build the win64 preset first.
# Usage: scripts/screenshot-windows.sh [OUTPUT.png]  (default docs/main-window-windows.png)
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(realpath -m "${1:-docs/main-window-windows.png}")
if [[ ${ZORV_SCREENSHOT_DRIVER:-} != 1 ]]; then
  exec env ZORV_SCREENSHOT_DRIVER=1 cmake/wine-gui-run.sh "$PWD/build/win64/wine-gui" \
    /usr/lib/wine/wine64 --host "$0" "$output"
fi
"$ZORV_WINE" build/win64/bin/zorv-gui.exe 'D:\Discs\Game (Disc 1).bin' &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^ZORV Compression$' | head -1)
xdotool windowfocus --sync "$window"
import -window "$window" "$output"
xdotool windowfocus --sync "$window" key Escape
wait "$pid"
