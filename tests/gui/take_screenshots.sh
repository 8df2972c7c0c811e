#!/usr/bin/env bash
# Screenshots of the real window under Xvfb, in Chinese and in English, connected to a sample
# IED served on loopback: docs/screenshots/relvaro-zh.png and relvaro-en.png.
#   tests/gui/take_screenshots.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target screenshot_demo
mkdir -p docs/screenshots

display=:97
Xvfb "$display" -screen 0 1320x640x24 -nolisten tcp &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

for lang in zh en; do
  out=$(mktemp)
  DISPLAY=$display QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$build/tests/gui/screenshot_demo" "$lang" >"$out" 2>/dev/null &
  demo=$!
  for _ in $(seq 100); do grep -q READY "$out" && break; sleep 0.1; done
  sleep 0.5
  # The whole screen, cut to the main window (a bare Xvfb has no window manager, so no title
  # bar: the title is printed instead).
  crop=()
  if command -v xdotool >/dev/null; then
    wid=$(DISPLAY=$display xdotool search --name '^Relvaro\[' | head -1)
    if [ -n "$wid" ]; then
      eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$wid")"
      crop=(-crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage)
      echo "$lang title: $(DISPLAY=$display xdotool getwindowname "$wid")"
    fi
  fi
  DISPLAY=$display import -window root "${crop[@]}" "docs/screenshots/relvaro-$lang.png"
  kill "$demo"
  wait "$demo" 2>/dev/null || true
  rm -f "$out"
done
echo "docs/screenshots/relvaro-zh.png docs/screenshots/relvaro-en.png"
