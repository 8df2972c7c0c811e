#!/usr/bin/env bash
# Builds relvaro-<version>-win64.zip on Debian: relvaro.exe, relvaro-ied.exe and the DLLs and
# plugin they need, for Windows users to unzip and run (no installer, no admin rights).
#
#   scripts/build-windows.sh           Qt for Windows (once), then Relvaro, then the zip
#   scripts/build-windows.sh --qt-only Qt for Windows only
#
# Qt has no Windows package in Debian: its base module (Core, Gui, Widgets, Test and the Windows
# platform plugin) is built from Debian's own source package with MinGW-w64, once, into
# $RELVARO_QT_CACHE (default ~/.cache/relvaro-qt-win64; about 40 minutes on one core), with the
# patches in packaging/windows/qt-patches/. Qt Charts (the workbench's plots; its widgets only,
# no QML) follows into the same prefix, from Debian's qt6-charts source of the same Qt version,
# with the patches in packaging/windows/qt-patches/qtcharts/ if there are any. Where the mirror
# lacks that source, RELVARO_QT_CHARTS_SOURCE may name Qt's own qtcharts source of that version
# (a folder or a tarball). Relvaro is built in build-win64/, the zip written to the top of the
# checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

"$top/scripts/setup-deps.sh" g++-mingw-w64-x86-64-posix dpkg-dev zip qt6-charts-dev

cache=${RELVARO_QT_CACHE:-$HOME/.cache/relvaro-qt-win64}
qt_prefix=$cache/install
jobs=${RELVARO_QT_JOBS:-1}
toolchain=$top/cmake/mingw-w64-x86_64.cmake
# Qt's build reads the toolchain file it was first configured with on every run: a copy in
# the cache, which outlives the checkout. A build begun with a file that has gone since (a
# removed checkout) is pointed at that copy, so that it resumes instead of starting over.
qt_toolchain=$cache/mingw-w64-x86_64.cmake
use_cached_toolchain() {
  [ -f "$qt_toolchain" ] || { mkdir -p "$cache"; cp "$toolchain" "$qt_toolchain"; }
  [ -f "$cache/build/CMakeCache.txt" ] || return 0
  local recorded
  recorded=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$cache/build/CMakeCache.txt")
  if [ "$recorded" != "$qt_toolchain" ] && [ ! -f "$recorded" ]; then
    sed -i "s|$recorded|$qt_toolchain|g" "$cache/build/CMakeCache.txt" "$cache"/build/CMakeFiles/*/CMakeSystem.cmake
  fi
}

. "$top/scripts/debian-source.sh"

say() { printf '%s\n' "$*"; }

# Debian's source of the Qt that the build machine has, with Debian's patches and ours.
fetch_qt_source() {
  local version
  version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
  if [ ! -f "$cache/src/.relvaro-patched" ]; then
    rm -rf "$cache/src"
    debian_source qt6-base "$version" "$cache"
    touch "$cache/src/.relvaro-patched"
  fi
  # Each patch once; one added since an earlier build is applied to its source.
  local patch
  for patch in "$top"/packaging/windows/qt-patches/*.patch; do
    patch -d "$cache/src" -p1 -R --dry-run -s -f <"$patch" >/dev/null 2>&1 ||
      patch -d "$cache/src" -p1 --forward <"$patch"
  done
}

# What a finished Qt was built with: a new patch makes the next run build again (the
# changed parts only).
qt_patches() { (cd "$top/packaging/windows/qt-patches" && ls *.patch); }

# Niced as the machine's other long builds are, once: at 19 beside builds at 10 it got 7 % of
# a core.
build_niced() {
  local niced=()
  [ "$(nice)" -ge 10 ] || niced=(nice -n "$((10 - $(nice)))")
  "${niced[@]}" cmake --build "$1" -j "$jobs"
}

build_qt() {
  [ "$(cat "$qt_prefix/.relvaro-complete" 2>/dev/null)" = "$(qt_patches)" ] && return 0
  fetch_qt_source
  say "Building Qt for Windows in $cache (once; about 40 minutes on one core)."
  use_cached_toolchain
  cmake -S "$cache/src" -B "$cache/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_system_md4c=OFF
  build_niced "$cache/build"
  cmake --install "$cache/build"
  qt_patches >"$qt_prefix/.relvaro-complete"
}

# --- Qt Charts, into the same prefix -----------------------------------------------------------
charts=$cache/charts
charts_patches_dir=$top/packaging/windows/qt-patches/qtcharts
charts_patches() {
  [ -d "$charts_patches_dir" ] || return 0
  (shopt -s nullglob && cd "$charts_patches_dir" && for p in *.patch; do echo "$p"; done)
}
qt_version() { sed -n 's/^set(QT_REPO_MODULE_VERSION "\(.*\)")$/\1/p' "$1/.cmake.conf"; }

# The source of the Qt Charts that belongs to the Qt base above; fails where there is none.
fetch_charts_source() {
  local want patch
  want=$(qt_version "$cache/src")
  if [ ! -f "$charts/src/.relvaro-patched" ]; then
    rm -rf "$charts/src"
    if [ -n "${RELVARO_QT_CHARTS_SOURCE:-}" ]; then
      mkdir -p "$charts/src"
      if [ -d "$RELVARO_QT_CHARTS_SOURCE" ]; then
        cp -a "$RELVARO_QT_CHARTS_SOURCE/." "$charts/src/"
      else
        tar -xf "$RELVARO_QT_CHARTS_SOURCE" -C "$charts/src" --strip-components=1
      fi
    else
      debian_source qt6-charts "$(dpkg-query -W -f='${source:Version}' qt6-charts-dev)" "$charts" || {
        rm -rf "$charts/src"
        return 1
      }
    fi
    if [ "$(qt_version "$charts/src")" != "$want" ]; then
      say "Qt Charts source is $(qt_version "$charts/src"), Qt base $want: they must be the same." >&2
      rm -rf "$charts/src"
      return 1
    fi
    touch "$charts/src/.relvaro-patched"
  fi
  for patch in "$charts_patches_dir"/*.patch; do
    [ -f "$patch" ] || continue
    patch -d "$charts/src" -p1 -R --dry-run -s -f <"$patch" >/dev/null 2>&1 ||
      patch -d "$charts/src" -p1 --forward <"$patch" || return 1
  done
}

build_qt_charts() {
  local marker=$qt_prefix/.relvaro-charts-complete
  [ -f "$qt_prefix/bin/Qt6Charts.dll" ] && [ "$(cat "$marker" 2>/dev/null)" = "$(charts_patches)" ] && return 0
  if ! fetch_charts_source; then
    # Relvaro without plots still builds; with them its configuring stops at Qt6Charts.
    say "Qt Charts for Windows skipped: no source of Qt Charts $(qt_version "$cache/src") (Debian's" \
      "qt6-charts, or RELVARO_QT_CHARTS_SOURCE naming Qt's qtcharts-everywhere-src tarball)." >&2
    return 0
  fi
  say "Building Qt Charts for Windows in $charts (once)."
  # The toolchain file of the installed Qt: the MinGW one above, and the Qt base of the prefix
  # with its host tools. QML and Designer are left out even where the build machine has them.
  cmake -S "$charts/src" -B "$charts/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Qml=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Quick=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6QuickTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Designer=ON
  build_niced "$charts/build"
  cmake --install "$charts/build"
  charts_patches >"$marker"
}

build_qt
build_qt_charts
[ "${1:-}" = "--qt-only" ] && exit 0

# --- Relvaro for Windows ---------------------------------------------------------------------
# The folder and options of scripts/test-windows.sh --gui, so that each reuses the other's build.
build=$top/build-win64
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$qt_prefix" -DRELVARO_WINDOWS_PREFIX_PATH="$qt_prefix" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" \
  -DRELVARO_BUILD_GUI=ON -DRELVARO_BUILD_BENCH=OFF -DRELVARO_PUGIXML_SOURCE_DIR="$(pugixml_source_dir)"
programs=(relvaro relvaro-ied)
grep -q '^relvaro-cli:' <(cmake --build "$build" --target help 2>/dev/null) && programs+=(relvaro-cli)
cmake --build "$build" -j2 --target "${programs[@]}"

# --- the zip ------------------------------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=relvaro-$version-win64
stage=$build/zip/$name
rm -rf "$build/zip" && mkdir -p "$stage/platforms" "$stage/styles"
for program in "${programs[@]}"; do
  cp "$(find "$build" -name "$program.exe" -not -path "$build/zip/*" | head -n1)" "$stage/"
done
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
[ -f "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" ] && cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
rmdir "$stage/styles" 2>/dev/null || true

# The DLLs every program and plugin loads that Windows does not bring: Qt's and the MinGW
# runtime's, followed until nothing new is needed.
dll_dirs=("$qt_prefix/bin")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  dll_dirs+=("$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")")
done
shopt -s nullglob
queue=("$stage"/*.exe "$stage"/*/*.dll)
while [ "${#queue[@]}" -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [ -e "$stage/$dll" ] && continue
    for dir in "${dll_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then
        cp "$dir/$dll" "$stage/"
        queue+=("$stage/$dll")
        break
      fi
    done
  done
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
# Texts as Notepad reads them everywhere: UTF-8 with its byte order mark, CR LF line ends.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' "$top/packaging/windows/README.txt"; } >"$stage/README.txt"
sed 's/$/\r/' "$top/LICENSE" >"$stage/LICENSE.txt"

rm -f "$top/$name.zip"
(cd "$build/zip" && zip -q -r -9 "$top/$name.zip" "$name")
say "Wrote $name.zip ($(du -k "$top/$name.zip" | cut -f1) KiB): unzip it on Windows and double-click relvaro.exe."
