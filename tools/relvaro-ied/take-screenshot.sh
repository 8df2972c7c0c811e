#!/usr/bin/env bash
# Re-takes docs/screenshots/relvaro-demo.png: the real window on a virtual display (Xvfb),
# connected to the demo IED, with a measured value selected.
#
#   tools/relvaro-ied/take-screenshot.sh [build-dir]     (default: build)
#
# Needs Xvfb, xdotool, imagemagick and root (or user namespaces): everything runs in a network
# namespace of its own that has nothing but loopback, so no click can reach another host.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
out=docs/screenshots/relvaro-demo.png

if [ "${RELVARO_SCREENSHOT_INSIDE:-}" != 1 ]; then
  for tool in Xvfb xdotool import unshare; do
    command -v "$tool" >/dev/null || { echo "take-screenshot: $tool is missing" >&2; exit 1; }
  done
  [ -x "$build/app/relvaro" ] && [ -x "$build/tools/relvaro-ied/relvaro-ied" ] ||
    { echo "take-screenshot: build relvaro and relvaro-ied in $build/ first" >&2; exit 1; }
  flags=(--net)
  [ "$(id -u)" -eq 0 ] || flags=(--net --map-root-user)
  exec env RELVARO_SCREENSHOT_INSIDE=1 unshare "${flags[@]}" "$0" "$build"
fi

ip link set lo up 2>/dev/null || true
export LC_ALL=C.UTF-8
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

Xvfb :77 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:77
"$build/tools/relvaro-ied/relvaro-ied" --port 10102 >/dev/null &
pids+=($!)
sleep 2
"$build/app/relvaro" &
pids+=($!)

window=""
for _ in $(seq 1 50); do
  window=$(xdotool search --name '^Relvaro\[' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "take-screenshot: the window did not appear" >&2; exit 1; }
sleep 1

# Clicks at window coordinates, then lets the window answer.
at() { xdotool mousemove --window "$window" "$1" "$2" click --repeat "${3:-1}" --delay 80 1; sleep 0.8; }

at 615 21 3                                # the address box
xdotool key ctrl+a
xdotool type --delay 20 "127.0.0.1:10102"
at 853 20                                  # Connect
at 14 47                                   # LogicalDevices
at 34 89                                   # E1Q1MEAS
at 90 131 2                                # double click MMXU1
at 429 47                                  # MMXU1 in the data tree
at 449 159                                 # A
at 469 243                                 # phsA[MX]
at 489 285                                 # cVal[MX]
at 509 299                                 # mag[MX]
at 545 313                                 # f[MX]: its value goes to the status line
at 34 61                                   # E1Q1CTRL
xdotool mousemove 1270 790
sleep 0.5
import -window "$window" "$out"
echo "take-screenshot: wrote $out"
