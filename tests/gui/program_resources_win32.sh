#!/usr/bin/env bash
# What Windows reads from zorv-gui.exe itself, without running it: the version information
# (file and product version 1.2.0.0, "1, 2, 0, 0", "ZORV Compression", internal name "ZORV",
# U.S. English with the Unicode code page), icon 128 (16 colours first), the manifest (common
# controls 6, DPI aware), dialog templates 100 and 102 and string 101.
# Usage: program_resources_win32.sh OBJDUMP ZORV-GUI.EXE
set -euo pipefail
objdump=$1
program=$2
status=0
fail() {
  echo "$program: $*" >&2
  status=1
}

# The version resource's keys and values are UTF-16; its fixed part holds the numbers.
wide=$(strings -el "$program")
value() { # KEY VALUE: the key followed by its value
  grep -A1 -xF "$1" <<<"$wide" | tail -1 | grep -qxF "$2" || fail "$1 is not \"$2\""
}
grep -qxF VS_VERSION_INFO <<<"$wide" || fail "no version information"
grep -qxF 040904b0 <<<"$wide" || fail "no U.S. English, Unicode string table (040904b0)"
value FileDescription "ZORV Compression"
value ProductName "ZORV Compression"
value InternalName "ZORV"
value FileVersion "1, 2, 0, 0"
value ProductVersion "1, 2, 0, 0"
hex=$(od -An -tx1 -v "$program" | tr -d '\n')
# VS_FIXEDFILEINFO: its signature 0xFEEF04BD, then the structure version, then the file and
# product versions as (major << 16 | minor, build << 16 | revision) pairs, little-endian.
grep -q 'bd 04 ef fe 00 00 01 00 02 00 01 00 00 00 00 00 02 00 01 00 00 00 00 00' <<<"$hex" ||
  fail "the fixed version is not 1.2.0.0"
# "Translation" in UTF-16 with its NUL, aligned, then 0x0409 and 1200 (0x04B0).
grep -qE '54 00 72 00 61 00 6e 00 73 00 6c 00 61 00 74 00 69 00 6f 00 6e 00 00 00( 00 00)? 09 04 b0 04' <<<"$hex" ||
  fail "the translation is not U.S. English with the Unicode code page"

# Resource types: 3 icon, 14 icon group (its number 128), 16 version, 24 manifest.
resources=$("$objdump" -p "$program" | sed -n '/Resource Directory section/,$p')
for type in 0x000003 0x00000e 0x000010 0x000018; do
  grep -q "Entry: ID: $type," <<<"$resources" || fail "no resource of type $type"
done
grep -q 'Entry: ID: 0x000080,' <<<"$resources" || fail "no icon 128"

manifest=$(strings -a "$program")
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" ||
  fail "the manifest asks for no common controls 6"
grep -q '<dpiAware[^>]*>true</dpiAware>' <<<"$manifest" || fail "the manifest is not DPI aware"

# The dialogs, the string and the icon, read from the resource directory as the system reads it.
python3 - "$program" <<'PYTHON' || status=1
import struct
import sys

path = sys.argv[1]
data = open(path, "rb").read()
errors = []

def u16(at): return struct.unpack_from("<H", data, at)[0]
def u32(at): return struct.unpack_from("<I", data, at)[0]

# The PE headers: the resource directory's address, and the sections that map addresses to
# file offsets.
pe = u32(0x3C)
sections, optional_size = u16(pe + 6), u16(pe + 20)
optional = pe + 24
directories = optional + (96 if u16(optional) == 0x10B else 112)
resource_rva = u32(directories + 2 * 8)
table = optional + optional_size
def offset_of(rva):
    for i in range(sections):
        at = table + 40 * i
        size, address, raw = max(u32(at + 8), u32(at + 16)), u32(at + 12), u32(at + 20)
        if address <= rva < address + size:
            return raw + rva - address
    sys.exit(f"{path}: address {rva:#x} is in no section")
root = offset_of(resource_rva)

def entries(directory):
    named, numbered = u16(directory + 12), u16(directory + 14)
    for i in range(named + numbered):
        at = directory + 16 + 8 * i
        yield u32(at), u32(at + 4)

def resource(kind, number):
    """The data of resource `number` of type `kind`, its first language, or None."""
    for key, target in entries(root):
        if key != kind:
            continue
        for key2, target2 in entries(root + (target & 0x7FFFFFFF)):
            if key2 != number:
                continue
            _, leaf = next(entries(root + (target2 & 0x7FFFFFFF)))
            entry = root + leaf
            start = offset_of(u32(entry))
            return data[start:start + u32(entry + 4)]
    return None

RT_ICON, RT_DIALOG, RT_STRING, RT_GROUP_ICON = 3, 5, 6, 14
CLASSES = {0x80: "Button", 0x81: "Edit", 0x82: "Static", 0x83: "ListBox"}

class Reader:
    def __init__(self, blob): self.blob, self.at = blob, 0
    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.blob, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]
    def align(self): self.at = (self.at + 3) & ~3
    def text_or_number(self):
        """A name as templates hold it: empty, 0xFFFF and a number, or UTF-16 up to a NUL."""
        first = self.take("H")
        if first == 0xFFFF:
            return self.take("H")
        chars = []
        while first:
            chars.append(chr(first))
            first = self.take("H")
        return "".join(chars)

def parse_dialog(blob):
    r = Reader(blob)
    extended = struct.unpack_from("<HH", blob)[1] == 0xFFFF
    if extended:
        _, _, _, ex_style, style = r.take("HHIII")
    else:
        style, ex_style = r.take("II")
    count, _, _, cx, cy = r.take("Hhhhh")
    menu, window_class, caption = r.text_or_number(), r.text_or_number(), r.text_or_number()
    font = None
    if style & 0x40:  # DS_SETFONT
        points = r.take("H")
        if extended:
            r.take("HBB")
        font = (r.text_or_number(), points)
    controls = []
    for _ in range(count):
        r.align()
        if extended:
            _, _, item_style = r.take("III")
        else:
            item_style, _ = r.take("II")
        x, y, w, h = r.take("hhhh")
        ident = r.take("i" if extended else "h")
        item_class = r.text_or_number()
        item_class = CLASSES.get(item_class, item_class) if isinstance(item_class, int) else item_class
        text = r.text_or_number()
        extra = r.take("H")
        r.at += extra
        controls.append(dict(id=ident, cls=item_class, text=text, rect=(x, y, w, h), style=item_style))
    return dict(style=style, ex_style=ex_style, size=(cx, cy), caption=caption, font=font,
                controls=controls)

WS_VISIBLE, WS_DISABLED, WS_TABSTOP = 0x10000000, 0x08000000, 0x00010000
WS_EX_APPWINDOW, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX = 0x00040000, 0x1, 0x3

# (id, class, text or None for wording of our own, position and size, state) in template order.
DIALOGS = {
    100: ("About ZORV", (235, 55), 0, [
        (-1, "Static", 128, (11, 17), ""),
        (-1, "Static", "ZORV Version 1.2", (40, 10, 119, 8), ""),
        (-1, "Static", None, (40, 25, 119, 8), ""),
        (1, "Button", "OK", (178, 7, 50, 14), "default tab"),
    ]),
    102: ("ZORV Compression", (275, 155), WS_EX_APPWINDOW, [
        (1000, "msctls_progress32", "", (7, 89, 261, 14), "hidden"),
        (1001, "Static", "%", (7, 112, 261, 26), "hidden"),
        (1002, "Edit", "", (15, 20, 245, 12), "tab"),
        (-1, "Static", "Input File:", (15, 7, 32, 8), ""),
        (1003, "Button", "Compress", (82, 60, 50, 14), "disabled tab"),
        (1004, "Button", "Decompress", (142, 60, 50, 14), "disabled tab"),
        (-1, "Static", None, (7, 140, 261, 8), ""),
        (1005, "Button", "Browse", (210, 37, 50, 14), "tab"),
        (1006, "Button", "Remove Trailing Zeros", (74, 42, 85, 10), "checkbox tab"),
    ]),
}

for number, (caption, size, ex_style, expected) in DIALOGS.items():
    blob = resource(RT_DIALOG, number)
    if blob is None:
        errors.append(f"no dialog template {number}")
        continue
    dialog = parse_dialog(blob)
    where = f"dialog {number}"
    if dialog["caption"] != caption:
        errors.append(f"{where}: caption {dialog['caption']!r}, not {caption!r}")
    if dialog["size"] != size:
        errors.append(f"{where}: size {dialog['size']}, not {size}")
    if dialog["font"] != ("MS Sans Serif", 8):
        errors.append(f"{where}: font {dialog['font']}, not MS Sans Serif 8")
    if dialog["ex_style"] & WS_EX_APPWINDOW != ex_style:
        errors.append(f"{where}: extended style {dialog['ex_style']:#x}")
    ids = [c["id"] for c in dialog["controls"]]
    if ids != [e[0] for e in expected]:
        errors.append(f"{where}: control ids {ids}, not {[e[0] for e in expected]}")
        continue
    for control, (ident, cls, text, rect, state) in zip(dialog["controls"], expected):
        what = f"{where}, control {ident} {text!r}"
        # The resource compiler stores class names in capitals; the system compares them so.
        if str(control["cls"]).lower() != cls.lower():
            errors.append(f"{what}: class {control['cls']!r}, not {cls!r}")
        if text is not None and control["text"] != text:
            errors.append(f"{what}: text {control['text']!r}")
        if control["rect"][:len(rect)] != rect:
            errors.append(f"{what}: at {control['rect']}, not {rect}")
        style = control["style"]
        checks = {
            "hidden": not style & WS_VISIBLE,
            "disabled": bool(style & WS_DISABLED),
            "tab": bool(style & WS_TABSTOP),
            "default": cls == "Button" and style & 0xF == BS_DEFPUSHBUTTON,
            "checkbox": cls == "Button" and style & 0xF == BS_AUTOCHECKBOX,
        }
        for name, holds in checks.items():
            if holds != (name in state.split()):
                errors.append(f"{what}: style {style:#010x} is {'' if holds else 'not '}{name}")

# Strings come in blocks of 16: string 101 is the sixth of block 7, each a length and UTF-16.
block = resource(RT_STRING, 101 // 16 + 1)
text = None
if block:
    at = 0
    for index in range(16):
        length = struct.unpack_from("<H", block, at)[0]
        if index == 101 % 16:
            text = block[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        at += 2 + 2 * length
if text != "&About ZORV...":
    errors.append(f"string 101 is {text!r}, not '&About ZORV...'")

def icon_picture(image):
    """An icon image's pixels, rows from the top: RGB, or None where the mask leaves the screen."""
    _, width, height, _, bits = struct.unpack_from("<IiiHH", image)
    height //= 2
    palette = [struct.unpack_from("<I", image, 40 + 4 * i)[0] & 0xFFFFFF
               for i in range(16 if bits == 4 else 0)]
    colours = 40 + 4 * len(palette)
    stride, mask_stride = (width * bits + 31) // 32 * 4, (width + 31) // 32 * 4
    masks = colours + stride * height
    if len(image) != masks + mask_stride * height:
        return None
    rows = []
    for y in range(height - 1, -1, -1):
        row = []
        for x in range(width):
            if image[masks + y * mask_stride + x // 8] & (0x80 >> (x % 8)):
                row.append(None)
            elif bits == 4:
                byte = image[colours + y * stride + x // 2]
                row.append(palette[byte >> 4 if x % 2 == 0 else byte & 15])
            else:
                row.append(struct.unpack_from("<I", image, colours + y * stride + 4 * x)[0] & 0xFFFFFF)
        rows.append(row)
    return rows

# Icon 128: its directory lists 16-colour images of 32 and 16 pixels first; each entry's image
# says the same in its own bitmap header, and shows the same picture as the entry of its size in
# more colours.
group = resource(RT_GROUP_ICON, 128)
if group is None:
    errors.append("no icon 128")
else:
    icons = []
    for i in range(struct.unpack_from("<H", group, 4)[0]):
        width, height, colours, _, _, bits, _, number = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = resource(RT_ICON, number) or b""
        header = struct.unpack_from("<IiiHH", image) if len(image) >= 16 else (0, 0, 0, 0, 0)
        icons.append(((width, height, colours, bits, header[1], header[2] // 2, header[4]), image))
    first = [entry for entry, _ in icons[:2]]
    if first != [(32, 32, 16, 4, 32, 32, 4), (16, 16, 16, 4, 16, 16, 4)]:
        errors.append(f"icon 128 does not begin with 16-colour images of 32 and 16 pixels: {first}")
    else:
        for entry, image in icons[:2]:
            picture = icon_picture(image)
            if picture is None:
                errors.append(f"icon 128, {entry[0]} pixels: the image's length is not that of its header")
            for other, more in icons[2:]:
                if other[0] == entry[0] and icon_picture(more) != picture:
                    errors.append(f"icon 128, {entry[0]} pixels: the 16-colour picture differs from the one in {other[3]} bits")
            if picture and len({pixel for row in picture for pixel in row} - {None}) < 3:
                errors.append(f"icon 128, {entry[0]} pixels: no picture")

for error in errors:
    print(f"{path}: {error}", file=sys.stderr)
sys.exit(1 if errors else 0)
PYTHON
exit $status
