#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: small files of our own, each
reaching one path of the reader it feeds. Run it from anywhere; it replaces
fuzz/corpus/. The files are kept in the tree, so the build never runs this."""

import pathlib
import shutil
import struct

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"


def rle(width, height, palette, stream, gap=b"", count=None, gap_length=None):
    """A compressed file from its parts; count and gap length default to the
    palette's size and the gap's."""
    count = len(palette) if count is None else count
    gap_length = len(gap) if gap_length is None else gap_length
    head = b"RL\0\0" + struct.pack("<4H", width, height, count, gap_length)
    return head + b"".join(struct.pack("<H", w) for w in palette) + gap + bytes(stream)


E0, R, G, B = 0xF81F, 0xF800, 0x07E0, 0x001F

DECODER = {
    "two_red_pixels": bytes.fromhex("524c0000020001000200000 01ff800f8fe0102".replace(" ", "")),
    "encoder_one_black": rle(1, 1, [E0], [0xFE, 0x00, 0x01], gap=bytes(30)),
    "runs_and_black_runs": rle(
        5, 3, [E0, R, G, B], [0xFE, 1, 3, 0xFF, 2, 0xFE, 2, 4, 0x00, 3, 0xFE, 0, 2], gap=bytes(30)
    ),
    "literals_and_base": rle(
        4, 2, [E0, R, G], [0xFF, 0, 0x01, 0xFD, 1, 0, 0x01, 0x00, 0xFE, 1, 4]
    ),
    "run_wraps_rows": rle(4, 2, [E0, R], [0xFF, 2, 0xFE, 1, 5, 0xFF, 1]),
    "realign_recovers_literals": rle(6, 2, [E0, R], [1, 1, 1, 0xFE, 1, 9]),
    "pass_ends_at_column_one": rle(4, 2, [E0, R], [1, 1, 1, 0xFE, 1, 5]),
    "realign_before_file_start": rle(10, 10, [E0, R], [0xFE, 1, 2]),
    "realign_inside_header": rle(4, 4, [E0, R], [0xFE, 1, 2]),
    "gap_field_too_short": rle(2, 1, [E0, R], [0xFE, 1, 2], gap=bytes([0, 5, 7, 0xFC]), gap_length=0),
    "index_past_palette": rle(3, 1, [E0, R], [0xFE, 1, 1, 0xFE, 2, 1, 7]),
    "truncated_token": rle(3, 1, [E0, R], [0xFE, 1, 3, 0xFE, 1]),
    "truncated_base_token": rle(3, 1, [E0, R], [0xFE, 1, 1, 0xFD]),
    "no_run_token": rle(2, 1, [E0, R], [1, 1]),
    "pixels_past_last_row": rle(2, 1, [E0, R], [0xFE, 1, 5, 1, 0xFF, 9]),
    "zero_width": rle(0, 5, [E0, R], [1, 0xFE, 1, 5, 0xFD, 1]),
    "header_only": rle(1, 1, [E0], [], count=1)[:12],
    "palette_past_end": rle(64, 64, [], [], count=65535, gap_length=65535),
    "too_large": rle(65535, 65535, [E0], [0xFF, 1]),
    "not_rl_magic": b"BM" + rle(1, 1, [E0], [0xFF, 1])[2:],
    "short_file": b"RL\0\0\1\0\1\0\1\0\0",
    # 300 colours, with the base offset reaching the entries above 255.
    "base_offset_high_index": rle(
        4, 2, [E0] + [(i * 211) & 0xFFFF for i in range(1, 300)],
        [0xFE, 1, 1, 0xFD, 0, 1, 0xFE, 0x20, 2, 0x05, 0xFE, 0x2B, 4],
        gap=bytes(30),
    ),
}

# BMPs for the load-one-file path. Each is built by hand: a file header, an
# info header of the kind given, an optional palette or masks, the rows.


def bmp(width, height, bpp, rows, palette=(), compression=0, masks=None, header=40,
        top_down=False, offset=None, colours_used=None, alpha_mask=0):
    """offset: the file offset to state (default: where the rows start);
    colours_used: biClrUsed to state (default: the palette's length)."""
    pal = b"".join(bytes([b, g, r, 0]) for (r, g, b) in palette)
    if header in (12, 14):
        info = struct.pack("<IHHHH", header, width, height, 1, bpp) + bytes(header - 12)
        if header == 12:
            pal = b"".join(bytes([b, g, r]) for (r, g, b) in palette)
    else:
        h = -height if top_down else height
        used = len(palette) if colours_used is None else colours_used
        info = struct.pack("<IiiHHIIiiII", header, width, h, 1, bpp, compression, len(rows),
                           2835, 2835, used, 0)
        if header > 40:
            info += struct.pack("<4I", *(masks or (0, 0, 0)), alpha_mask) + b"BGRs"
            info += bytes(header - len(info))
            masks = None
    extra = b"" if masks is None else struct.pack("<3I", *masks)
    start = 14 + len(info) + len(extra) + len(pal)
    size = start + len(rows)
    stated = start if offset is None else offset
    return b"BM" + struct.pack("<IHHI", size, 0, 0, stated) + info + extra + pal + rows


def padded(row):
    return row + bytes((-len(row)) % 4)


GREYS = [(i * 17, i * 17, i * 17) for i in range(16)]

LOAD = {
    "bmp_1bit": bmp(9, 2, 1, padded(b"\xaa\x80") + padded(b"\x55\x00"), [(0, 0, 0), (255, 255, 255)]),
    "bmp_4bit": bmp(3, 2, 4, padded(b"\x01\x20") + padded(b"\xfe\xd0"), GREYS),
    "bmp_8bit": bmp(3, 2, 8, padded(b"\x00\x01\x02") + padded(b"\x02\x01\x00"),
                    [(255, 0, 0), (0, 255, 0), (0, 0, 255)]),
    # RLE8: a run of 3 of index 1, end of line, an absolute run of 3, end of bitmap.
    "bmp_rle8": bmp(3, 2, 8, bytes([3, 1, 0, 0, 0, 3, 0, 1, 2, 0, 0, 1]),
                    [(255, 0, 0), (0, 255, 0), (0, 0, 255)], compression=1),
    "bmp_rle4": bmp(4, 2, 4, bytes([4, 0x12, 0, 0, 0, 2, 0, 3, 0x45, 0x67, 0, 1]), GREYS,
                    compression=2),
    "bmp_16bit_565": bmp(2, 2, 16, padded(struct.pack("<2H", 0xF800, 0x07E0)) * 2,
                         compression=3, masks=(0xF800, 0x07E0, 0x001F)),
    "bmp_16bit_555": bmp(2, 1, 16, struct.pack("<2H", 0x7C00, 0x001F)),
    "bmp_24bit": bmp(2, 2, 24, padded(b"\x00\x00\xff\x00\xff\x00") * 2),
    "bmp_24bit_top_down": bmp(2, 2, 24, padded(b"\xff\x00\x00\x00\xff\x00") * 2, top_down=True),
    "bmp_32bit": bmp(1, 2, 32, b"\x10\x20\x30\x00\x40\x50\x60\x00"),
    "bmp_core_header": bmp(2, 1, 8, padded(b"\x00\x01"), [(1, 2, 3), (4, 5, 6)], header=12),
    "bmp_truncated": bmp(16, 16, 24, padded(bytes(48)) * 16)[:90],
    "bmp_huge_stated": bmp(60000, 60000, 24, b"\0" * 16),
}


def ramp(count):
    return bytes((i * 37 + 11) & 0xFF for i in range(count))


GREYS256 = [(i, i, i) for i in range(256)]
MASKS_565 = (0xF800, 0x07E0, 0x001F)
MASKS_888 = (0x00FF0000, 0x0000FF00, 0x000000FF)

# Damaged bitmaps that Qt's reader takes while leaving pixels unset: the
# offset does not count the colour table or masks Qt reads first (and the file
# is only as long as the offset and the rows need), a colour count larger
# than the table, no table at all, run-length streams that stop early, a
# header size only Qt knows. Each decoded twice over a differently filled heap
# must give the same picture.
DAMAGED = {
    "damaged_8bit_offset_before_table": bmp(40, 30, 8, ramp(1200), GREYS256, offset=54)[:54 + 1200],
    "damaged_core_8bit_offset_before_table":
        bmp(40, 30, 8, ramp(1200), GREYS256, header=12, offset=26)[:26 + 1200],
    "damaged_4bit_more_colours_than_table": bmp(64, 20, 4, ramp(640), GREYS[:3], colours_used=16),
    "damaged_1bit_no_table": bmp(256, 8, 1, ramp(256)),
    "damaged_1bit_100_colours": bmp(256, 40, 1, ramp(1280), [(0, 0, 0), (255, 255, 255)],
                                    colours_used=100),
    "damaged_16bit_offset_before_masks":
        bmp(30, 20, 16, ramp(1200), compression=3, masks=MASKS_565, offset=54)[:54 + 1200],
    "damaged_32bit_offset_before_masks":
        bmp(30, 10, 32, ramp(1200), compression=3, masks=MASKS_888, offset=54)[:54 + 1200],
    "damaged_v4_32bit_alpha_cut": bmp(30, 10, 32, ramp(1200), compression=3, masks=MASKS_888,
                                      header=108, alpha_mask=0xFF000000)[:-600],
    "damaged_v5_8bit_offset_before_table":
        bmp(40, 30, 8, ramp(1200), GREYS256, header=124, offset=138)[:138 + 1200],
    "damaged_header_14_8bit": bmp(40, 30, 8, ramp(600), GREYS256, header=14),
    "damaged_header_14_24bit": bmp(40, 30, 24, ramp(1800), header=14),
    "damaged_rle8_jump": bmp(300, 5, 8, bytes([5, 1, 0, 2, 16, 2, 3, 2, 0, 1]), GREYS256,
                             compression=1),
    "damaged_rle8_no_end": bmp(300, 5, 8, bytes([5, 1, 0, 0, 4, 2]), GREYS256, compression=1),
    "damaged_rle4_jump": bmp(300, 5, 4, bytes([5, 0x12, 0, 2, 16, 2, 3, 0x34, 0, 1]), GREYS,
                             compression=2),
    "damaged_rle4_cut_literal": bmp(300, 5, 4, bytes([0, 32, 1, 2, 3]), GREYS, compression=2),
}

# Encoder inputs: width (2 bytes, mod 301), height (mod 17), mode, stride
# padding, then the mode's data; see encoder_fuzzer.cpp.
ENCODER = {
    "words_runs": struct.pack("<HBBB", 7, 3, 0, 1) + bytes([2, 0x00, 0xF8, 0, 0, 0, 5, 0xE0, 0x07]),
    "words_long_runs": struct.pack("<HBBB", 300, 2, 0, 0) + bytes([255, 0x1F, 0, 255, 0, 0]),
    # Single pixels (run byte 0) stepping through the palette; the steps
    # repeat, and their sum moves each repeat on, so few steps reach many
    # entries.
    "palette_300": struct.pack("<HBBB", 40, 16, 1, 3) + struct.pack("<HH", 299, 7) +
                   b"".join(struct.pack("<BH", 0, (i * 7919) & 0xFFFF) for i in range(1, 40)),
    "palette_3001": struct.pack("<HBBB", 300, 16, 1, 0) + struct.pack("<HH", 3000, 1) +
                    b"".join(struct.pack("<BH", 0, (i * 104729) & 0xFFFF) for i in range(1, 40)),
    "bgr_low_bits": struct.pack("<HBBB", 5, 2, 2, 5) + bytes(range(0, 256, 9)),
    "all_distinct_overflow": struct.pack("<HBBB", 0, 100, 255, 0) + struct.pack("<HH", 1, 0),
    "all_distinct_fits": struct.pack("<HBBB", 0, 0, 255, 2) + struct.pack("<HH", 3, 5),
    "empty_picture": struct.pack("<HBBB", 0, 4, 0, 0),
}


def write(folder, files):
    path = CORPUS / folder
    path.mkdir(parents=True)
    for name, data in files.items():
        (path / name).write_bytes(data)


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    write("decoder", DECODER)
    write("load", {**{"rle_" + k: v for k, v in DECODER.items()}, **LOAD, **DAMAGED})
    write("encoder", ENCODER)


if __name__ == "__main__":
    main()
