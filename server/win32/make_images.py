#!/usr/bin/env python3
"""Writes the control's pictures as 16-colour (4 bits per pixel) files for velmarik.rc: the
toolbox bitmap (16 x 15) and the about box's icon (32 x 32 and 16 x 16), from the pixel art below.

Usage: make_images.py OUTPUT_DIR   (writes velmarik.bmp and velmarik.ico there)
"""

import struct
import sys
from pathlib import Path

# The 16 colours of the standard VGA palette in Windows' order, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

# Pixel letters and their palette indices; in the icon "." is transparent.
COLOURS = {".": 7, "k": 0, "r": 1, "R": 9, "g": 8, "w": 15, "y": 11}

# A desk telephone: the handset on its cradle over a body with a keypad.
BITMAP_ART = [
    "................",
    "..kkkkkkkkkkkk..",
    ".kRRRRRRRRRRRRk.",
    ".kRRkkkkkkkkRRk.",
    ".kRk...kk...kRk.",
    "..k...kRRk...k..",
    ".....kRRRRk.....",
    "...kkRRRRRRkk...",
    "..kRRRRRRRRRRk..",
    "..kRRwkwkwkRRk..",
    "..kRRkwkwkwRRk..",
    "..kRRwkwkwkRRk..",
    "..kRRRRRRRRRRk..",
    "..kkkkkkkkkkkk..",
    "................",
]

ICON_ART = [
    "................",
    "..kkkkkkkkkkkk..",
    ".kRRRRRRRRRRRRk.",
    ".kRRkkkkkkkkRRk.",
    ".kRk...kk...kRk.",
    "..k...kRRk...k..",
    ".....kRRRRk.....",
    "...kkRRRRRRkk...",
    "..kRRRRRRRRRRk..",
    "..kRRwkwkwkRRk..",
    "..kRRkwkwkwRRk..",
    "..kRRwkwkwkRRk..",
    "..kRRkwkwkwRRk..",
    "..kRRRRRRRRRRk..",
    "..kkkkkkkkkkkk..",
    "................",
]


def scaled(art, factor):
    return ["".join(ch * factor for ch in row) for row in art for _ in range(factor)]


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)


def padded(row_bytes):
    return row_bytes + b"\0" * (-len(row_bytes) % 4)


def pixel_rows(art):
    """4-bit rows, bottom row first, each padded to a multiple of 4 bytes."""
    rows = []
    for line in reversed(art):
        indices = [COLOURS[ch] for ch in line]
        if len(indices) % 2:
            indices.append(0)
        packed = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, len(indices), 2))
        rows.append(padded(packed))
    return b"".join(rows)


def mask_rows(art):
    """1-bit AND mask, bottom row first: 1 where the icon is transparent."""
    rows = []
    for line in reversed(art):
        bits = 0
        for x, ch in enumerate(line):
            if ch == ".":
                bits |= 0x80 >> (x % 8) << (8 * (x // 8))
        packed = bytes((bits >> (8 * i)) & 0xFF for i in range((len(line) + 7) // 8))
        rows.append(padded(packed))
    return b"".join(rows)


def info_header(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 0, 0, 16, 0)


def bitmap_file(art):
    width, height = len(art[0]), len(art)
    pixels = pixel_rows(art)
    header = info_header(width, height, len(pixels)) + palette_bytes()
    offset = 14 + len(header)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + header + pixels


def icon_image(art):
    width, height = len(art[0]), len(art)
    # Transparent pixels carry colour 0 under their mask bit, so that they show nothing.
    xor = pixel_rows([row.replace(".", "k") for row in art])
    mask = mask_rows(art)
    return info_header(width, 2 * height, len(xor) + len(mask)) + palette_bytes() + xor + mask


def icon_file(arts):
    images = [icon_image(art) for art in arts]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for art, image in zip(arts, images):
        directory += struct.pack("<BBBBHHII", len(art[0]), len(art), 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "velmarik.bmp").write_bytes(bitmap_file(BITMAP_ART))
    (out / "velmarik.ico").write_bytes(icon_file([scaled(ICON_ART, 2), ICON_ART]))


if __name__ == "__main__":
    main()
