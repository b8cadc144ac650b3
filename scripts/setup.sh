#!/usr/bin/env bash
# Installs what ZORV needs to build, test and run on Debian 12. Quiet and quick when
# everything is present already; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgcrypt20-dev libexpat1-dev libzstd-dev libflac-dev liblzma-dev
  qt6-base-dev libgl-dev
  xvfb xauth xdotool libxcb1-dev fonts-liberation time python3 python3-zstandard flac
  clang libclang-rt-14-dev
  dpkg-dev help2man txt2man imagemagick desktop-file-utils
  fuse3 libfuse3-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev wine64 fonts-wine
)

# `setup.sh bench` adds what bench/compare.sh runs beside zorv.
if [[ ${1:-} == bench ]]; then
  packages+=(genisoimage mame-tools wesnoth-1.16-music sox libsox-fmt-base)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Windows builds' libraries, from Debian's own source packages.
"$(dirname "$0")/fetch-deb-sources.sh"
