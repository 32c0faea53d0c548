#!/usr/bin/env python3
"""Draws the twelve lamp bitmaps of the LED control as 16-colour (4-bit) BMPs.

Run from anywhere: it writes BSM.bmp ... NHZ.bmp beside itself. The control
recolours the lamps by flood fill, so each bitmap keeps these colour areas:
  - the lens: one 4-connected area of pure lime (0x00FF00) holding the centre
    pixel (width / 2, height / 2), closed off by a black outline so that a fill
    of the lens never leaks out;
  - a white glint inside the lens, towards the top left;
  - "B" versions: a raised frame, white on the top and left, grey on the
    bottom and right, around a silver face;
  - "N" versions: no frame; the surround is one connected silver (0xC0C0C0)
    area reaching the top-left corner, which the control fills with its
    border colour.
Between outline and face a one-pixel bezel (grey above left, white below
right) makes the lamp sit in a hole of the panel. Only the standard library
is used, so the script runs wherever Python 3 does.
"""

import math
import os
import struct

# The standard 16-colour palette, in its usual order (blue, green, red bytes
# are written by write_bmp).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, SILVER, GREY, LIME, WHITE = 0, 7, 8, 10, 15

# name stem: (width, height, lamp box left, top, right, bottom (inclusive), corner radius)
# A radius of half the box makes a round lamp.
SHAPES = {
    "SM": (16, 16, 2, 2, 13, 13, 6.0),
    "LG": (22, 22, 2, 2, 19, 19, 9.0),
    "SQSM": (16, 16, 2, 2, 13, 13, 2.5),
    "SQLG": (22, 22, 2, 2, 19, 19, 3.5),
    "VT": (16, 22, 3, 2, 12, 19, 3.0),
    "HZ": (22, 16, 2, 3, 19, 12, 3.0),
}


def rounded_box_distance(px, py, cx, cy, hx, hy, r):
    """Signed distance from (px, py) to a rounded rectangle (negative inside)."""
    qx = abs(px - cx) - (hx - r)
    qy = abs(py - cy) - (hy - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def draw_lamp(width, height, left, top, right, bottom, radius, bordered):
    cx = (left + right + 1) / 2.0
    cy = (top + bottom + 1) / 2.0
    hx = (right - left + 1) / 2.0
    hy = (bottom - top + 1) / 2.0

    def in_lamp(x, y):
        if x < 0 or y < 0 or x >= width or y >= height:
            return False
        return rounded_box_distance(x + 0.5, y + 0.5, cx, cy, hx, hy, radius) <= 0.15

    pixels = [[SILVER] * width for _ in range(height)]
    for y in range(height):
        for x in range(width):
            if in_lamp(x, y):
                # Outline: lamp pixels with a 4-neighbour outside the lamp. What
                # is left (the lens) then never touches the outside 4-connected.
                edge = not all(in_lamp(x + dx, y + dy)
                               for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                pixels[y][x] = BLACK if edge else LIME
            elif any(in_lamp(x + dx, y + dy)
                     for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                # Bezel: shadow on the upper-left rim of the hole, light below right.
                lit_side = (x + 0.5 - cx) / hx + (y + 0.5 - cy) / hy > 0
                pixels[y][x] = WHITE if lit_side else GREY

    # Glint: a small highlight towards the top left of the lens.
    gx = cx - hx * 0.36
    gy = cy - hy * 0.36
    # An ellipse, so that the bar lamps get a glint stretched along the bar.
    rx = max(0.9, hx * 0.22)
    ry = max(0.9, hy * 0.22)
    # The glint keeps a lime pixel between itself and the outline, or it could
    # cut a corner of the lens off from the rest, out of the recolouring's reach.
    def clear_of_outline(x, y):
        return all(pixels[y + dy][x + dx] in (LIME, WHITE)
                   for dx in (-1, 0, 1) for dy in (-1, 0, 1))

    for y in range(height):
        for x in range(width):
            if (pixels[y][x] == LIME and clear_of_outline(x, y)
                    and math.hypot((x + 0.5 - gx) / rx, (y + 0.5 - gy) / ry) <= 1.0):
                pixels[y][x] = WHITE
    check_lens(pixels, width // 2, height // 2)

    if bordered:
        for y in range(height):
            for x in range(width):
                if x == width - 1 or y == height - 1:
                    pixels[y][x] = GREY
                elif x == 0 or y == 0:
                    pixels[y][x] = WHITE
    return pixels


def check_lens(pixels, cx, cy):
    """Fails unless all the lime is one 4-connected area holding (cx, cy)."""
    if pixels[cy][cx] != LIME:
        raise SystemExit("lens misses the centre")
    seen = {(cx, cy)}
    todo = [(cx, cy)]
    while todo:
        x, y = todo.pop()
        for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if (nx, ny) not in seen and pixels[ny][nx] == LIME:
                seen.add((nx, ny))
                todo.append((nx, ny))
    if len(seen) != sum(row.count(LIME) for row in pixels):
        raise SystemExit("lens is not one connected area")


def write_bmp(path, pixels):
    height = len(pixels)
    width = len(pixels[0])
    row_bytes = ((width * 4 + 31) // 32) * 4
    rows = bytearray()
    for row in reversed(pixels):  # bottom-up, as BMP stores rows
        packed = bytearray(row_bytes)
        for x, index in enumerate(row):
            if x % 2 == 0:
                packed[x // 2] |= index << 4
            else:
                packed[x // 2] |= index
        rows += packed
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    file_header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(rows),
                              2835, 2835, 16, 0)
    with open(path, "wb") as out:
        out.write(file_header + info_header + palette + rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for stem, shape in SHAPES.items():
        for prefix, bordered in (("B", True), ("N", False)):
            write_bmp(os.path.join(here, prefix + stem + ".bmp"), draw_lamp(*shape, bordered))


if __name__ == "__main__":
    main()
