#!/usr/bin/python3
"""The second reader against the program: what `zorv` writes must read, through zorv_reader.py
(written from the documents alone), as exactly the bytes that were packed or split, and as
exactly what `zorv unpack` gives; the golden archives as exactly their manifest.

    check_reader.py --zorv ZORV --golden DIR [--testdata DIR]

The real images are used when the folder is there (skipped, and said so, when it is not; in CI,
CI=true, they must be there). Exit status 0 when every check passed.
"""

import argparse
import hashlib
import importlib.util
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zorv_reader as zr  # noqa: E402

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED: %s" % what)
    return condition


def run(*args):
    result = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(args), result.returncode,
                                                result.stderr.decode(errors="replace")))
    return result.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def extract(archive_path):
    """{name: bytes} of every member, through the second reader (strict: the writer's duties
    checked too)."""
    archive = zr.Archive(archive_path, strict=True)
    return archive, {m.name: archive.read_member(m) for m in archive.members}


def unpack_with_zorv(zorv, archive_path, work):
    """{name: bytes} that `zorv unpack` writes of a copy of the archive."""
    folder = tempfile.mkdtemp(dir=work)
    copy = os.path.join(folder, os.path.basename(archive_path))
    shutil.copyfile(archive_path, copy)
    run(zorv, "unpack", "-q", copy)
    return {name: read(os.path.join(folder, name)) for name in os.listdir(folder)
            if name != os.path.basename(archive_path)}


def check_archive(zorv, archive_path, expected, work, what):
    """The archive read by the second reader gives `expected` ({name: bytes}), as zorv does."""
    try:
        archive, members = extract(archive_path)
    except zr.FormatError as error:
        check(False, "%s: the second reader refuses it: %s" % (what, error))
        return None
    check(list(members) == list(expected), "%s: members %s, not %s" %
          (what, list(members), list(expected)))
    for name, data in expected.items():
        check(members.get(name) == data, "%s: member %s differs from what was packed" %
              (what, name))
    check(unpack_with_zorv(zorv, archive_path, work) == members,
          "%s: zorv unpack and the second reader disagree" % what)
    # Random ranges read through the index, as the reader's binary search finds them.
    rng = random.Random(len(archive.blob))
    for m in archive.members:
        for _ in range(4):
            start = rng.randrange(m.size) if m.size else 0
            end = min(m.size, start + rng.randrange(1, 3 * zr.SECTOR_SIZE))
            check(archive.read_range(m, start, end) == members[m.name][start:end],
                  "%s: %s bytes %d..%d read by range" % (what, m.name, start, end))
    return archive


# --- Synthetic sectors, made by the second reader's own sector code ----------------------------

def text(count, seed):
    out = bytearray()
    line = 0
    while len(out) < count:
        out += b"ZORV format check %d, line %d: pack my box with five dozen liquor jugs.\n" % (
            seed, line)
        line += 1
    return bytes(out[:count])


def tone(sectors, hertz, amplitude=9000):
    out = bytearray()
    for i in range(sectors * zr.SECTOR_SIZE // 4):
        t = i / 44100.0
        for channel in range(2):
            value = int(amplitude * math.sin(2 * math.pi * hertz * t + channel))
            out += (value & 0xFFFF).to_bytes(2, "little")
    return bytes(out)


def sector(cls, frame, seed, subheader=b"\x00\x00\x08\x00"):
    length = zr.PAYLOAD[cls][1]
    if cls == zr.CLASS_FORM2:
        subheader = subheader[:2] + bytes((subheader[2] | 0x20,)) + subheader[3:]
    return zr.build_sector(cls, frame, text(length, seed), subheader)


def damaged_sectors(frame):
    """Sectors whose fields regeneration does not give back, one of each kind."""
    out = []
    s = bytearray(sector(zr.CLASS_MODE1, frame, 1))
    s[zr.MODE1_EDC_OFFSET] ^= 0xFF  # EDC wrong, parity that of the right EDC
    out.append(bytes(s))
    s = bytearray(sector(zr.CLASS_MODE1, frame + 1, 2))
    s[2200] ^= 0x10  # parity damaged
    out.append(bytes(s))
    s = bytearray(sector(zr.CLASS_FORM1, frame + 2, 3))
    s[zr.FORM1_EDC_OFFSET + 2] ^= 0x01  # Form 1 EDC wrong
    out.append(bytes(s))
    s = bytearray(sector(zr.CLASS_FORM2, frame + 3, 4))
    s[zr.FORM2_EDC_OFFSET:] = bytes(4)  # Form 2 without EDC
    out.append(bytes(s))
    s = bytearray(sector(zr.CLASS_MODE2, frame + 4, 5))
    s[20] ^= 0x01  # subheader copies differ: formless Mode 2
    out.append(bytes(s))
    s = bytearray(sector(zr.CLASS_MODE1, frame + 5, 6))
    s[zr.MODE1_ZERO_OFFSET] = 0x80  # intermediate bytes not zero: stored whole
    out.append(bytes(s))
    out.append(sector(zr.CLASS_MODE1, frame + 99, 7))  # address not its place: stored whole
    out.append(bytes(zr.SECTOR_SIZE))
    return out


def mode_bytes(archive, name):
    """The mode byte of every sector of a member, in order ("raw" for a sector of a raw extent):
    what zorv made of each sector."""
    m = next(m for m in archive.members if m.name == name)
    out = []
    for e in archive.member_extents(m):
        if e.kind == zr.EXTENT_RAW:
            out += ["raw"] * (e.length // zr.SECTOR_SIZE)
            continue
        records = zr.read_chunk(archive.blob, e.chunk_a, name)
        at = 0
        while at < len(records):
            byte, at = records[at], zr.parse_record(records, at)[-1]
            out.append(byte)
    return out


def synthetic_disc(folder):
    """A cue sheet with a data track, audio and a Mode 2 track starting late on the disc; and
    images of their own: one with damaged fields and a partial last sector, one crossing minute
    99. {file: bytes} of everything written, and the mode bytes zorv must give each sectors
    member: the second reader's sectors must be exactly those zorv regenerates."""
    files = {}
    data = [sector(zr.CLASS_MODE1, 150 + i, 10 + i) for i in range(12)]
    data[5] = bytes(zr.SECTOR_SIZE)
    files["data.bin"] = b"".join(data)
    files["audio.bin"] = tone(9, 440) + bytes(2 * zr.SECTOR_SIZE)
    xa_frame = 60 * 75 + 12  # 01:00:12
    files["xa.bin"] = b"".join(sector(zr.CLASS_FORM1 + i % 2, xa_frame + i, 40 + i,
                                      bytes((1, 2, 8, 0))) for i in range(10))
    files["disc.cue"] = (b'FILE "data.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n'
                         b'FILE "audio.bin" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n'
                         b'    INDEX 01 00:00:03\n'
                         b'FILE "xa.bin" BINARY\n  TRACK 03 MODE2/2352\n    INDEX 01 00:00:00\n')
    late = 4 * 75 + 10  # 00:04:10
    files["damaged.bin"] = (b"".join(sector(zr.CLASS_MODE1, late + i, 60 + i) for i in range(3)) +
                            b"".join(damaged_sectors(late + 3)) + text(777, 70))
    past = 99 * 4500 + 59 * 75 + 70  # 99:59:70 into minute 100
    cycle = (zr.CLASS_MODE1, zr.CLASS_FORM1, zr.CLASS_FORM2)
    files["minute100.bin"] = b"".join(sector(cycle[i % 3], past + i, 80 + i) for i in range(12))
    for name, content in files.items():
        write(os.path.join(folder, name), content)
    records = {
        "data.bin": [1] * 5 + [0] + [1] * 6,
        "audio.bin": ["raw"] * 11,
        "xa.bin": [3, 4] * 5,
        "damaged.bin": [1, 1, 1, 0x09, 0x11, 0x0B, 0x0C, 2, 5, 5, 0, 0x26],
        "minute100.bin": [1, 3, 4] * 4,
    }
    return files, records


# --- The checks -------------------------------------------------------------------------------

def check_reader_itself():
    check(zr.edc(b"123456789") == 0x6EC2EDC4, "EDC check value (CRC-32/CD-ROM-EDC)")
    check(zr.crc32(b"123456789") == 0xCBF43926, "CRC-32 check value")
    rng = random.Random(7)
    s = bytes(rng.randrange(256) for _ in range(zr.SECTOR_SIZE))
    check(zr.parity(s) == zr.parity_reference(s), "table parity equals the word-by-word one")
    for frame, expected in ((150, "000200"), (449999, "995974"), (450000, "a00000"),
                            (199 * 4500 + 4499, "395974"), (256 * 4500 + 76, "000101")):
        check(zr.address_bytes(frame).hex() == expected, "address of frame %d" % frame)


def check_golden(zorv, golden, work):
    manifest = {}
    for line in read(os.path.join(golden, "MANIFEST.txt")).decode().splitlines():
        if line and not line.startswith("#"):
            archive, sha1, size, name = line.split()
            manifest.setdefault(archive, []).append((name, sha1, int(size)))
    for archive_name, expected in manifest.items():
        what = "golden %s" % archive_name
        path = os.path.join(golden, archive_name)
        try:
            _, members = extract(path)
        except zr.FormatError as error:
            check(False, "%s: the second reader refuses it: %s" % (what, error))
            continue
        check(list(members) == [name for name, _, _ in expected],
              "%s: members in the manifest's order" % what)
        for name, sha1, size in expected:
            data = members.get(name, b"")
            check(len(data) == size and hashlib.sha1(data).hexdigest() == sha1,
                  "%s: %s as the manifest lists it" % (what, name))
        check(unpack_with_zorv(zorv, path, work) == members,
              "%s: zorv unpack and the second reader disagree" % what)
        print("ok: %s (%d members)" % (what, len(expected)))


def check_synthetic(zorv, work):
    folder = tempfile.mkdtemp(dir=work)
    files, records = synthetic_disc(folder)
    disc = {n: files[n] for n in ("disc.cue", "data.bin", "audio.bin", "xa.bin")}
    for options in ((), ("--best",)):
        label = " ".join(options) or "default"
        for source, expected in (("disc.cue", disc), ("damaged.bin", None),
                                 ("minute100.bin", None)):
            expected = expected or {source: files[source]}
            run(zorv, "pack", "-q", "--force", *options, os.path.join(folder, source))
            archive = os.path.join(folder, source.rsplit(".", 1)[0] + ".zorv")
            archive = check_archive(zorv, archive, expected, work,
                                    "%s packed (%s)" % (source, label))
            for name in expected if archive else ():
                if name in records:
                    got = mode_bytes(archive, name)
                    check(got == records[name], "%s (%s): records %s, not %s" %
                          (name, label, got, records[name]))
        print("ok: synthetic disc and images packed (%s)" % label)
    # Pairs, with and without trailing zeros cut, and an archive packed from a pair.
    for name in ("data.bin", "damaged.bin", "minute100.bin", "audio.bin"):
        check_pair(zorv, os.path.join(folder, name), files[name], work)
    print("ok: synthetic pairs")


def check_pair(zorv, image_path, image, work):
    for options in ((), ("--remove-zeros",)):
        run(zorv, "compress", "-q", "--force", "--no-checksum", *options, image_path)
        try:
            rebuilt = zr.rejoin_pair(image_path + ".mode")
        except zr.FormatError as error:
            check(False, "%s: the second reader refuses the pair: %s" % (image_path, error))
            continue
        check(rebuilt == image, "%s: pair (%s) rebuilds the image" %
              (image_path, " ".join(options) or "default"))
    # The last pair (trailing zeros cut) packed as an archive: the image it rebuilds.
    run(zorv, "pack", "-q", "--force", image_path + ".mode")
    archive = image_path.rsplit(".", 1)[0] + ".zorv"
    check_archive(zorv, archive, {os.path.basename(image_path): image}, work,
                  "%s packed from its pair" % os.path.basename(image_path))


def check_real_images(zorv, testdata, work):
    names = ("isofs-m1.bin", "videocd.bin", "cdda.bin")
    if not testdata or not all(os.path.exists(os.path.join(testdata, n)) for n in names):
        if os.environ.get("CI") == "true":
            check(False, "real images not found in CI (set ZORV_TESTDATA)")
        else:
            print("skipped: real images not found (set ZORV_TESTDATA)")
        return
    folder = tempfile.mkdtemp(dir=work)
    for name in names:
        image = read(os.path.join(testdata, name))
        path = os.path.join(folder, name)
        write(path, image)
        for options in ((), ("--best",)):
            run(zorv, "pack", "-q", "--force", *options, path)
            check_archive(zorv, path[:-4] + ".zorv", {name: image}, work,
                          "%s packed (%s)" % (name, " ".join(options) or "default"))
        run(zorv, "compress", "-q", "--force", "--no-checksum", "--remove-zeros", path)
        check(zr.rejoin_pair(path + ".mode") == image, "%s: its pair rebuilds it" % name)
        print("ok: %s" % name)


def check_damage_refused(golden, work):
    """A changed byte anywhere in an archive is refused by the second reader, as the documents
    promise: in the header, the directory, the index and a chunk."""
    blob = read(os.path.join(golden, "disc.zorv"))
    header = zr.parse_header(blob, True)
    places = {"header": 20, "directory": header.directory_offset + 3,
              "index": header.index_offset + 9, "chunk": zr.HEADER_SIZE + 5}
    for place, at in places.items():
        damaged = bytearray(blob)
        damaged[at] ^= 0x40
        path = os.path.join(work, "damaged-%s.zorv" % place)
        write(path, damaged)
        try:
            extract(path)
            refused = False
        except zr.FormatError:
            refused = True
        check(refused, "a changed byte in the %s is refused" % place)
    print("ok: damage refused")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zorv", required=True)
    parser.add_argument("--golden", required=True)
    parser.add_argument("--testdata")
    args = parser.parse_args()
    if importlib.util.find_spec("zstandard") is None:
        print("FAILED: python3-zstandard is missing (scripts/setup.sh installs it)")
        return 1
    if shutil.which("flac") is None:
        print("FAILED: the flac command is missing (scripts/setup.sh installs it)")
        return 1
    testdata = os.environ.get("ZORV_TESTDATA") or args.testdata
    with tempfile.TemporaryDirectory(prefix="zorv-format-") as work:
        check_reader_itself()
        check_golden(args.zorv, args.golden, work)
        check_damage_refused(args.golden, work)
        check_synthetic(args.zorv, work)
        check_real_images(args.zorv, testdata, work)
    if FAILURES:
        print("%d checks failed" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
