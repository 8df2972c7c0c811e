# Sourced by the Windows scripts: Debian's own source of a package, for libraries that Debian
# ships for the build machine only.
#
# debian_source PACKAGE VERSION DIR   unpacks the source of PACKAGE=VERSION into DIR/src
#                                     (once; the .dsc and tarballs stay in DIR)
debian_source() {
  local package=$1 version=$2 dir=$3
  [ -d "$dir/src" ] && return 0
  mkdir -p "$dir"
  if ! ls "$dir/${package}"_*.dsc >/dev/null 2>&1; then
    # apt-get source needs the source lists of the same release.
    if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
      [ "$(id -u)" -eq 0 ] || { echo "apt has no source lists; as root this script adds them." >&2; exit 1; }
      local suite
      suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$suite" "$suite" >/etc/apt/sources.list.d/relvaro-deb-src.sources
      apt-get update -qq
    fi
    (cd "$dir" && apt-get source --download-only "$package=$version")
  fi
  (cd "$dir" && dpkg-source -x "${package}"_*.dsc src >/dev/null)
}

# The folder of pugixml.cpp, from the source of the pugixml the build machine has.
pugixml_source_dir() {
  local dir=${RELVARO_PUGIXML_CACHE:-$HOME/.cache/relvaro-pugixml}
  debian_source pugixml "$(dpkg-query -W -f='${source:Version}' libpugixml-dev)" "$dir" >&2
  echo "$dir/src/src"
}
