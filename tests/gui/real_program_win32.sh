#!/usr/bin/env bash
# The real zorv-gui.exe under Wine, driven from the keyboard as a user would (xdotool on the
# test's own X server, see cmake/wine-gui-run.sh --host): started with an image on its command
# line ("Open with"), Compress, "Done!", closed; started with the mode file, Decompress, "Done!",
# closed; the image comes back byte for byte and nothing else is left. A cue sheet packed into an
# archive by Compress and unpacked by Decompress, the same way. The same with each file
# chosen through Browse and the system's open-file dialog. And the About box from the window's
# real system menu (Alt+Space, its last item).
# Usage: real_program_win32.sh ZORV-GUI.EXE  (with ZORV_WINE and DISPLAY set)
set -euo pipefail
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# Raw sectors that are no mastered class (kept whole) and zero sectors (kept as a class only):
# small, as Wine ticks about 100 times a second and each tick takes 17 sectors.
# A name beyond ASCII: the arguments arrive in UTF-16 and the files are opened by their names.
image="$dir/Spiel Ä €.bin"
{ head -c $((2352 * 30)) /dev/urandom; head -c $((2352 * 10)) /dev/zero; } >"$image"
cp "$image" "$dir/original"

# Waits (bounded: the guard is for a hang only) until a window with exactly this title shows
# (only a window on the screen can take the focus).
window() {
  timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" | head -1
}

# Waits (bounded) until no window has this title any more.
gone() {
  for ((i = 0; i < 1000; ++i)); do
    xdotool search --name "^$1\$" >/dev/null || return 0
  done
  echo "\"$1\" stays open" >&2
  return 1
}

# Answers the job's "Done!" box, closes the main window MAIN with Escape and waits for PID.
end_job() {
  local box
  box=$(window Done)
  [[ -n $box ]] || { echo "no \"Done!\" box" >&2; return 1; }
  xdotool windowfocus --sync "$box" key Return
  gone Done
  xdotool windowfocus --sync "$1" key Escape
  wait "$2"
}

# Runs the program on FILE, presses the job button (Tab from the path to the first enabled job
# button, Space), answers "Done!" and closes the window with Escape.
run_job() {
  "$ZORV_WINE" "$program" "Z:$1" &
  local pid=$! main
  main=$(window "ZORV Compression")
  [[ -n $main ]] || { echo "no main window" >&2; return 1; }
  xdotool windowfocus --sync "$main" key Tab space
  end_job "$main" "$pid"
}

# Runs the program without a file, chooses FILE through Browse (Tab from the empty path: the job
# buttons are disabled) and the system's "Open" dialog, presses the job button (Shift+Tab from
# Browse, which has the focus back), answers "Done!" and closes the window.
browse_job() {
  "$ZORV_WINE" "$program" &
  local pid=$! main open
  main=$(window "ZORV Compression")
  [[ -n $main ]] || { echo "no main window" >&2; return 1; }
  xdotool windowfocus --sync "$main" key Tab space
  open=$(window Open)
  [[ -n $open ]] || { echo "Browse showed no \"Open\" dialog" >&2; return 1; }
  # The name field may hold a stray character already; the dialog wants backslashes.
  local path="Z:$1"
  xdotool windowfocus --sync "$open" key ctrl+a
  xdotool type "${path//\//\\}"
  xdotool key Return
  gone Open
  xdotool windowfocus --sync "$main" key shift+Tab space
  end_job "$main" "$pid"
}

# Opens the About box from the system menu's last item, closes it with Enter, then the window.
about_box() {
  "$ZORV_WINE" "$program" &
  local pid=$! main about
  main=$(window "ZORV Compression")
  [[ -n $main ]] || { echo "no main window" >&2; return 1; }
  xdotool windowfocus --sync "$main" key alt+space
  xdotool key Up Return
  about=$(window "About ZORV")
  [[ -n $about ]] || { echo "no About box from the system menu" >&2; return 1; }
  xdotool windowfocus --sync "$about" key Return
  gone "About ZORV"
  xdotool windowfocus --sync "$main" key Escape
  wait "$pid"
}

run_job "$image"
[[ -s $image.data && -s $image.mode ]] || { echo "Compress wrote no pair" >&2; exit 1; }
rm "$image"
run_job "$image.mode"
cmp "$dir/original" "$image"
left=$(cd "$dir" && LC_ALL=C ls | tr '\n' '|')
[[ $left == "Spiel Ä €.bin|Spiel Ä €.bin.data|Spiel Ä €.bin.mode|original|" ]] ||
  { echo "left behind: $left" >&2; exit 1; }
echo "Compress and Decompress through the real window: the image came back byte for byte"

# A cue sheet: Compress packs the disc it describes into disc.zorv; Decompress of the archive
# gives the sheet and its image back.
mkdir "$dir/disc"
cp "$dir/original" "$dir/disc/disc.bin"
printf 'FILE "disc.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:30\r\n' >"$dir/disc/disc.cue"
cp "$dir/disc/disc.cue" "$dir/cue"
run_job "$dir/disc/disc.cue"
[[ -s $dir/disc/disc.zorv ]] || { echo "Compress of a cue sheet wrote no archive" >&2; exit 1; }
rm "$dir/disc/disc.bin" "$dir/disc/disc.cue"
run_job "$dir/disc/disc.zorv"
cmp "$dir/original" "$dir/disc/disc.bin"
cmp "$dir/cue" "$dir/disc/disc.cue"
left=$(cd "$dir/disc" && LC_ALL=C ls | tr '\n' '|')
[[ $left == "disc.bin|disc.cue|disc.zorv|" ]] || { echo "left behind: $left" >&2; exit 1; }
echo "A cue sheet packed by Compress and unpacked by Decompress: both files came back byte for byte"

# Typed into the open-file dialog: an ASCII name, as the keyboard has every character of it.
browsed="$dir/browsed.bin"
cp "$dir/original" "$browsed"
browse_job "$browsed"
[[ -s $browsed.data && -s $browsed.mode ]] || { echo "Compress after Browse wrote no pair" >&2; exit 1; }
rm "$browsed"
browse_job "$browsed.mode"
cmp "$dir/original" "$browsed"
echo "Browse, Compress, Done!, Browse, Decompress: the image came back byte for byte"
about_box
echo "The system menu's last item opened the About box"
