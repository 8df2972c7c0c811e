#!/usr/bin/env bash
# Installs the Debian packages that building and testing Relvaro needs, where missing.
# As root it installs them non-interactively; otherwise it prints the apt-get line to run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins        # the browser (Widgets, Test) and Qt's VNC platform
  libasio-dev                         # the stack's network layer
  libgtest-dev libgmock-dev           # tests
  libbenchmark-dev                    # benchmarks
  clang libclang-rt-14-dev            # fuzzers and sanitizer runtimes
  fonts-wqy-microhei                  # renders the Chinese texts
  xvfb xauth                          # a display for the browser where none is present
  locales                             # zh_CN.GBK below
)
[ "$#" -gt 0 ] && packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# The text tests run the browser in a Chinese locale whose code set is not UTF-8.
locale_missing=
locale -a 2>/dev/null | grep -qix 'zh_CN\.gbk' || locale_missing=1

[ "${#missing[@]}" -eq 0 ] && [ -z "$locale_missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "${#missing[@]}" -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  [ -z "$locale_missing" ] || localedef -i zh_CN -f GBK zh_CN.GBK
else
  echo "Missing Debian packages or the zh_CN.GBK locale. Run:" >&2
  [ "${#missing[@]}" -eq 0 ] || echo "  sudo apt-get install -y ${missing[*]}" >&2
  [ -z "$locale_missing" ] || echo "  sudo localedef -i zh_CN -f GBK zh_CN.GBK" >&2
  exit 1
fi
