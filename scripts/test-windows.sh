#!/usr/bin/env bash
# Cross-builds Relvaro for Windows with MinGW-w64 and runs its tests under Wine, headless, in
# the simplified-Chinese ANSI code page (936).
#
#   scripts/test-windows.sh        everything without Qt, in build-win64-noqt/ (what CI runs)
#   scripts/test-windows.sh --gui  everything, the window's tests included (offscreen), in
#                                  build-win64/; needs Qt for Windows from scripts/build-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

"$top/scripts/setup-deps.sh" g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev
. "$top/scripts/debian-source.sh"

gui=OFF
build=build-win64-noqt
prefix_path=()
if [ "${1:-}" = "--gui" ]; then
  qt_prefix=${RELVARO_QT_CACHE:-$HOME/.cache/relvaro-qt-win64}/install
  [ -f "$qt_prefix/.relvaro-complete" ] || { echo "No Qt for Windows in $qt_prefix: run scripts/build-windows.sh --qt-only first." >&2; exit 1; }
  gui=ON
  build=build-win64
  prefix_path=(-DCMAKE_PREFIX_PATH="$qt_prefix" -DRELVARO_WINDOWS_PREFIX_PATH="$qt_prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake")
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRELVARO_BUILD_GUI=$gui -DRELVARO_BUILD_TESTS=ON -DRELVARO_BUILD_BENCH=OFF \
  -DRELVARO_PUGIXML_SOURCE_DIR="$(pugixml_source_dir)" "${prefix_path[@]}"
cmake --build "$build" -j2

. "$top/scripts/wine-env.sh"
unset DISPLAY WAYLAND_DISPLAY
wine_start
if [ "$gui" = ON ]; then
  wine_runtime_path
  wine_path_add "$qt_prefix/bin"
fi
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600
