#!/usr/bin/env bash
# Installs the Debian packages that building and testing Relvaro needs, where missing.
# As root it installs them non-interactively; otherwise it prints the apt-get line to run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins        # the browser (Widgets, Test) and Qt's VNC platform
  qt6-charts-dev libqt6opengl6-dev    # the workbench's plots (Qt Charts needs Qt OpenGL's CMake files)
  libasio-dev                         # the stack's network layer
  libpugixml-dev                      # SCL files
  libsqlite3-dev                      # the served logs' journals
  libcli11-dev nlohmann-json3-dev     # the command line and its JSON output
  libgtest-dev libgmock-dev           # tests
  libbenchmark-dev                    # benchmarks
  clang libclang-rt-14-dev            # fuzzers and sanitizer runtimes
  fonts-wqy-microhei                  # renders the Chinese texts
  xvfb xauth                          # a display for the browser where none is present
  locales                             # the test locales below
  python3 clang-format git            # the layering and formatting checks among the tests
)
[ "$#" -gt 0 ] && packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Test locales: Chinese in a code set that is not UTF-8 (also Wine's code page 936), and a
# decimal comma. Each as "input charmap".
test_locales=("zh_CN GBK" "de_DE UTF-8")
locales_missing=()
for l in "${test_locales[@]}"; do
  set -- $l
  locale -a 2>/dev/null | grep -qix "$1\.$(echo "$2" | tr -d -)" || locales_missing+=("$l")
done

[ "${#missing[@]}" -eq 0 ] && [ "${#locales_missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "${#missing[@]}" -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  for l in "${locales_missing[@]}"; do
    set -- $l
    localedef -i "$1" -f "$2" "$1.$2"
  done
else
  echo "Missing Debian packages or test locales. Run:" >&2
  [ "${#missing[@]}" -eq 0 ] || echo "  sudo apt-get install -y ${missing[*]}" >&2
  for l in "${locales_missing[@]}"; do
    set -- $l
    echo "  sudo localedef -i $1 -f $2 $1.$2" >&2
  done
  exit 1
fi
