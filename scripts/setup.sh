#!/usr/bin/env bash
# Installs what ZORV needs to build, test and run on Debian 12. Quiet and quick when
# everything is present already; needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libgcrypt20-dev libexpat1-dev zlib1g-dev
  qt6-base-dev libgl-dev
  xvfb xauth xdotool libxcb1-dev fonts-liberation time python3 python3-zstandard flac
  clang libclang-rt-14-dev
  dpkg-dev help2man txt2man imagemagick desktop-file-utils abigail-tools
  fuse3 libfuse3-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 fonts-wine
  qemu-user
)

# The 32-bit Windows programs' tests run under Debian's 32-bit Wine, where the kernel runs 32-bit
# x86 programs (a kernel may be built or booted without): a program of 93 bytes that only exits
# says whether it does.
runs_32bit_programs() {
  local probe=$1/zorv-runs-32bit
  mkdir -p "$1"
  # ELF header, one loadable segment at 0x08048000, then: mov eax, 1; xor ebx, ebx; int 0x80.
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$probe"
  chmod +x "$probe"
  local status=0
  "$probe" 2>/dev/null || status=1
  rm -f "$probe"
  return $status
}
if [[ $(uname -m) == x86_64 ]] && runs_32bit_programs "$(dirname "$0")/../build"; then
  packages+=(wine32:i386)
fi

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
  # wine32 is an i386 package.
  if [[ " ${missing[*]} " == *" wine32:i386 "* ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The libraries every build makes from Debian's own source packages (zstd, FLAC, LZMA, and expat
# and zlib for Windows).
"$(dirname "$0")/fetch-deb-sources.sh"
