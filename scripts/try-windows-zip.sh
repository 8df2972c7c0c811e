#!/usr/bin/env bash
# Tries relvaro-<version>-win64.zip the way a user does, under Wine on a virtual display (Xvfb):
# unzips it into a fresh Windows user folder, starts relvaro-ied.exe from there, times
# relvaro.exe's start to its shown window, connects the window to the demo IED on 127.0.0.1,
# walks the tree, opens the About box from the system menu, switches to English and writes a
# description through the write dialog. Prints the figures and writes
# docs/screenshots/relvaro-win-{tree,about,write,en}.png.
#
#   scripts/try-windows-zip.sh [zip]     (default: the newest relvaro-*-win64.zip at the top)
#
# Needs wine, fonts-wine, Xvfb, xdotool, imagemagick, unzip (scripts/setup-deps.sh installs
# them) and root (or user namespaces): everything runs in a network namespace of its own that
# has nothing but loopback, so no click can reach another host. Wine runs in code page 936, as a Chinese Windows does.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

if [ "${RELVARO_TRY_INSIDE:-}" != 1 ]; then
  zip=${1:-$(ls -t relvaro-*-win64.zip 2>/dev/null | head -n1)}
  [ -f "$zip" ] || { echo "try-windows-zip: no zip; run scripts/build-windows.sh first" >&2; exit 1; }
  # fonts-wine (Marlett, copied below) is only recommended by Wine's packages.
  "$top/scripts/setup-deps.sh" wine wine64 fonts-wine xdotool imagemagick unzip
  for tool in wine Xvfb xdotool import unzip unshare; do
    command -v "$tool" >/dev/null || { echo "try-windows-zip: $tool is missing" >&2; exit 1; }
  done
  flags=(--net)
  [ "$(id -u)" -eq 0 ] || flags=(--net --map-root-user)
  exec env RELVARO_TRY_INSIDE=1 unshare "${flags[@]}" "$0" "$(realpath "$zip")"
fi
zip=$1
ip link set lo up 2>/dev/null || true

. "$top/scripts/wine-env.sh"
wine_start
unset WINEQT_QPA_PLATFORM  # the real Windows platform plugin, on the display
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
      wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT

Xvfb :76 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:76
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X76 ] && break; sleep 0.1; done
# The prefix was made without a display, and its desktop process would keep every window off
# this one: a new one starts with the next program. Wine draws Windows' own title bars (a bare
# X server has no window manager to do it).
wineserver -k 2>/dev/null || true
wineserver -w
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
# The symbols of the caption buttons: Debian's Wine does not find its own Marlett font.
cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"

# Unzipped where a user without admin rights puts it: their own desktop.
desktop=$(echo "$WINEPREFIX"/drive_c/users/*/Desktop | cut -d' ' -f1)
mkdir -p "$desktop"
unzip -q "$zip" -d "$desktop"
folder=$(echo "$desktop"/relvaro-*-win64)
say() { printf 'try-windows-zip: %s\n' "$*"; }
say "zip $(stat -c %s "$zip") bytes ($(du -k "$zip" | cut -f1) KiB), unzipped $(du -sk "$folder" | cut -f1) KiB"

wine "$folder/relvaro-ied.exe" --port 10102 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 150); do (exec 3<>/dev/tcp/127.0.0.1/10102) 2>/dev/null && break; sleep 0.2; done

# Starts relvaro.exe; sets app, window and shown (milliseconds until the window is shown).
start_window() {
  local t0
  t0=$(date +%s%N)
  wine "$folder/relvaro.exe" >/dev/null 2>&1 &
  app=$!
  window=""
  for _ in $(seq 3000); do
    window=$(xdotool search --onlyvisible --name '^Relvaro\[' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.01
  done
  [ -n "$window" ] || { say "the window did not appear" >&2; exit 1; }
  shown=$((($(date +%s%N) - t0) / 1000000))
}
stop_window() { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; sleep 0.5; }

# Start-up: the first start in the fresh prefix, then five more; the window's own start is
# the later ones (Wine's services are up, the files in the page cache).
start_window
first=$shown
stop_window
starts=()
for _ in 1 2 3 4 5; do
  start_window
  starts+=("$shown")
  stop_window
done
sorted=$(printf '%s\n' "${starts[@]}" | sort -n)
say "start to shown window: first $first ms; then $(echo $sorted) ms (median $(sed -n 3p <<<"$sorted") ms)"

start_window
pids+=("$app")
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
say "window $(xdotool getwindowname "$window") at ${X},${Y}, ${WIDTH}x${HEIGHT}"
shot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"; }

# Clicks at window coordinates (the title bar included), then lets the window answer.
at() { xdotool mousemove --window "$window" "$1" "$2" click --repeat "${3:-1}" --delay 80 1; sleep 1; }

# Connects to the demo IED and opens E1Q1MEAS/MMXU1 in the data tree.
walk_to_mmxu1() {
  at 615 45 3                              # the address box
  xdotool key ctrl+a
  xdotool type --delay 20 "127.0.0.1:10102"
  at 853 44                                # Connect
  at 14 80                                 # LogicalDevices
  at 34 140                                # E1Q1MEAS
  at 90 200 2                              # double click MMXU1
  at 430 80                                # MMXU1 in the data tree
}
walk_to_mmxu1
at 450 240                                 # A
at 470 360                                 # phsA[MX]
at 490 420                                 # cVal[MX]
at 510 440                                 # mag[MX]
at 560 460                                 # f[MX]: its value goes to the status line
at 34 100                                  # E1Q1CTRL
xdotool mousemove "$((X + WIDTH - 10))" "$((Y + HEIGHT - 10))"
sleep 1
mkdir -p docs/screenshots
shot docs/screenshots/relvaro-win-tree.png

# The system menu (the title bar's icon); the About item is its last.
at 10 10
xdotool key Up Return
sleep 2
shot docs/screenshots/relvaro-win-about.png
xdotool key Escape
sleep 1

# In English (the language is chosen before connecting: the button is disabled while
# connected), a write: MMXU1.A.d[DC] (a description, a Unicode string) gets a new text through
# the write dialog, then is read back into the status line.
stop_window
start_window
pids+=("$app")
sleep 2
at 1233 47                                 # the language button
walk_to_mmxu1
at 450 240                                 # A
xdotool mousemove --window "$window" 493 340 click 3    # d[DC]: the context menu
sleep 1
xdotool key Down Return                    # its first item: write value
sleep 2
xdotool type --delay 20 "Feeder 1 phase currents"
sleep 1
shot docs/screenshots/relvaro-win-write.png
at 783 374                                 # OK
at 470 440                                 # W, then the item again: read back
at 493 340
xdotool mousemove "$((X + WIDTH - 10))" "$((Y + HEIGHT - 10))"
sleep 1
shot docs/screenshots/relvaro-win-en.png
say "wrote docs/screenshots/relvaro-win-tree.png, relvaro-win-about.png, relvaro-win-write.png and relvaro-win-en.png"
