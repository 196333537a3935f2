#!/usr/bin/env python3
"""Draws the program's icon from its own 8x16 BIOS font and VGA colours.

The icon is a few CP437 cells, each a glyph with a foreground and a background colour, drawn exactly as
the preview draws them: a set bit of the glyph row takes the foreground colour, a clear bit the
background colour. The glyph bitmaps are read from core/bios_font.cpp, so the icon always shows the
font the program uses.

    python3 tools/gen_icon.py     # writes packaging/icons/hicolor/<N>x<N>/apps/pixmill.png

Standard library only.
"""

import os
import re
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FONT_SOURCE = os.path.join(ROOT, "core", "bios_font.cpp")
OUT_DIR = os.path.join(ROOT, "packaging", "icons", "hicolor")

# The VGA palette of core/color_metrics.cpp.
VGA = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170),
    (170, 0, 0), (170, 0, 170), (170, 85, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
    (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255),
]

FULL, DARK, MEDIUM, LIGHT, UPPER, LOWER = 219, 178, 177, 176, 223, 220
BLACK, BLUE, CYAN, MAGENTA, LIGHT_BLUE, LIGHT_CYAN, LIGHT_RED, YELLOW = 0, 1, 3, 5, 9, 11, 12, 14

# Cells of each design: rows of (code, foreground, background). A cell is 8x16 pixels, so a design
# of C columns and R rows is 8C x 16R pixels; the square ones have C = 2R.
#
# The big design: a yellow-to-red sunset sky shaded with the four shade glyphs over a blue sea,
# the horizon drawn with a half block, which is what the converter does to a photo.
SKY_AND_SEA = [
    [(FULL, YELLOW, BLACK), (DARK, YELLOW, LIGHT_RED), (MEDIUM, LIGHT_RED, MAGENTA), (LIGHT, MAGENTA, BLUE)],
    [(LOWER, LIGHT_BLUE, LIGHT_RED), (DARK, LIGHT_CYAN, LIGHT_BLUE), (MEDIUM, LIGHT_BLUE, BLUE), (LIGHT, CYAN, BLUE)],
]

# 48 pixels: six columns and three rows of the same scene.
SKY_AND_SEA_WIDE = [
    [(FULL, YELLOW, BLACK), (FULL, YELLOW, BLACK), (DARK, YELLOW, LIGHT_RED), (MEDIUM, LIGHT_RED, MAGENTA),
     (LIGHT, MAGENTA, BLUE), (LIGHT, MAGENTA, BLUE)],
    [(DARK, YELLOW, LIGHT_RED), (DARK, YELLOW, LIGHT_RED), (MEDIUM, LIGHT_RED, MAGENTA), (LIGHT, MAGENTA, BLUE),
     (LIGHT, MAGENTA, BLUE), (LIGHT, MAGENTA, BLUE)],
    [(LOWER, LIGHT_BLUE, LIGHT_RED), (DARK, LIGHT_CYAN, LIGHT_BLUE), (DARK, LIGHT_CYAN, LIGHT_BLUE),
     (MEDIUM, LIGHT_BLUE, BLUE), (LIGHT, CYAN, BLUE), (LIGHT, CYAN, BLUE)],
]

# 16 pixels: two cells, sky and sea.
SKY_AND_SEA_SMALL = [
    [(DARK, YELLOW, LIGHT_RED), (MEDIUM, LIGHT_BLUE, BLUE)],
]

# Size -> (design, integer scale).
SIZES = {
    16: (SKY_AND_SEA_SMALL, 1),
    32: (SKY_AND_SEA, 1),
    48: (SKY_AND_SEA_WIDE, 1),
    64: (SKY_AND_SEA, 2),
    128: (SKY_AND_SEA, 4),
    256: (SKY_AND_SEA, 8),
}


def read_font(path):
    """The 256 glyphs of 16 row bytes each, from the generated font table."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("{") + 1:text.index("};")]
    body = re.sub(r"//[^\n]*", "", body)
    values = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{2})", body)]
    if len(values) != 4096:
        sys.exit(f"gen_icon: expected 4096 font bytes in {path}, found {len(values)}")
    return [values[i * 16:(i + 1) * 16] for i in range(256)]


def draw(design, scale, font):
    """RGB rows of the design, every font pixel drawn as a scale x scale square."""
    rows = []
    for cell_row in design:
        for y in range(16):
            line = []
            for code, fg, bg in cell_row:
                bits = font[code][y]
                for x in range(8):
                    colour = VGA[fg] if bits & (0x80 >> x) else VGA[bg]
                    line.extend([colour] * scale)
            rows.extend([line] * scale)
    return rows


def png_bytes(rows):
    height = len(rows)
    width = len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB, no interlace
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    font = read_font(FONT_SOURCE)
    for size, (design, scale) in SIZES.items():
        rows = draw(design, scale, font)
        if len(rows) != size or len(rows[0]) != size:
            sys.exit(f"gen_icon: the {size} px design is {len(rows[0])}x{len(rows)}")
        folder = os.path.join(OUT_DIR, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "pixmill.png")
        with open(path, "wb") as f:
            f.write(png_bytes(rows))
        print(f"gen_icon: wrote {os.path.relpath(path, ROOT)}")


if __name__ == "__main__":
    main()
