#!/usr/bin/env bash
# Fetches Debian's own source packages of the libraries the builds link statically (the codecs
# for every build, built the same way everywhere; expat and zlib for Windows, which Debian's cross
# toolchain lacks) and unpacks them, Debian's patches applied, into DIR/src/PACKAGE, the version
# fetched in DIR/src/PACKAGE.version.
# Quiet and quick when they are there already. apt works from a sources list of its own under
# DIR (the machine's Debian sources, as deb-src, with their Signed-By: apt checks the
# signatures); the system's apt configuration is not changed, and root is not needed.
# Usage: fetch-deb-sources.sh [DIR]   (default: build/deb-src in the source tree)
set -euo pipefail
packages=(libzstd flac xz-utils expat zlib)
dir=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/deb-src}

have_all() {
  for p in "${packages[@]}"; do
    [[ -f $dir/src/$p.version ]] || return 1
  done
}
have_all && exit 0

me=$(basename "$0")
fail() {
  echo "$me: $*" >&2
  exit 1
}
advice="Check that the Debian mirror in the machine's sources list is reachable, then run scripts/setup.sh again."

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# Several presets' configures may arrive here at once.
exec 9>"$dir/lock"
flock 9
have_all && exit 0

sources=$dir/sources.list.d
rm -rf "$sources"
mkdir -p "$sources" "$dir/state/lists/partial" "$dir/cache/archives/partial" "$dir/pool" "$dir/src"
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources/debian-src.sources"
elif [[ -f /etc/apt/sources.list ]]; then
  sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$sources/debian-src.list"
else
  fail "found no Debian sources list (/etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list) to fetch the builds' libraries (${packages[*]}) from."
fi

apt_opts=(-o "Dir::State=$dir/state" -o "Dir::Cache=$dir/cache"
  -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$sources")
# As root apt downloads as the _apt user, who may not write here.
[[ $(id -u) -ne 0 ]] || apt_opts+=(-o APT::Sandbox::User=root)

log=$dir/apt.log
echo "Fetching Debian's source packages of the libraries: ${packages[*]}"
apt-get "${apt_opts[@]}" -q --error-on=any update >"$log" 2>&1 ||
  fail "apt-get update of Debian's source lists failed (log: $log):
$(grep -E '^(E|W):' "$log")
$advice"

# Newest first, in Debian's version order.
versions_of() {
  local v sorted=()
  while read -r v; do
    local i=0
    while ((i < ${#sorted[@]})) && dpkg --compare-versions "${sorted[i]}" gt "$v"; do
      i=$((i + 1))
    done
    sorted=("${sorted[@]:0:i}" "$v" "${sorted[@]:i}")
  done < <(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null |
    awk -v p="$1" '/^Package: /{pkg = $2} /^Version: / && pkg == p {print $2}' | sort -u)
  printf '%s\n' "${sorted[@]}"
}

for p in "${packages[@]}"; do
  [[ ! -f $dir/src/$p.version ]] || continue
  mapfile -t versions < <(versions_of "$p")
  [[ -n ${versions[0]:-} ]] ||
    fail "the machine's Debian sources have no source package '$p', which the build needs. $advice"
  fetched=
  for v in "${versions[@]}"; do
    if (cd "$dir/pool" && apt-get "${apt_opts[@]}" -q source --download-only "$p=$v") >"$log" 2>&1; then
      fetched=$v
      break
    fi
    # A mirror may list a version whose files it lacks (a security update not mirrored yet).
    echo "warning: could not fetch Debian's source package $p $v:" >&2
    grep -E '^E:' "$log" | head -3 >&2 || true
  done
  [[ -n $fetched ]] ||
    fail "could not fetch Debian's source package '$p' (tried ${versions[*]}; log: $log). The build needs it. $advice"
  [[ $fetched == "${versions[0]}" ]] ||
    echo "warning: using $p $fetched instead of ${versions[0]}, the newest one listed" >&2
  rm -rf "$dir/src/$p" "$dir/src/$p.tmp"
  dpkg-source --no-copy -x "$dir/pool/${p}_${fetched#*:}.dsc" "$dir/src/$p.tmp" >"$log" 2>&1 ||
    fail "could not unpack Debian's source package $p $fetched (log: $log)."
  mv "$dir/src/$p.tmp" "$dir/src/$p"
  echo "$fetched" >"$dir/src/$p.version"
  echo "  $p $fetched"
done
