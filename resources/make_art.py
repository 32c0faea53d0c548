#!/usr/bin/env python3
"""Draws the viewer's own pictures as Windows bitmaps, beside itself:

  glyphs/ZoomOut.bmp, glyphs/ZoomIn.bmp  32 x 16, two 16 x 16 frames side by
      side (normal, disabled): a magnifier with a red minus or plus. The
      bottom-left pixel's colour (fuchsia) is the transparent one.
  menu/open.bmp, menu/save.bmp, menu/exit.bmp  16 x 16 menu images: an open
      folder, a diskette and a door. Fuchsia in the bottom-left is transparent.
  about/logo.bmp  the 78 x 30 maker's logo of the About box, 256 colours.

Every picture is drawn from a small character map or a formula, so the art
can be changed here and rebuilt. Only the standard library is used.
Run: python3 resources/make_art.py
"""

import os
import struct

KEY = (0xFF, 0x00, 0xFF)  # transparent, always at the bottom-left

# Colours of the character maps.
COLOURS = {
    ".": KEY,
    "k": (0x00, 0x00, 0x00),  # outline
    "w": (0xFF, 0xFF, 0xFF),
    "s": (0xC0, 0xC0, 0xC0),  # silver
    "g": (0x80, 0x80, 0x80),  # grey
    "c": (0x9C, 0xE4, 0xFF),  # glass
    "b": (0x00, 0x00, 0x80),  # navy
    "B": (0x20, 0x40, 0xC0),  # diskette blue
    "r": (0xE0, 0x00, 0x00),  # red sign
    "h": (0x60, 0x38, 0x10),  # dark brown
    "n": (0xA0, 0x60, 0x20),  # brown
    "N": (0xC8, 0x88, 0x40),  # light brown
    "y": (0xFF, 0xD8, 0x40),  # folder yellow
    "Y": (0xC8, 0x98, 0x18),  # folder shade
    "o": (0xFF, 0xC0, 0x00),  # door knob
    "G": (0x00, 0x80, 0x00),  # exit arrow
}

MAGNIFIER = [
    "................",
    "....kkkkk.......",
    "..kkcccccgkk....",
    ".kccwwcccccgk...",
    ".kcwwccccccgk...",
    "kccwccccccccgk..",
    "kcccccccccccgk..",
    "kcccccccccccgk..",
    "kcccccccccccgk..",
    ".kccccccccccgk..",
    ".kgcccccccggk...",
    "..kkggggggkkhh..",
    "....kkkkkk.hnnh.",
    "...........hnNnh",
    "............hnnh",
    ".............hh.",
]

OPEN_FOLDER = [
    "................",
    "................",
    "..kkkk..........",
    ".kyyyyk.........",
    ".kyyyyykkkkkk...",
    ".kyyyyyyyyyyyk..",
    ".kyyykkkkkkkkkkk",
    ".kyykYYYYYYYYYYk",
    ".kyykYYYYYYYYYk.",
    ".kykYYYYYYYYYYk.",
    ".kykYYYYYYYYYk..",
    ".kkYYYYYYYYYYk..",
    ".kkYYYYYYYYYk...",
    ".kkkkkkkkkkkk...",
    "................",
    "................",
]

DISKETTE = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kBBsssssssgBBk.",
    ".kBBsssssbsgBBk.",
    ".kBBsssssbsgBBk.",
    ".kBBsssssssgBBk.",
    ".kBBBBBBBBBBBBk.",
    ".kBBBBBBBBBBBBk.",
    ".kBBwwwwwwwwBBk.",
    ".kBBwggggggwBBk.",
    ".kBBwwwwwwwwBBk.",
    ".kBBwggggggwBBk.",
    ".kBBwwwwwwwwBBk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
]

DOOR = [
    "................",
    "..kkkkkkkkkk....",
    "..kgggggggk.....",
    "..kgknnnnnk.....",
    "..kgknNNnnk.....",
    "..kgknNnnnk...G.",
    "..kgknNnnnk...GG",
    "..kgknNnokGGGGGG",
    "..kgknNnnnk...GG",
    "..kgknNnnnk...G.",
    "..kgknNnnnk.....",
    "..kgknnnnnk.....",
    "..kgkhhhhhk.....",
    "..kkkkkkkkkk....",
    "................",
    "................",
]


def from_map(rows):
    return [[COLOURS[ch] for ch in row] for row in rows]


def put_sign(pixels, plus):
    """A red minus, two pixels thick, in the middle of the lens; plus adds
    the upright."""
    for y in (6, 7):
        for x in range(3, 11):
            pixels[y][x] = COLOURS["r"]
    if plus:
        for y in range(3, 11):
            for x in (6, 7):
                pixels[y][x] = COLOURS["r"]
    return pixels


def disabled(frame):
    """The usual greyed look: the shape in grey over its white shadow."""
    h, w = len(frame), len(frame[0])
    out = [[KEY] * w for _ in range(h)]
    shape = [[frame[y][x] not in (KEY, COLOURS["c"], COLOURS["w"]) for x in range(w)]
             for y in range(h)]
    for y in range(h):
        for x in range(w):
            if shape[y][x] and y + 1 < h and x + 1 < w:
                out[y + 1][x + 1] = COLOURS["w"]
    for y in range(h):
        for x in range(w):
            if shape[y][x]:
                out[y][x] = COLOURS["g"]
    return out


def side_by_side(a, b):
    return [ra + rb for ra, rb in zip(a, b)]


# 5 x 7 letters for the logo.
FONT = {
    "P": ["1111.", "1...1", "1...1", "1111.", "1....", "1....", "1...."],
    "E": ["11111", "1....", "1....", "1111.", "1....", "1....", "11111"],
    "L": ["1....", "1....", "1....", "1....", "1....", "1....", "11111"],
    "A": [".111.", "1...1", "1...1", "11111", "1...1", "1...1", "1...1"],
    "M": ["1...1", "11.11", "1.1.1", "1.1.1", "1...1", "1...1", "1...1"],
}


def logo():
    """A blue tile, lighter towards the top, with the maker's name in white
    on a dark shadow and a row of small run bars underneath."""
    w, h = 78, 30
    px = []
    for y in range(h):
        row = []
        for x in range(w):
            t = y / (h - 1)
            r = int(40 + 60 * (1 - t) + 8 * (4 * x // w))
            g = int(70 + 110 * (1 - t))
            b = int(150 + 100 * (1 - t))
            row.append((r, g, b))
        px.append(row)
    # Frame: light top-left, dark bottom-right.
    for x in range(w):
        px[0][x] = (220, 235, 255)
        px[h - 1][x] = (10, 20, 60)
    for y in range(h):
        px[y][0] = (220, 235, 255)
        px[y][w - 1] = (10, 20, 60)
    text = "PELLAM"
    scale = 2
    text_w = len(text) * 6 * scale - scale
    left, top = (w - text_w) // 2, 4
    for i, ch in enumerate(text):
        glyph = FONT[ch]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit != "1":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x = left + (i * 6 + gx) * scale + dx
                        y = top + gy * scale + dy
                        px[y + 1][x + 1] = (10, 20, 60)
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit != "1":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x = left + (i * 6 + gx) * scale + dx
                        y = top + gy * scale + dy
                        px[y][x] = (255, 255, 255) if dy == 0 else (230, 240, 255)
    # Run bars: the format's runs of colour, in warm shades.
    bars = [(6, (255, 90, 60)), (10, (255, 170, 40)), (4, (255, 230, 80)),
            (14, (120, 220, 90)), (8, (90, 200, 255)), (12, (200, 120, 255))]
    x = 6
    for length, colour in bars:
        for bx in range(x, min(x + length, w - 6)):
            for y in (22, 23, 24):
                px[y][bx] = colour
        x += length + 2
    return px


def write_bmp(path, pixels):
    """An indexed Windows bitmap: 4 bits when 16 colours do, else 8."""
    height, width = len(pixels), len(pixels[0])
    palette = []
    for row in pixels:
        for c in row:
            if c not in palette:
                palette.append(c)
    if len(palette) > 256:
        raise ValueError(f"{path}: {len(palette)} colours")
    bits = 4 if len(palette) <= 16 else 8
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
    index = {c: i for i, c in enumerate(palette)}
    row_bytes = ((width * bits + 31) // 32) * 4
    data = bytearray()
    for row in reversed(pixels):  # bottom-up, as BMP stores rows
        packed = bytearray(row_bytes)
        for x, c in enumerate(row):
            i = index[c]
            if bits == 8:
                packed[x] = i
            elif x % 2 == 0:
                packed[x // 2] |= i << 4
            else:
                packed[x // 2] |= i
        data += packed
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    offset = 14 + 40 + len(pal)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data),
                              2835, 2835, 1 << bits, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(file_header + info_header + pal + data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, plus in (("ZoomOut", False), ("ZoomIn", True)):
        normal = put_sign(from_map(MAGNIFIER), plus)
        write_bmp(os.path.join(here, "glyphs", name + ".bmp"),
                  side_by_side(normal, disabled(normal)))
    for name, art in (("open", OPEN_FOLDER), ("save", DISKETTE), ("exit", DOOR)):
        write_bmp(os.path.join(here, "menu", name + ".bmp"), from_map(art))
    write_bmp(os.path.join(here, "about", "logo.bmp"), logo())


if __name__ == "__main__":
    main()
