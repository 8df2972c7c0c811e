#!/usr/bin/env bash
# Screenshots of the workbench's tabs under Xvfb with openbox (as run-demo.sh --vnc runs them),
# in Chinese and in English, against the demo IED served on loopback:
# docs/screenshots/workbench-{values,trend,datasets,reports,server}-{zh,en}.png.
#   tests/gui/take_workbench_screenshots.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target screenshot_workbench
mkdir -p docs/screenshots

# Another display number when :96 is taken (several people on one machine).
display=${RELVARO_SCREENSHOT_DISPLAY:-:96}
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
ready=$(mktemp -u)
DISPLAY=$display openbox --sm-disable --config-file "$PWD/scripts/run-demo-openbox.xml" --startup "touch $ready" &
wm=$!
trap 'kill "$wm" "$xvfb" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.1; done

for lang in zh en; do
  DISPLAY=$display QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$build/tests/gui/screenshot_workbench" "$lang" docs/screenshots
done
