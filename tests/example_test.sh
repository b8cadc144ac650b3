#!/usr/bin/env bash
# examples/list_members.c built as a user of the installed library builds it: `cmake --install`
# into a staging prefix, then `cc list_members.c $(pkg-config --cflags --libs zorv)` with that
# prefix's zorv.pc, and run on an archive the built zorv packs here: a cue sheet, a data track
# and an audio track. It must list the three members and print a sector's bytes as hex; built
# through the installed CMake package (zorv::zorv), the same.
# Usage: example_test.sh BUILD_DIR SOURCE_DIR ZORV
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
zorv=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for component in library development; do
  cmake --install "$build" --prefix "$work/stage" --component "$component" >/dev/null
done
export PKG_CONFIG_PATH=$(dirname "$(find "$work/stage" -name zorv.pc)")
cc -std=c99 -Wall -Wextra -Werror "$source/examples/list_members.c" \
  $(pkg-config --cflags --libs zorv) -o "$work/list_members"
# The installed library, not the build tree's.
libdir=$(pkg-config --variable=libdir zorv)
export LD_LIBRARY_PATH=$libdir

cd "$work"
python3 - <<'PY'
import random
rng = random.Random(7)
open("data.bin", "wb").write(bytes(rng.randrange(256) for _ in range(2352 * 30)))
audio = bytearray()
for i in range(2352 * 20 // 2):
    audio += ((i * 37) % 4000 - 2000).to_bytes(2, "little", signed=True)
open("audio.bin", "wb").write(audio)
open("disc.cue", "w").write('FILE "data.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                            'FILE "audio.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n')
PY
"$zorv" pack disc.cue >/dev/null
./list_members disc.zorv audio.bin 7 >out.txt
cat out.txt
python3 - <<'PY'
import hashlib
out = open("out.txt").read().splitlines()
assert out[0].startswith("libzorv "), out[0]
members = [line.split()[-1] for line in out[1:4]]
assert members == ["disc.cue", "data.bin", "audio.bin"], members
for line, name in zip(out[1:4], members):
    sha1 = hashlib.sha1(open(name, "rb").read()).hexdigest()
    assert sha1 in line, (line, sha1)
assert out[4] == "audio.bin, sector 7 (2352 bytes):", out[4]
sector = open("audio.bin", "rb").read()[7 * 2352:8 * 2352]
dump = [f"{i:04x} " + "".join(f" {b:02x}" for b in sector[i:i + 16]) for i in range(0, 2352, 16)]
assert out[5:] == dump, "the sector's hex differs"
PY
# The same program through the CMake package: find_package(zorv), target zorv::zorv.
mkdir cmake-user
cat >cmake-user/CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(list_members C)
find_package(zorv 1 REQUIRED)
add_executable(list_members $source/examples/list_members.c)
target_link_libraries(list_members PRIVATE zorv::zorv)
CMAKE
cmake -S cmake-user -B cmake-user/build -DCMAKE_PREFIX_PATH="$work/stage" >cmake-user/log 2>&1 &&
  cmake --build cmake-user/build >>cmake-user/log 2>&1 || { cat cmake-user/log; exit 1; }
cmake-user/build/list_members disc.zorv audio.bin 7 | cmp - out.txt

# A member that is not there: a message, and failure.
if ./list_members disc.zorv none.bin 0 2>err.txt; then
  echo "FAIL: a missing member was not refused"
  exit 1
fi
grep -q 'none.bin' err.txt
echo "the example builds against the installed library and reads the archive"
