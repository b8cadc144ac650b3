#!/usr/bin/python3
"""A second reader of ZORV's files, written from docs/FORMAT.md and the README's "File formats".

It shares nothing with the C++ code: where the two disagree, a test built on this reader fails,
and either the code or the document is wrong. It reads a pair (`P.mode`, `P.data`) and a
`NAME.zorv` archive, rebuilding sectors (sync, header, EDC, P/Q parity) as the documents
describe, and checks every relation they state.

    zorv_reader.py extract ARCHIVE.zorv FOLDER   write every member into FOLDER
    zorv_reader.py list ARCHIVE.zorv             print each member's kind, size and SHA-1
    zorv_reader.py rejoin PAIR.mode IMAGE        rebuild a pair's image

Needs python3-zstandard and the `flac` command (Debian packages, see scripts/setup.sh).
"""

import bisect
import hashlib
import lzma
import operator
import os
import struct
import subprocess
import sys
import zlib


class FormatError(Exception):
    """The file breaks a rule of the documents."""


def require(condition, message):
    if not condition:
        raise FormatError(message)


# --- Sector layout -----------------------------------------------------------------------------

SECTOR_SIZE = 2352
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"  # bytes 0-11
HEADER_OFFSET = 12  # minute, second, frame (BCD), mode byte
FRAMES_PER_SECOND = 75
SECONDS_PER_MINUTE = 60
FIRST_PAIR_FRAME = 150  # 00:02:00

MODE1_EDC_OFFSET = 2064  # EDC over bytes 0-2063
MODE1_ZERO_OFFSET = 2068  # 8 zero bytes, 2068-2075
FORM1_EDC_OFFSET = 2072  # EDC over bytes 16-2071
FORM2_EDC_OFFSET = 2348  # EDC over bytes 16-2347
PARITY_OFFSET = 2076  # P 2076-2247, Q 2248-2351
PARITY_SIZE = 276
Q_OFFSET = 2248

CLASS_ZERO, CLASS_MODE1, CLASS_MODE2, CLASS_FORM1, CLASS_FORM2, CLASS_RAW = range(6)
CLASS_PARTIAL = 6
# Payload (offset, length) per class, README "Sector classes".
PAYLOAD = {
    CLASS_ZERO: (0, 0),
    CLASS_MODE1: (16, 2048),
    CLASS_MODE2: (16, 2336),
    CLASS_FORM1: (24, 2048),
    CLASS_FORM2: (24, 2324),
    CLASS_RAW: (0, 2352),
}
EDC_OFFSET = {CLASS_MODE1: MODE1_EDC_OFFSET, CLASS_FORM1: FORM1_EDC_OFFSET,
              CLASS_FORM2: FORM2_EDC_OFFSET}
EDC_START = {CLASS_MODE1: 0, CLASS_FORM1: 16, CLASS_FORM2: 16}
PARITY_CLASSES = (CLASS_MODE1, CLASS_FORM1)


def _bcd(value):
    """Tens in the high nibble, units in the low one, cut to a byte: minute 100 is 0xA0, 199
    is 0x39 (the tens overflow), and minutes count modulo 256 first."""
    value %= 256
    return ((value // 10) << 4 | (value % 10)) & 0xFF


def address_bytes(frame):
    """The header's minute, second and frame of an absolute frame number, in BCD."""
    minute, rest = divmod(frame, FRAMES_PER_SECOND * SECONDS_PER_MINUTE)
    second, fraction = divmod(rest, FRAMES_PER_SECOND)
    return bytes((_bcd(minute), _bcd(second), _bcd(fraction)))


# CRC-32/CD-ROM-EDC: polynomial 0x8001801B reflected, initial value 0, no final XOR.
def _edc_table():
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0xD8018001 if crc & 1 else 0)
        table.append(crc)
    return table


_EDC_TABLE = _edc_table()


def edc(data):
    crc = 0
    table = _EDC_TABLE
    for byte in data:
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return crc


# Reed-Solomon P/Q parity over GF(2^8), polynomial 0x11D, as the README's "Sector layout" gives
# ECMA-130's: with o = offset - 12, P's code word j (0-85) is the 24 bytes at o = j + 86k, its
# parity at 2076 + j and 2162 + j; Q's word j (0-51) the 43 bytes at
# o = (86 (j div 2) + j mod 2 + 88k) mod 2236 (P included), its parity at 2248 + j and 2300 + j.
def _gf_tables():
    exp = [0] * 512
    log = [0] * 256
    value = 1
    for power in range(255):
        exp[power] = value
        log[value] = power
        value <<= 1
        if value & 0x100:
            value ^= 0x11D
    for power in range(255, 512):
        exp[power] = exp[power - 255]
    return exp, log


_GF_EXP, _GF_LOG = _gf_tables()


def gf_mul(a, b):
    if a == 0 or b == 0:
        return 0
    return _GF_EXP[_GF_LOG[a] + _GF_LOG[b]]


def gf_div(a, b):
    if a == 0:
        return 0
    return _GF_EXP[(_GF_LOG[a] - _GF_LOG[b]) % 255]


def _rs_parity(words):
    """The parity bytes p0, p1 that make words + (p0, p1) a code word v of n bytes:
    sum of v_i = 0 and sum of alpha^(n-1-i) v_i = 0 (alpha = 2). Subtracting the two equations
    leaves (1 + alpha) p0 = s0 + s1, where s0 and s1 are the sums over the words alone."""
    n = len(words) + 2
    s0 = s1 = 0
    for i, word in enumerate(words):
        s0 ^= word
        s1 ^= gf_mul(_GF_EXP[(n - 1 - i) % 255], word)
    p0 = gf_div(s0 ^ s1, 3)
    return p0, s0 ^ p0


def _positions(major_count, minor_count, major_step, minor_step):
    """Byte positions (o, from byte 12) of every code word's bytes: [k][j] for byte k of word j."""
    size = major_count * minor_count
    return [[((major >> 1) * major_step + (major & 1) + minor * minor_step) % size
             for major in range(major_count)] for minor in range(minor_count)]


P_LAYOUT = (86, 24, 2, 86)  # code words, bytes a word, step between word pairs, between bytes
Q_LAYOUT = (52, 43, 86, 88)


def parity_reference(sector):
    """P and Q parity of bytes 12-2075, word by word: the slow, obvious form."""
    work = bytearray(sector[HEADER_OFFSET:SECTOR_SIZE])
    for layout, dest in ((P_LAYOUT, PARITY_OFFSET - HEADER_OFFSET),
                         (Q_LAYOUT, Q_OFFSET - HEADER_OFFSET)):
        majors, minors = layout[0], layout[1]
        positions = _positions(*layout)
        for major in range(majors):
            first, second = _rs_parity([work[positions[m][major]] for m in range(minors)])
            work[dest + major] = first
            work[dest + majors + major] = second
    return bytes(work[PARITY_OFFSET - HEADER_OFFSET:])


class _ParityPlan:
    """One layout's parity as a sum over words: each word position's two coefficients become
    byte translation tables, applied to a whole row of code words at once."""

    def __init__(self, layout):
        majors, minors = layout[0], layout[1]
        self.majors = majors
        self.gather = [operator.itemgetter(*row) for row in _positions(*layout)]
        self.tables = []
        for minor in range(minors):
            unit = [1 if m == minor else 0 for m in range(minors)]
            first, second = _rs_parity(unit)
            self.tables.append((bytes(gf_mul(first, x) for x in range(256)),
                                bytes(gf_mul(second, x) for x in range(256))))

    def compute(self, data):
        first = second = 0
        for gather, (table1, table2) in zip(self.gather, self.tables):
            row = bytes(gather(data))
            first ^= int.from_bytes(row.translate(table1), "big")
            second ^= int.from_bytes(row.translate(table2), "big")
        return first.to_bytes(self.majors, "big") + second.to_bytes(self.majors, "big")


_P_PLAN = _ParityPlan(P_LAYOUT)
_Q_PLAN = _ParityPlan(Q_LAYOUT)


def parity(sector):
    """P and Q parity (276 bytes for 2076-2351) of a sector's bytes 12-2075."""
    p = _P_PLAN.compute(sector[HEADER_OFFSET:PARITY_OFFSET])
    q = _Q_PLAN.compute(bytes(sector[HEADER_OFFSET:PARITY_OFFSET]) + p)
    return p + q


def build_sector(cls, frame, payload, subheader=b"", stored_edc=None, stored_parity=None):
    """A sector of class 1-4 rebuilt from its payload (padded with zeros to the class's
    length), its frame number and what the record stored. The parity is that of the sector
    with its regenerated EDC; a stored EDC replaces the regenerated one only afterwards."""
    offset, length = PAYLOAD[cls]
    require(len(payload) <= length, "payload longer than its class's")
    sector = bytearray(SECTOR_SIZE)
    sector[0:12] = SYNC
    sector[12:15] = address_bytes(frame)
    sector[15] = 1 if cls == CLASS_MODE1 else 2
    if cls in (CLASS_FORM1, CLASS_FORM2):
        sector[16:20] = subheader
        sector[20:24] = subheader
    sector[offset:offset + len(payload)] = payload
    if cls in EDC_OFFSET:
        at = EDC_OFFSET[cls]
        sector[at:at + 4] = struct.pack("<I", edc(sector[EDC_START[cls]:at]))
    if cls in PARITY_CLASSES:
        if stored_parity is not None:
            sector[PARITY_OFFSET:] = stored_parity
        else:
            basis = sector
            if cls == CLASS_FORM1:  # Form 1 parity is computed over a zero header
                basis = bytearray(sector)
                basis[12:16] = bytes(4)
            sector[PARITY_OFFSET:] = parity(basis)
    if stored_edc is not None:
        sector[EDC_OFFSET[cls]:EDC_OFFSET[cls] + 4] = stored_edc
    return bytes(sector)


# --- The pair: mode records and payloads ---------------------------------------------------------

FLAG_EDC = 0x08
FLAG_PARITY = 0x10
FLAG_LENGTH = 0x20
PARTIAL_RECORD = 0x26  # class 6 with the length flag, exactly this byte
MAX_RECORD = 1 + 2 + 4 + 4 + PARITY_SIZE  # 287


def parse_record(mode, at):
    """One mode record from position `at`: (class, mode byte, stored length or None, subheader,
    EDC or None, parity or None, position after it). A flag whose field the class lacks is
    ignored and reads nothing; classes 6 and 7 read nothing more but for the partial sector."""
    require(at < len(mode), "mode records end early")
    byte = mode[at]
    cls = byte & 7
    at += 1

    def take(size, what):
        nonlocal at
        require(at + size <= len(mode), "mode records end inside a record (%s)" % what)
        field = bytes(mode[at:at + size])
        at += size
        return field

    if byte == PARTIAL_RECORD:
        return cls, byte, struct.unpack("<H", take(2, "length"))[0], b"", None, None, at
    if cls >= CLASS_PARTIAL:
        return cls, byte, None, b"", None, None, at
    length = None
    if byte & FLAG_LENGTH and cls != CLASS_ZERO:
        length = struct.unpack("<H", take(2, "length"))[0]
    subheader = take(4, "subheader") if cls in (CLASS_FORM1, CLASS_FORM2) else b""
    stored_edc = take(4, "EDC") if byte & FLAG_EDC and cls in EDC_OFFSET else None
    stored_parity = None
    if byte & FLAG_PARITY and cls in PARITY_CLASSES:
        stored_parity = take(PARITY_SIZE, "parity")
    return cls, byte, length, subheader, stored_edc, stored_parity, at


def rebuild(mode, data, first_frame, expected_bytes=None, allow_partial=True):
    """The image a run of mode records and their payloads rebuild; every byte of both must be
    used. `first_frame` is the frame of the first record's sector."""
    out = bytearray()
    at = 0
    data_at = 0
    index = 0
    while at < len(mode):
        cls, byte, length, subheader, stored_edc, stored_parity, at = parse_record(mode, at)
        frame = first_frame + index
        if cls >= CLASS_PARTIAL:
            if byte == PARTIAL_RECORD:
                require(allow_partial, "a partial sector where none may be")
                require(at == len(mode), "a partial sector that is not the last record")
                require(0 < length < SECTOR_SIZE, "partial sector of %d bytes" % length)
                require(data_at + length <= len(data), "payloads end early")
                out += data[data_at:data_at + length]
                data_at += length
            else:
                sector = bytearray(SECTOR_SIZE)
                sector[0:12] = SYNC
                sector[12:15] = address_bytes(frame)
                sector[15] = 2
                out += sector
            index += 1
            continue
        full = PAYLOAD[cls][1]
        size = full if length is None else length
        require(size <= full, "stored length %d above class %d's payload" % (size, cls))
        require(data_at + size <= len(data), "payloads end early")
        payload = bytes(data[data_at:data_at + size])
        data_at += size
        if cls == CLASS_ZERO:
            out += bytes(SECTOR_SIZE)
        elif cls == CLASS_RAW:
            out += payload + bytes(SECTOR_SIZE - size)
        else:
            out += build_sector(cls, frame, payload, subheader, stored_edc, stored_parity)
        index += 1
    require(data_at == len(data), "%d payload bytes that no record uses" % (len(data) - data_at))
    if expected_bytes is not None:
        require(len(out) == expected_bytes,
                "records rebuild %d bytes, not %d" % (len(out), expected_bytes))
    return bytes(out), index


def rejoin_pair(mode_path):
    """The image of a pair, named by its mode file (README "Names")."""
    data_path = mode_path[:-4] + "data"
    with open(mode_path, "rb") as f:
        mode = f.read()
    with open(data_path, "rb") as f:
        data = f.read()
    image, _ = rebuild(mode, data, FIRST_PAIR_FRAME)
    return image


# --- The archive -------------------------------------------------------------------------------

MAGIC = b"ZORVARC\x1a"
HEADER_SIZE = 64
MAJOR_VERSION = 1
MAX_MEMBERS = 256
MAX_NAME = 255
DIRECTORY_ENTRY_FIXED = 2 + 1 + 1 + 4 + 8 + 4 + 16 + 20 + 4 + 4  # 64
MAX_DIRECTORY = MAX_MEMBERS * (64 + MAX_NAME)
MAX_EXTENTS = 1 << 22
INDEX_ENTRY_SIZE = 72
CHUNK_REF_SIZE = 24
MAX_CHUNK = 4 << 20
MAX_MEMBER_SIZE = 1 << 40
MAX_SECTORS_PER_EXTENT = 1024
XZ_MEMORY_LIMIT = 9 << 20

MEMBER_BYTES, MEMBER_SECTORS = 0, 1
EXTENT_RAW, EXTENT_SECTORS = 0, 1
CODEC_STORE, CODEC_ZSTD, CODEC_LZMA, CODEC_FLAC = range(4)
CODEC_NAMES = {CODEC_STORE: "store", CODEC_ZSTD: "zstd", CODEC_LZMA: "lzma", CODEC_FLAC: "flac"}


def crc32(data):
    return zlib.crc32(data) & 0xFFFFFFFF


class Header:
    pass


def parse_header(blob, strict):
    require(len(blob) >= HEADER_SIZE, "cut short: no whole header")
    require(blob[0:8] == MAGIC, "not a ZORV archive (magic)")
    h = Header()
    h.major, h.minor = struct.unpack_from("<HH", blob, 8)
    require(h.major <= MAJOR_VERSION, "made by a newer version of ZORV (major %d)" % h.major)
    require(h.major == MAJOR_VERSION, "unknown major version %d" % h.major)
    (h.member_count, h.directory_offset, h.directory_size, h.directory_crc, h.index_offset,
     h.extent_count, h.index_crc, h.file_length, reserved,
     header_crc) = struct.unpack_from("<IQIIQIIQII", blob, 12)
    require(crc32(blob[0:60]) == header_crc, "header CRC-32")
    if strict:
        require(reserved == 0, "header reserved bytes not zero")
    require(h.member_count <= MAX_MEMBERS, "member count %d" % h.member_count)
    require(h.directory_offset >= HEADER_SIZE, "directory offset inside the header")
    require(h.directory_size <= MAX_DIRECTORY, "directory size %d" % h.directory_size)
    require(h.index_offset == h.directory_offset + h.directory_size,
            "index does not follow the directory")
    require(h.extent_count <= MAX_EXTENTS, "extent count %d" % h.extent_count)
    require(h.file_length == h.index_offset + INDEX_ENTRY_SIZE * h.extent_count,
            "file length does not end with the index")
    require(len(blob) >= h.file_length, "cut short")
    require(len(blob) == h.file_length, "%d bytes after the index" % (len(blob) - h.file_length))
    return h


_DEVICE_NAMES = {b"CON", b"PRN", b"AUX", b"NUL", b"CONIN$", b"CONOUT$"} | {
    p + n for p in (b"COM", b"LPT")
    for n in [b"%d" % d for d in range(10)] + [c.encode() for c in "\u00b9\u00b2\u00b3"]}


def fold_case(raw):
    """ASCII letters to upper case; every other byte as it is."""
    return raw.upper()  # bytes.upper() touches ASCII letters only


def check_name(raw):
    """A member's name (bytes, UTF-8 once checked), refused as FORMAT.md "Names" says."""
    shown = raw.decode("utf-8", errors="replace")
    require(1 <= len(raw) <= MAX_NAME, "name of %d bytes" % len(raw))
    require(raw not in (b".", b".."), "name %r" % shown)
    require(not any(c in raw for c in b"/\\:"), "name %r holds a separator" % shown)
    require(not any(c < 0x20 or c == 0x7F for c in raw),
            "name %r holds a control character" % shown)
    try:
        text = raw.decode("utf-8")  # strict: no overlong form, surrogate or code point past U+10FFFF
    except UnicodeDecodeError:
        text = ""  # a name is bytes: only the packer requires UTF-8
    require(not any(0x202A <= ord(c) <= 0x202E or 0x2066 <= ord(c) <= 0x2069 for c in text),
            "name %r changes the direction of text" % shown)
    require(raw[-1:] not in (b".", b" "), "name %r ends in a dot or space" % shown)
    stem = raw.split(b".")[0].rstrip(b" ")
    require(fold_case(stem) not in _DEVICE_NAMES, "device name %r" % shown)
    return raw


class Member:
    pass


def parse_directory(blob, h, strict):
    raw = blob[h.directory_offset:h.directory_offset + h.directory_size]
    require(crc32(raw) == h.directory_crc, "directory CRC-32")
    members = []
    at = 0
    next_extent = 0
    folded = set()
    for position in range(h.member_count):
        require(at + 2 <= len(raw), "directory ends inside entry %d" % position)
        (name_length,) = struct.unpack_from("<H", raw, at)
        require(at + DIRECTORY_ENTRY_FIXED + name_length <= len(raw),
                "directory ends inside entry %d" % position)
        m = Member()
        m.position = position
        m.raw_name = check_name(bytes(raw[at + 2:at + 2 + name_length]))
        m.name = m.raw_name.decode("utf-8", errors="replace")
        at += 2 + name_length
        (m.kind, reserved, m.first_frame, m.size, m.crc, m.md5, m.sha1, m.first_extent,
         m.extent_count) = struct.unpack_from("<BBIQI16s20sII", raw, at)
        at += DIRECTORY_ENTRY_FIXED - 2
        require(m.kind in (MEMBER_BYTES, MEMBER_SECTORS), "member kind %d" % m.kind)
        require(reserved == 0, "member %r: the reserved byte after the kind is not zero" % m.name)
        if strict and m.kind == MEMBER_BYTES:
            require(m.first_frame == 0, "a bytes member with first frame %d" % m.first_frame)
        require(m.size <= MAX_MEMBER_SIZE, "member size %d" % m.size)
        require(m.first_extent == next_extent, "member %r's extents do not follow" % m.name)
        next_extent += m.extent_count
        key = fold_case(m.raw_name)
        require(key not in folded, "two members named %r but for case" % m.name)
        folded.add(key)
        members.append(m)
    require(at == len(raw), "directory entries do not fill the directory")
    require(next_extent == h.extent_count, "extents no member uses")
    return members


class ChunkRef:
    pass


def parse_chunk_ref(raw, at, strict):
    c = ChunkRef()
    c.offset, c.stored_size, c.size, c.crc, c.codec = struct.unpack_from("<QIIIB", raw, at)
    if strict:
        require(raw[at + 21:at + 24] == bytes(3), "chunk reserved bytes not zero")
    return c


class Extent:
    pass


def parse_index(blob, h, strict):
    raw = blob[h.index_offset:h.file_length]
    require(crc32(raw) == h.index_crc, "index CRC-32")
    extents = []
    for i in range(h.extent_count):
        at = i * INDEX_ENTRY_SIZE
        e = Extent()
        e.member, e.kind = struct.unpack_from("<IB", raw, at)
        e.offset, e.length = struct.unpack_from("<QI", raw, at + 8)
        if strict:
            require(raw[at + 5:at + 8] == bytes(3) and raw[at + 20:at + 24] == bytes(4),
                    "index reserved bytes not zero")
        e.chunk_a = parse_chunk_ref(raw, at + 24, strict)
        e.chunk_b = parse_chunk_ref(raw, at + 48, strict)
        e.raw_b = bytes(raw[at + 48:at + 72])
        require(e.kind in (EXTENT_RAW, EXTENT_SECTORS), "extent kind %d" % e.kind)
        require(e.length >= 1, "empty extent %d" % i)
        extents.append(e)
    return extents


def check_layout(h, members, extents):
    """Chunks follow the header without gaps in index order (A, then B), and extents cover their
    members without gaps."""
    position = HEADER_SIZE
    for m in members:
        member_extents = extents[m.first_extent:m.first_extent + m.extent_count]
        covered = 0
        for number, e in enumerate(member_extents):
            where = "member %r extent %d" % (m.name, number)
            require(e.member == m.position, "%s names member %d" % (where, e.member))
            require(e.offset == covered, "%s starts at %d, not %d" % (where, e.offset, covered))
            covered += e.length
            if e.kind == EXTENT_RAW:
                chunks = (e.chunk_a,)
                require(e.raw_b == bytes(CHUNK_REF_SIZE), "%s: raw extent with a chunk B" % where)
                require(e.chunk_a.size == e.length, "%s: chunk A is not the extent" % where)
                if m.kind == MEMBER_SECTORS:
                    require(e.length % SECTOR_SIZE == 0 and e.offset % SECTOR_SIZE == 0,
                            "%s: raw extent of part of a sector" % where)
            else:
                require(m.kind == MEMBER_SECTORS, "%s: sectors extent in a bytes member" % where)
                require(e.offset % SECTOR_SIZE == 0, "%s starts inside a sector" % where)
                sectors = -(-e.length // SECTOR_SIZE)
                require(sectors <= MAX_SECTORS_PER_EXTENT, "%s: %d sectors" % (where, sectors))
                require(e.length % SECTOR_SIZE == 0 or number == m.extent_count - 1,
                        "%s: partial sector before the member's last extent" % where)
                require(e.chunk_a.size <= MAX_RECORD * sectors, "%s: chunk A too big" % where)
                require(e.chunk_b.size <= e.length, "%s: chunk B too big" % where)
                chunks = (e.chunk_a, e.chunk_b)
            for c in chunks:
                require(c.offset == position,
                        "%s: chunk at %d, expected at %d" % (where, c.offset, position))
                require(c.stored_size <= c.size, "%s: stored size above size" % where)
                require(c.size <= MAX_CHUNK, "%s: chunk of %d bytes" % (where, c.size))
                position += c.stored_size
        require(covered == m.size, "member %r: extents cover %d of %d bytes" %
                (m.name, covered, m.size))
    require(position == h.directory_offset, "directory at %d, chunks end at %d" %
            (h.directory_offset, position))


def decode_store(stored, size):
    require(len(stored) == size, "stored chunk's stored size is not its size")
    return stored


def decode_zstd(stored, size):
    import zstandard
    require(zstandard.frame_content_size(stored) == size,
            "zstd frame does not declare the chunk's size")
    decompressor = zstandard.ZstdDecompressor().decompressobj()
    out = decompressor.decompress(stored)
    require(decompressor.eof and not decompressor.unused_data, "not exactly one zstd frame")
    return out


def decode_lzma(stored, size):
    # Stream header: magic, then stream flags whose second byte holds the check type.
    require(stored[0:6] == b"\xfd7zXZ\x00", "not an .xz stream")
    require(stored[7] & 0x0F == 0, "an .xz stream with an integrity check")
    # First block header: size byte, flags (filter count - 1 in bits 0-1; bits 6 and 7: a
    # compressed and an uncompressed size follow, as variable-length integers), then the filter.
    block = stored[12:]
    require(block[1] & 0x03 == 0, "an .xz block with more than one filter")
    at = 2
    for flag in (0x40, 0x80):
        if block[1] & flag:
            while block[at] & 0x80:
                at += 1
            at += 1
    require(block[at] == 0x21, "an .xz block that is not LZMA2")
    decompressor = lzma.LZMADecompressor(format=lzma.FORMAT_XZ, memlimit=XZ_MEMORY_LIMIT)
    out = decompressor.decompress(stored)
    require(decompressor.eof and not decompressor.unused_data, "not exactly one .xz stream")
    return out


def _streaminfo(stored):
    """FLAC STREAMINFO: (sample rate, channels, bits per sample, total samples, MD5)."""
    require(stored[0:4] == b"fLaC" and stored[4] & 0x7F == 0, "not a FLAC stream")
    info = stored[8:8 + 34]
    packed = int.from_bytes(info[10:18], "big")
    rate = packed >> 44
    channels = ((packed >> 41) & 7) + 1
    bits = ((packed >> 36) & 0x1F) + 1
    samples = packed & ((1 << 36) - 1)
    return rate, channels, bits, samples, info[18:34]


def decode_flac(stored, size):
    require(size % 4 == 0, "FLAC chunk of %d bytes, not whole samples" % size)
    rate, channels, bits, samples, _ = _streaminfo(stored)
    require((rate, channels, bits) == (44100, 2, 16), "FLAC stream of %d Hz, %d channels, "
            "%d bits" % (rate, channels, bits))
    require(samples * 4 == size, "FLAC stream of %d samples for %d bytes" % (samples, size))
    run = subprocess.run(["flac", "--decode", "--silent", "--stdout", "--force-raw-format",
                          "--endian=little", "--sign=signed", "-"],
                         input=stored, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    require(run.returncode == 0, "flac: %s" % run.stderr.decode(errors="replace").strip())
    return run.stdout


DECODERS = {CODEC_STORE: decode_store, CODEC_ZSTD: decode_zstd, CODEC_LZMA: decode_lzma,
            CODEC_FLAC: decode_flac}


def read_chunk(blob, c, where):
    require(c.codec in DECODERS, "%s: codec %d" % (where, c.codec))
    try:
        out = DECODERS[c.codec](bytes(blob[c.offset:c.offset + c.stored_size]), c.size)
    except FormatError as error:
        raise FormatError("%s: %s" % (where, error))
    except Exception as error:  # the decoder's own word for a damaged stream
        raise FormatError("%s: %s stream does not decode: %s" % (where, CODEC_NAMES[c.codec],
                                                               error))
    require(len(out) == c.size, "%s: decodes to %d bytes, not %d" % (where, len(out), c.size))
    require(crc32(out) == c.crc, "%s: CRC-32" % where)
    return out


def read_extent(blob, m, e, is_last):
    """The member bytes one extent rebuilds."""
    where = "member %r at %d" % (m.name, e.offset)
    a = read_chunk(blob, e.chunk_a, where + " chunk A")
    if e.kind == EXTENT_RAW:
        return a
    b = read_chunk(blob, e.chunk_b, where + " chunk B")
    first_frame = m.first_frame + e.offset // SECTOR_SIZE
    try:
        out, _ = rebuild(a, b, first_frame, e.length, allow_partial=is_last)
    except FormatError as error:
        raise FormatError("%s: %s" % (where, error))
    return out


class Archive:
    """An archive read whole into memory and checked."""

    def __init__(self, path, strict=True):
        with open(path, "rb") as f:
            self.blob = f.read()
        self.header = parse_header(self.blob, strict)
        self.members = parse_directory(self.blob, self.header, strict)
        self.extents = parse_index(self.blob, self.header, strict)
        check_layout(self.header, self.members, self.extents)

    def member_extents(self, m):
        return self.extents[m.first_extent:m.first_extent + m.extent_count]

    def read_member(self, m):
        """A member's bytes, checked against the directory's size and digests."""
        extents = self.member_extents(m)
        out = b"".join(read_extent(self.blob, m, e, i == len(extents) - 1)
                       for i, e in enumerate(extents))
        require(len(out) == m.size, "member %r: %d bytes, not %d" % (m.name, len(out), m.size))
        require(crc32(out) == m.crc, "member %r: CRC-32" % m.name)
        require(hashlib.md5(out).digest() == m.md5, "member %r: MD5" % m.name)
        require(hashlib.sha1(out).digest() == m.sha1, "member %r: SHA-1" % m.name)
        return out

    def read_range(self, m, start, end):
        """Bytes start..end of a member, decoding only the extents that hold them."""
        require(0 <= start <= end <= m.size, "range outside the member")
        extents = self.member_extents(m)
        offsets = [e.offset for e in extents]
        out = bytearray()
        i = max(bisect.bisect_right(offsets, start) - 1, 0)
        while start < end:
            e = extents[i]
            data = read_extent(self.blob, m, e, i == len(extents) - 1)
            take = data[start - e.offset:min(end, e.offset + e.length) - e.offset]
            out += take
            start += len(take)
            i += 1
        return bytes(out)

    def codec_counts(self, m):
        """{(extent kind, "A"/"B", codec name): chunks} of a member."""
        counts = {}
        for e in self.member_extents(m):
            refs = (("A", e.chunk_a),) if e.kind == EXTENT_RAW else (("A", e.chunk_a),
                                                                      ("B", e.chunk_b))
            for which, c in refs:
                key = ("raw" if e.kind == EXTENT_RAW else "sectors", which, CODEC_NAMES[c.codec])
                counts[key] = counts.get(key, 0) + 1
        return counts


def main(argv):
    if len(argv) == 4 and argv[1] == "extract":
        archive = Archive(argv[2])
        members = [(m, archive.read_member(m)) for m in archive.members]
        os.makedirs(argv[3], exist_ok=True)
        for m, data in members:
            with open(os.path.join(os.fsencode(argv[3]), m.raw_name), "wb") as f:
                f.write(data)
        return 0
    if len(argv) == 3 and argv[1] == "list":
        archive = Archive(argv[2])
        for m in archive.members:
            data = archive.read_member(m)
            print("%s  %s  %d  %s" % (m.sha1.hex(), ("bytes", "sectors")[m.kind], len(data),
                                     m.name))
        return 0
    if len(argv) == 4 and argv[1] == "rejoin":
        image = rejoin_pair(argv[2])
        with open(argv[3], "wb") as f:
            f.write(image)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except FormatError as error:
        sys.stderr.write("zorv_reader: %s\n" % error)
        sys.exit(1)
