#!/usr/bin/env bash
# Builds the .deb from a release build with the window and checks what it holds: both programs,
# their man pages, bash completion, the desktop entry with its MIME types, the mode file's MIME
# type, the icon in every hicolor size, the copyright file (ZORV's MIT licence and those of the
# libraries linked in) and the third-party notices, and Depends naming the Qt 6 libraries but
# none of the codecs, which are linked in.
# Usage: packaging/check_deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
out=$build/package
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/zorv_"$version"_*.deb)
echo "package: $deb"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in \
  ./usr/bin/zorv ./usr/bin/zorv-gui \
  ./usr/share/man/man1/zorv.1.gz ./usr/share/man/man1/zorv-gui.1.gz \
  ./usr/share/bash-completion/completions/zorv \
  ./usr/share/applications/zorv-gui.desktop \
  ./usr/share/mime/packages/zorv.xml \
  ./usr/share/doc/zorv/copyright ./usr/share/doc/zorv/THIRD-PARTY-NOTICES.txt; do
  grep -qxF "$path" <<<"$contents" || fail "missing $path"
done
for size in 16 22 24 32 48 64 128; do
  grep -qxF "./usr/share/icons/hicolor/${size}x${size}/apps/zorv.png" <<<"$contents" ||
    fail "missing the ${size}x${size} icon"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libqt6core6 libqt6widgets6 libgcrypt20 zlib1g libc6; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends does not name $library"
done
# The codecs are linked in, built the same way as everywhere else: never the system's.
for library in libzstd1 libflac12 liblzma5; do
  ! grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends names $library, which is linked in"
done
[[ $(dpkg-deb -f "$deb" Package) == zorv ]] || fail "the package is not called zorv"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the version is not $version"

# What the files say, from the unpacked package.
root=$out/root
dpkg-deb -x "$deb" "$root"
zcat "$root/usr/share/man/man1/zorv.1.gz" | grep -q 'verify' || fail "zorv.1 does not describe verify"
zcat "$root/usr/share/man/man1/zorv.1.gz" | grep -q '^\.SH EXAMPLES' || fail "zorv.1 has no EXAMPLES"
zcat "$root/usr/share/man/man1/zorv-gui.1.gz" | grep -q '^\.TH' || fail "zorv-gui.1 is no man page"
zcat "$root/usr/share/man/man1/zorv-gui.1.gz" | grep -q 'NAME.zorv' ||
  fail "zorv-gui.1 does not describe the archive"
desktop=$root/usr/share/applications/zorv-gui.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
fi
for type in application/x-zorv-mode application/x-cd-image application/x-raw-disk-image \
  application/x-zorv application/x-cue application/x-raw-cd-image; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not list $type"
done
python3 - "$root" <<'PY' || fail "the MIME XML or an icon is wrong"
import struct, sys, xml.etree.ElementTree as ET
root = sys.argv[1]
ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
types = ET.parse(root + "/usr/share/mime/packages/zorv.xml").getroot().findall(ns + "mime-type")
assert [t.get("type") for t in types] == [
    "application/x-zorv-mode", "application/x-zorv", "application/x-raw-cd-image"], types
assert [t.find(ns + "glob").get("pattern") for t in types] == ["*.mode", "*.zorv", "*.bin"]
for size in (16, 22, 24, 32, 48, 64, 128):
    with open(f"{root}/usr/share/icons/hicolor/{size}x{size}/apps/zorv.png", "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", size
    assert struct.unpack(">II", head[16:24]) == (size, size), (size, head[16:24])
PY
# The copyright file in Debian's machine-readable format: ZORV under MIT, and a paragraph with the
# licence text for each library linked in.
python3 - "$root/usr/share/doc/zorv/copyright" <<'PY' || fail "the copyright file is wrong"
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
paragraphs = [p.strip("\n") for p in text.split("\n\n") if p.strip()]
def fields(paragraph):
    result, name = {}, None
    for line in paragraph.split("\n"):
        if line.startswith((" ", "\t")):
            assert name, "a continuation line opens the paragraph: " + line
            result[name] += "\n" + line[1:]
        else:
            name, _, value = line.partition(":")
            assert name and _, "not a field: " + line
            result[name] = value.strip()
    return result
header, *rest = [fields(p) for p in paragraphs]
assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/", header
assert header["Upstream-Name"] == "ZORV", header
files = [p for p in rest if "Files" in p]
assert files[0]["Files"] == "*" and files[0]["Copyright"] == "2026 The ZORV developers", files[0]
assert files[0]["License"] == "MIT", files[0]
standalone = {p["License"].split("\n")[0]: p["License"] for p in rest if "Files" not in p}
assert "Permission is hereby granted, free of charge" in standalone["MIT"], standalone
for name, licence in [("libzstd", "BSD-3-clause"), ("flac", "BSD-3-clause"),
                      ("xz-utils", "public-domain")]:
    matching = [p for p in files if f"build/deb-src/src/{name}/" in p["Files"]]
    assert len(matching) == 1, (name, matching)
    p = matching[0]
    assert p["Copyright"], p
    short, _, body = p["License"].partition("\n")
    assert short == licence and len(body) > 200, (name, p["License"][:300])
PY
# The notices name each library linked in, with its licence text.
notices=$root/usr/share/doc/zorv/THIRD-PARTY-NOTICES.txt
for text in 'Zstandard (libzstd), Debian.s source package libzstd ' 'For Zstandard software' \
  'libFLAC, Debian.s source package flac ' 'Neither the name of the Xiph.Org Foundation' \
  'liblzma (XZ Utils), Debian.s source package xz-utils ' 'liblzma is in the public domain' \
  'ZORV itself is under the MIT licence'; do
  grep -q "$text" "$notices" || fail "THIRD-PARTY-NOTICES.txt lacks '$text'"
done
# The completion offers the commands and, after verify, its option.
(
  set +u # as in the interactive shell that loads it
  source "$root/usr/share/bash-completion/completions/zorv"
  COMP_WORDS=(zorv ve)
  COMP_CWORD=1
  _zorv
  [[ ${COMPREPLY[*]} == verify ]] || exit 1
  COMP_WORDS=(zorv verify --no)
  COMP_CWORD=2
  _zorv
  [[ ${COMPREPLY[*]} == --no-checksum ]] || exit 1
  # mount offers archives; unpack -C folders.
  cd "$(mktemp -d)" && mkdir out && touch game.zorv game.bin
  COMP_WORDS=(zorv mount g)
  COMP_CWORD=2
  _zorv
  [[ ${COMPREPLY[*]} == game.zorv ]] || exit 1
  COMP_WORDS=(zorv unpack -C "")
  COMP_CWORD=3
  _zorv
  [[ ${COMPREPLY[*]} == out ]] || exit 1
  rm -r "$PWD"
) || fail "bash completion does not complete"
"$root/usr/bin/zorv" --version | grep -qx "zorv $version" || fail "the packaged zorv does not run"

# The library's packages: the shared library alone, and its development files.
lib_deb=$(ls "$out"/libzorv1_"$version"_*.deb 2>/dev/null || true)
dev_deb=$(ls "$out"/libzorv-dev_"$version"_*.deb 2>/dev/null || true)
if [[ -z $lib_deb || -z $dev_deb ]]; then
  fail "no libzorv1 or libzorv-dev package"
else
  lib_contents=$(dpkg-deb -c "$lib_deb" | awk '{print $6}') # links by their names
  for path in ./usr/lib/libzorv.so.1 "./usr/lib/libzorv.so.$version"; do
    grep -qxF "$path" <<<"$lib_contents" || fail "libzorv1 misses $path"
  done
  ! grep -qE '[.]h$|/bin/' <<<"$lib_contents" || fail "libzorv1 holds more than the library"
  dev_contents=$(dpkg-deb -c "$dev_deb" | awk '{print $6}')
  for path in ./usr/include/zorv.h ./usr/lib/libzorv.so ./usr/lib/pkgconfig/zorv.pc \
    ./usr/lib/cmake/zorv/zorvConfig.cmake ./usr/lib/cmake/zorv/zorvTargets.cmake; do
    grep -qxF "$path" <<<"$dev_contents" || fail "libzorv-dev misses $path"
  done
  dpkg-deb -f "$dev_deb" Depends | grep -qE "(^|, )libzorv1 \(= $version\)" ||
    fail "libzorv-dev does not depend on libzorv1 of its version"
  ! grep -qF ./usr/lib/libzorv <<<"$contents" || fail "the zorv package holds the library too"
  lib_root=$out/lib-root
  dpkg-deb -x "$lib_deb" "$lib_root"
  [[ $(objdump -p "$lib_root/usr/lib/libzorv.so.$version" | awk '$1 == "SONAME" {print $2}') == libzorv.so.1 ]] ||
    fail "the library's soname is not libzorv.so.1"
  # The C interface alone: nothing of the C++ reader or the codecs inside.
  others=$(nm -D --defined-only "$lib_root/usr/lib/libzorv.so.$version" | awk '$2 != "A" && $3 !~ /^zorv_/')
  [[ -z $others ]] || fail "the library exports more than zorv_*: $others"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package holds everything"
