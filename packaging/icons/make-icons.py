#!/usr/bin/env python3
"""Draws the Tarvo BMP application icon: tarvo-bmp.svg and a PNG at each size
a desktop theme looks for (hicolor/<n>x<n>/apps/tarvo-bmp.png).

The picture is a dark tile holding rows of coloured runs, the way the
compressed format stores a picture: one colour for many pixels, row by row.
The magenta run is the colour writers keep for palette entry 0.

Python's standard library only, so that the icons can be redrawn anywhere:
    python3 packaging/icons/make-icons.py
The shapes are laid out on a 16 x 16 grid so that the 16, 32, 48, 64, 128 and
256 pixel icons put every edge on a pixel boundary; 22 and 24 are smoothed.
"""

import os
import struct
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
HERE = os.path.dirname(os.path.abspath(__file__))

# (left, top, right, bottom, corner radius, colour) on the 16-unit grid,
# drawn in order.
TILE = "#24384c"
RED, YELLOW, GREEN, BLUE, MAGENTA, PAPER = (
    "#e0493a", "#f2c230", "#3dbd6b", "#3b8fd9", "#f800f8", "#f2efe6")
SHAPES = [
    (1, 1, 15, 15, 3, TILE),
    # four rows of runs
    (3, 3, 9, 5, 0.5, RED), (9, 3, 13, 5, 0.5, YELLOW),
    (3, 6, 5, 8, 0.5, MAGENTA), (5, 6, 13, 8, 0.5, BLUE),
    (3, 9, 8, 11, 0.5, GREEN), (8, 9, 10, 11, 0.5, PAPER), (10, 9, 13, 11, 0.5, RED),
    (3, 12, 11, 13, 0.5, YELLOW), (11, 12, 13, 13, 0.5, GREEN),
]


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def coverage(shape, px, py, scale):
    """The part of pixel (px, py) the shape covers, 0 to 1."""
    left, top, right, bottom, radius, _ = (v * scale if isinstance(v, (int, float)) else v
                                           for v in shape)
    x0, y0 = max(px, left), max(py, top)
    x1, y1 = min(px + 1, right), min(py + 1, bottom)
    if x1 <= x0 or y1 <= y0:
        return 0.0
    area = (x1 - x0) * (y1 - y0)
    near_corner = ((px < left + radius or px + 1 > right - radius)
                   and (py < top + radius or py + 1 > bottom - radius))
    if radius <= 0 or not near_corner:
        return area
    # Near a rounded corner: count samples inside.
    n, inside = 8, 0
    for sy in range(n):
        for sx in range(n):
            x, y = px + (sx + 0.5) / n, py + (sy + 0.5) / n
            if not (left <= x < right and top <= y < bottom):
                continue
            cx = min(max(x, left + radius), right - radius)
            cy = min(max(y, top + radius), bottom - radius)
            if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / (n * n)


def render(size):
    scale = size / 16
    pixels = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]  # premultiplied
    for shape in SHAPES:
        r, g, b = (c / 255 for c in rgb(shape[5]))
        left, top, right, bottom = (int(v * scale) for v in shape[:4])
        for py in range(max(0, top - 1), min(size, int(shape[3] * scale) + 1)):
            for px in range(max(0, left - 1), min(size, int(shape[2] * scale) + 1)):
                a = coverage(shape, px, py, scale)
                if a <= 0:
                    continue
                dr, dg, db, da = pixels[py][px]
                pixels[py][px] = (r * a + dr * (1 - a), g * a + dg * (1 - a),
                                  b * a + db * (1 - a), a + da * (1 - a))
    rows = bytearray()
    for row in pixels:
        rows.append(0)  # no filter
        for r, g, b, a in row:
            un = (lambda c: round(min(1.0, c / a) * 255)) if a > 0 else (lambda c: 0)
            rows += bytes((un(r), un(g), un(b), round(a * 255)))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def svg():
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" '
             'viewBox="0 0 16 16">']
    for left, top, right, bottom, radius, colour in SHAPES:
        lines.append(f'  <rect x="{left}" y="{top}" width="{right - left}" '
                     f'height="{bottom - top}" rx="{radius}" fill="{colour}"/>')
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def main():
    with open(os.path.join(HERE, "tarvo-bmp.svg"), "w") as f:
        f.write(svg())
    for size in SIZES:
        folder = os.path.join(HERE, "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "tarvo-bmp.png"), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
