# Sourced by the Windows scripts: a Wine of its own for Windows programs, quiet and headless.
#
# wine_start [LOCALE]  a fresh prefix in a temporary folder (removed on exit with its
#                      wineserver), created without a display so that the first start cannot
#                      wait for one. Wine takes the ANSI code page from the Unix locale:
#                      zh_CN.GBK (the default; scripts/setup-deps.sh makes it) gives 936.
# wine_runtime_path    the MinGW runtime DLLs on the Windows programs' PATH
# wine_path_add DIR..  more folders on that PATH

wine_start() {
  export WINEDEBUG=-all LC_ALL=${1:-zh_CN.GBK}
  # No .NET or HTML engine: nothing here needs them, and their installers would want a display.
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  WINEPREFIX=$(mktemp -d /tmp/relvaro-wine.XXXXXX)
  export WINEPREFIX
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  (unset DISPLAY WAYLAND_DISPLAY; wineboot -i >/dev/null 2>&1)
  # Wine hands QT_* variables to Windows programs only when they are spelt WINEQT_*.
  export WINEQT_QPA_PLATFORM=offscreen
}

wine_path_add() {
  local dir
  for dir in "$@"; do
    WINEPATH="${WINEPATH:+$WINEPATH;}$(winepath -w "$dir" 2>/dev/null)"
  done
  export WINEPATH
}

wine_runtime_path() {
  local dll
  for dll in libstdc++-6.dll libwinpthread-1.dll; do
    wine_path_add "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)")"
  done
}
