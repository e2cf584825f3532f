#!/usr/bin/env python3
"""Makes the two TIFF template files that the TIFF writer uses for very large 16-bit RGB
pictures: res/tifstart.dat (11370 bytes, the file start up to the pixel data) and
res/tifend.dat (46 bytes, written after the pixel data).

The writer patches the header copy: width at 30, height at 42, rows per strip at 114,
strip byte count S at 126, the Exif directory offset S + 11372 at 234 (2 bytes into the
tail), the TIFF resolutions (rationals) at 254 and 262, and the image-resource resolution
(16-bit big-endian) at 6016 and 6024. The values stored here are those of a 1 x 1 picture
at 300 dpi.

Usage: make_tif_templates.py <res folder>
"""
import struct
import sys
from pathlib import Path

HEAD_SIZE = 11370
TAIL_SIZE = 46
BYTE, ASCII, SHORT, LONG, RATIONAL, UNDEFINED = 1, 2, 3, 4, 5, 7

BITS_AT = 242
FORMAT_AT = 248
XRES_AT = 254
YRES_AT = 262
SOFTWARE_AT = 270
SOFTWARE = b"TavroScope 5.20\0"
XMP_AT = 286
IRB_AT = 6004
IRB_SIZE = 28


def xmp_packet(size):
    start = (b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
             b'<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
             b' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
             b'  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/"'
             b' xmp:CreatorTool="TavroScope 5.20"/>\n'
             b' </rdf:RDF>\n'
             b'</x:xmpmeta>\n')
    end = b'<?xpacket end="w"?>'
    return start + b" " * (size - len(start) - len(end)) + end


def main(folder):
    width, height, dpi = 1, 1, 300
    strip = width * height * 6
    head = bytearray(HEAD_SIZE)
    struct.pack_into("<2sHI", head, 0, b"II", 42, 8)
    xmp = xmp_packet(IRB_AT - XMP_AT)
    entries = [
        (254, LONG, 1, 0),
        (256, LONG, 1, width),
        (257, LONG, 1, height),
        (258, SHORT, 3, BITS_AT),
        (259, SHORT, 1, 1),
        (262, SHORT, 1, 2),
        (273, LONG, 1, HEAD_SIZE),
        (277, SHORT, 1, 3),
        (278, LONG, 1, height),
        (279, LONG, 1, strip),
        (282, RATIONAL, 1, XRES_AT),
        (283, RATIONAL, 1, YRES_AT),
        (284, SHORT, 1, 1),
        (296, SHORT, 1, 2),
        (305, ASCII, len(SOFTWARE), SOFTWARE_AT),
        (339, SHORT, 3, FORMAT_AT),
        (700, BYTE, len(xmp), XMP_AT),
        (34377, BYTE, IRB_SIZE, IRB_AT),
        (34665, LONG, 1, strip + HEAD_SIZE + 2),
    ]
    struct.pack_into("<H", head, 8, len(entries))
    for i, (tag, kind, count, value) in enumerate(entries):
        at = 10 + 12 * i
        struct.pack_into("<HHI", head, at, tag, kind, count)
        if kind == SHORT and count == 1:
            struct.pack_into("<HH", head, at + 8, value, 0)
        else:
            struct.pack_into("<I", head, at + 8, value)
    struct.pack_into("<I", head, 10 + 12 * len(entries), 0)
    assert 10 + 12 * len(entries) + 4 <= BITS_AT
    struct.pack_into("<3H", head, BITS_AT, 16, 16, 16)
    struct.pack_into("<3H", head, FORMAT_AT, 1, 1, 1)
    struct.pack_into("<II", head, XRES_AT, dpi, 1)
    struct.pack_into("<II", head, YRES_AT, dpi, 1)
    head[SOFTWARE_AT:SOFTWARE_AT + len(SOFTWARE)] = SOFTWARE
    head[XMP_AT:XMP_AT + len(xmp)] = xmp
    # One image resource: ResolutionInfo (0x03ED), pixels per inch both ways.
    irb = b"8BIM" + struct.pack(">HHI", 0x03ED, 0, 16) + struct.pack(">HHHHHHHH", dpi, 0, 1, 1, dpi, 0, 1, 1)
    assert len(irb) == IRB_SIZE
    head[IRB_AT:IRB_AT + IRB_SIZE] = irb
    assert struct.unpack_from(">H", head, 6016)[0] == dpi and struct.unpack_from(">H", head, 6024)[0] == dpi

    # Tail: 2 bytes of padding, then the Exif directory (version 2.30, sRGB).
    tail = bytearray(TAIL_SIZE)
    exif = [(0x9000, UNDEFINED, 4, b"0230"), (0xA000, UNDEFINED, 4, b"0100"), (0xA001, SHORT, 1, struct.pack("<HH", 1, 0))]
    struct.pack_into("<H", tail, 2, len(exif))
    for i, (tag, kind, count, value) in enumerate(exif):
        struct.pack_into("<HHI4s", tail, 4 + 12 * i, tag, kind, count, value)
    struct.pack_into("<I", tail, 4 + 12 * len(exif), 0)

    out = Path(folder)
    out.mkdir(parents=True, exist_ok=True)
    (out / "tifstart.dat").write_bytes(bytes(head))
    (out / "tifend.dat").write_bytes(bytes(tail))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "assets/res")
