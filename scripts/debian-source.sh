# Sourced by the Windows scripts: Debian's own source of a package, for libraries that Debian
# ships for the build machine only.
#
# debian_source PACKAGE VERSION DIR   unpacks the source of PACKAGE=VERSION into DIR/src
#                                     (once; the .dsc and tarballs stay in DIR)
debian_source() {
  local package=$1 version=$2 dir=$3
  [ -d "$dir/src" ] && return 0
  mkdir -p "$dir"
  if ! debian_source_downloaded "$package" "$dir"; then
    # apt-get source needs the source lists of the same release.
    if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
      [ "$(id -u)" -eq 0 ] || { echo "apt has no source lists; as root this script adds them." >&2; exit 1; }
      local suite
      suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$suite" "$suite" >/etc/apt/sources.list.d/relvaro-deb-src.sources
      apt-get update -qq
    fi
    (cd "$dir" && apt-get source --download-only "$package=$version") || return 1
  fi
  (cd "$dir" && dpkg-source -x "${package}"_*.dsc src >/dev/null) || return 1
}

# Whether DIR has the .dsc of PACKAGE and every file it names: a download that failed half-way
# leaves the .dsc alone, and the next run fetches the rest.
debian_source_downloaded() {
  local dsc file
  dsc=$(ls "$2/$1"_*.dsc 2>/dev/null | head -n1)
  [ -n "$dsc" ] || return 1
  for file in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "$dsc"); do
    [ -f "$2/$file" ] || return 1
  done
}

# The folder of pugixml.cpp, from the source of the pugixml the build machine has.
pugixml_source_dir() {
  local dir=${RELVARO_PUGIXML_CACHE:-$HOME/.cache/relvaro-pugixml}
  debian_source pugixml "$(dpkg-query -W -f='${source:Version}' libpugixml-dev)" "$dir" >&2
  echo "$dir/src/src"
}
