#!/usr/bin/env bash
# Tries Relvaro without hardware: sets up, builds (Release, 2 jobs) in build/, starts the demo
# IED on 127.0.0.1:10102 in the background, opens the browser and stops the demo IED again when
# the browser closes.
#
#   scripts/run-demo.sh          the window on this machine's display
#   scripts/run-demo.sh --vnc    no display here: the window on a virtual display with a window
#                                manager, shared by a VNC server on 127.0.0.1 only
#                                (also: RELVARO_VNC=1)
set -euo pipefail
cd "$(dirname "$0")/.."

address=127.0.0.1
port=10102
build=build
vnc=${RELVARO_VNC:-0}
for arg in "$@"; do
  case "$arg" in
    --vnc) vnc=1 ;;
    -h|--help) sed -n '/^set /q; 2,$p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-demo.sh: unknown option $arg (try --help)" >&2; exit 2 ;;
  esac
done
[ "$vnc" = 0 ] || vnc=1

say() { printf 'run-demo: %s\n' "$*"; }

if [ "$vnc" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  say "No display: neither \$DISPLAY nor \$WAYLAND_DISPLAY is set, so the browser window has nowhere to appear."
  say "Instead, the window can be drawn on a virtual display and shared with a VNC server that"
  say "listens on 127.0.0.1 only (reach it from another computer with: ssh -L 5900:127.0.0.1:5900 <this host>)."
  if [ -t 0 ] && [ -t 1 ]; then
    read -r -p "run-demo: Start it that way? [y/N] " answer
    case "$answer" in y|Y|yes|Yes) vnc=1 ;; *) say "Not started. Run: scripts/run-demo.sh --vnc"; exit 1 ;; esac
  else
    say "Run: scripts/run-demo.sh --vnc"
    exit 1
  fi
fi

# Debian packages; as root they are installed, otherwise the apt-get line is printed.
extra=()
[ "$vnc" = 1 ] && extra=(x11vnc openbox)
scripts/setup-deps.sh "${extra[@]}"

say "Building in $build/ (Release, 2 jobs) ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target relvaro relvaro-ied
browser=$build/app/relvaro
ied=$build/tools/relvaro-ied/relvaro-ied

children=()
cleanup() {
  local pid
  for pid in "${children[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  children=()
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

logs=$(mktemp -d)
trap 'cleanup; rm -rf "$logs"' EXIT

# Waits until the command after pid succeeds, or the process pid is gone.
wait_until() {
  local pid=$1
  shift
  for _ in $(seq 1 100); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

"$ied" --host "$address" --port "$port" >"$logs/ied.log" 2>&1 &
children+=($!)
if ! wait_until "$!" grep -qs "serving on" "$logs/ied.log"; then
  cat "$logs/ied.log" >&2
  say "The demo IED did not start (is port $port in use? another run-demo.sh still running?)." >&2
  exit 1
fi
sed 's/^/  /' "$logs/ied.log"

if [ "$vnc" = 1 ]; then
  # Qt's own VNC platform (-platform vnc:size=...:port=...) takes no listen address and accepts
  # connections on every interface; an X virtual display shared by x11vnc stays on loopback.
  exec 3>"$logs/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
  children+=($!)
  exec 3>&-
  wait_until "$!" grep -qs "[0-9]" "$logs/display" || { cat "$logs/xvfb.log" >&2; say "Xvfb did not start." >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$logs/display")"
  unset WAYLAND_DISPLAY
  # Title bars and frames, so that the window and its dialogs can be moved, resized and closed.
  # The window starts once the window manager has taken the display.
  openbox --sm-disable --config-file "$PWD/scripts/run-demo-openbox.xml" \
    --startup "touch $(printf '%q' "$logs/wm-ready")" >"$logs/wm.log" 2>&1 &
  children+=($!)
  wait_until "$!" test -e "$logs/wm-ready" || { cat "$logs/wm.log" >&2; say "openbox did not start." >&2; exit 1; }
  x11vnc -display "$DISPLAY" -localhost -autoport 5900 -forever -shared -nopw -quiet \
    >"$logs/vnc.log" 2>&1 &
  children+=($!)
  wait_until "$!" grep -qs "^PORT=" "$logs/vnc.log" || { cat "$logs/vnc.log" >&2; say "x11vnc did not start." >&2; exit 1; }
  vncport=$(sed -n 's/^PORT=//p' "$logs/vnc.log" | head -n1)
  say "The window is on VNC at 127.0.0.1:$vncport (display $DISPLAY). Point a VNC viewer there,"
  say "e.g. vncviewer 127.0.0.1::$vncport ; from another computer first: ssh -L $vncport:127.0.0.1:$vncport <this host>"
fi

# The browser renders server texts in the locale's encoding: keep Chinese texts readable.
case "$(locale charmap 2>/dev/null || true)" in
  UTF-8) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac

say ""
say "The demo IED serves on $address:$port."
say "In the window, replace the address in the box with   $address:$port   and press Connect (连接)."
say "The address that is in the box at start points at a real substation network, not at the demo."
say "Closing the window stops the demo IED."
say ""
status=0
"$browser" || status=$?
say "Browser closed; stopping the demo IED."
exit "$status"
